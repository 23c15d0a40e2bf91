#include "toolkit/fonts/emoji_images.h"

#include <QMetaObject>
#include <QObject>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/fonts/fonts.h"

namespace toolkit {

namespace {

// Bytes of images kept; past this the store starts again. The font's 3,700 glyphs take about
// 3 MiB at the normal size.
constexpr qsizetype kKeptBytes = 8 << 20;
// Threads that render images: a view of new flags (some 300 glyphs) takes about 60 ms of
// rendering.
constexpr int kMostWorkers = 8;
// How long a worker waits for more work before it ends.
constexpr std::chrono::milliseconds kIdle(200);

// The glyph as Qt draws it, on a canvas of its own, cropped to the pixels it covers.
EmojiImages::Image rendered(const QRawFont& raw, quint32 glyph, float size) {
  const int em = static_cast<int>(std::ceil(size));
  // Room for a glyph of three ems to the right of and above its origin, one em left and below.
  const QPoint origin(em, 3 * em);
  QImage canvas(4 * em, 4 * em, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes({glyph});
    run.setPositions({QPointF(0, 0)});
    painter.drawGlyphRun(origin, run);
  }
  int left = canvas.width();
  int top = canvas.height();
  int right = -1;
  int bottom = -1;
  for (int y = 0; y < canvas.height(); ++y) {
    const auto* pixels = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
    for (int x = 0; x < canvas.width(); ++x) {
      if (qAlpha(pixels[x]) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EmojiImages::Image image;
  if (right < 0) return image;  // a glyph that draws nothing
  image.image = canvas.copy(left, top, right - left + 1, bottom - top + 1);
  image.offset = QPoint(left, top) - origin;
  return image;
}

}  // namespace

// What the workers and the UI thread share: the glyphs asked for, the images made, and
// whether the UI thread has been told of them since it last took them.
struct EmojiImages::Shared {
  float size = 0;
  QObject* receiver = nullptr;
  std::function<void()> arrived;    // read and written on the UI thread only
  std::function<void()> joinEnded;  // the same
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<QList<quint32>> asked;
  int busy = 0;
  bool stop = false;
  std::vector<std::thread::id> ended;  // workers that have ended, to be joined
  std::vector<std::pair<quint32, Image>> made;
  std::atomic<bool> told{false};

  // A worker: renders what is asked until it is told to stop or has waited kIdle for work,
  // and tells the UI thread once nothing is left to do. A thread that ends takes its fonts
  // and their caches with it (about 0.6 MiB a thread).
  void work() {
    QRawFont raw;  // each thread has fonts of its own: Qt's font engines are per thread
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (!wake.wait_for(lock, kIdle, [&] { return stop || !asked.empty(); })) {
        ended.push_back(std::this_thread::get_id());
        QMetaObject::invokeMethod(
            receiver, [this] { joinEnded(); }, Qt::QueuedConnection);
        return;
      }
      if (stop) return;
      const QList<quint32> some = std::move(asked.front());
      asked.pop_front();
      ++busy;
      lock.unlock();
      if (!raw.isValid()) raw = QRawFont::fromFont(emojiFont(size));
      std::vector<std::pair<quint32, Image>> images;
      images.reserve(static_cast<size_t>(some.size()));
      for (quint32 glyph : some) images.emplace_back(glyph, rendered(raw, glyph, size));
      lock.lock();
      for (auto& image : images) made.push_back(std::move(image));
      --busy;
      if (busy > 0 || !asked.empty() || told.exchange(true)) continue;
      QMetaObject::invokeMethod(
          receiver,
          [this] {
            told = false;
            if (arrived) arrived();
          },
          Qt::QueuedConnection);
    }
  }
};

EmojiImages::EmojiImages(const QRawFont& raw, float size)
    : raw_(raw), shared_(std::make_unique<Shared>()), receiver_(std::make_unique<QObject>()) {
  shared_->size = size;
  shared_->receiver = receiver_.get();
  shared_->joinEnded = [this] { joinEnded(); };
}

EmojiImages::~EmojiImages() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // What the workers queued for the receiver goes with it, before what it refers to.
  receiver_.reset();
}

void EmojiImages::setArrived(std::function<void()> arrived) {
  shared_->arrived = std::move(arrived);
}

void EmojiImages::collect() {
  std::vector<std::pair<quint32, Image>> made;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    made.swap(shared_->made);
  }
  for (auto& [glyph, image] : made) {
    if (bytes_ >= kKeptBytes) {
      images_.clear();
      asked_.clear();
      bytes_ = 0;
    }
    bytes_ += image.image.sizeInBytes();
    images_.insert(glyph, std::move(image));
  }
}

void EmojiImages::joinEnded() {
  std::vector<std::thread::id> ended;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ended.swap(shared_->ended);
  }
  for (std::thread::id id : ended) {
    auto worker = std::find_if(workers_.begin(), workers_.end(),
                               [&](const std::thread& t) { return t.get_id() == id; });
    worker->join();
    workers_.erase(worker);
  }
}

void EmojiImages::flush() {
  if (wanted_.isEmpty()) return;
  const auto most = static_cast<size_t>(
      std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 1, kMostWorkers));
  const auto chunk = std::max<qsizetype>(
      1, (wanted_.size() + static_cast<qsizetype>(most) - 1) / static_cast<qsizetype>(most));
  size_t queued = 0;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    for (qsizetype from = 0; from < wanted_.size(); from += chunk)
      shared_->asked.push_back(wanted_.mid(from, chunk));
    queued = shared_->asked.size();
  }
  wanted_.clear();
  shared_->wake.notify_all();
  joinEnded();
  // The workers are started as they are needed, and wait a while for more work.
  while (workers_.size() < std::min(queued, most))
    workers_.emplace_back([shared = shared_.get()] { shared->work(); });
}

bool EmojiImages::draw(QPainter& painter, QPointF baseline, const QGlyphRun& run) {
  // The images are the font's own pixels: they stand for the glyphs only where the painter
  // moves by whole pixels.
  const QTransform to = painter.deviceTransform();
  if (to.type() > QTransform::TxTranslate || to.dx() != std::floor(to.dx()) ||
      to.dy() != std::floor(to.dy())) {
    painter.drawGlyphRun(baseline, run);
    return true;
  }
  collect();
  const QList<quint32> glyphs = run.glyphIndexes();
  const QList<QPointF> positions = run.positions();
  bool all = true;
  for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
    auto found = images_.constFind(glyphs[i]);
    if (found == images_.constEnd()) {
      all = false;
      if (!asked_.contains(glyphs[i])) {
        asked_.insert(glyphs[i], true);
        wanted_.append(glyphs[i]);
      }
      continue;
    }
    if (found->image.isNull()) continue;
    const QPointF at = baseline + positions[i];
    painter.drawImage(QPoint(static_cast<int>(std::floor(at.x())), qRound(at.y())) + found->offset,
                      found->image);
  }
  return all;
}

}  // namespace toolkit
