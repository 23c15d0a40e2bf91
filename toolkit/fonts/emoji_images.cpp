#include "toolkit/fonts/emoji_images.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/eventfd.h>
#include <unistd.h>

#include <QObject>
#include <QPainter>
#include <QSocketNotifier>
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
// Threads that make images: a view of new flags (some 300 glyphs) takes about 40 ms of
// work, and each thread holds about 2 MiB while it lives (its fonts, their caches, its heap);
// four keep the first frame of flags near 10 ms and the memory within bounds.
constexpr int kMostWorkers = 4;
// How long a worker waits for more work before it ends.
constexpr std::chrono::milliseconds kIdle(200);

int floorDiv64(long value) {
  return static_cast<int>(value >= 0 ? value / 64 : -((-value + 63) / 64));
}

// What a worker renders with: its own thread's font, and the font file opened in FreeType for
// the bitmaps' bearings, read without decoding them.
struct Renderer {
  QRawFont raw;
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  explicit Renderer(const EmojiFont::Strike& strike, float size)
      : raw(QRawFont::fromFont(emojiFont(size))) {
    if (FT_Init_FreeType(&library) != 0) return;
    if (FT_New_Face(library, strike.path.constData(), strike.index, &face) != 0 ||
        FT_Select_Size(face, strike.strike) != 0) {
      if (face != nullptr) FT_Done_Face(face);
      face = nullptr;
    }
  }
  ~Renderer() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The glyph as Qt draws it: Qt's own image of it (the bitmap decoded and scaled once), put
  // where Qt puts it, at the bitmap's bearing scaled by Qt's factor and rounded down.
  EmojiImages::Image rendered(quint32 glyph, int scale) {
    EmojiImages::Image image;
    if (face == nullptr ||
        FT_Load_Glyph(face, glyph, FT_LOAD_COLOR | FT_LOAD_BITMAP_METRICS_ONLY) != 0)
      return image;
    image.offset = QPoint(floorDiv64(static_cast<long>(face->glyph->bitmap_left) * scale),
                          floorDiv64(-static_cast<long>(face->glyph->bitmap_top) * scale));
    image.image = raw.alphaMapForGlyph(glyph);
    return image;
  }
};

}  // namespace

// What the workers and the UI thread share: the glyphs asked for, the images made, the
// workers that have ended, and whether the UI thread has been woken for them. A worker wakes
// the UI thread through an eventfd, which hands nothing over: what it tells of is read under
// the mutex.
struct EmojiImages::Shared {
  EmojiFont::Strike strike;
  float size = 0;
  int wakeFd = -1;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<QList<quint32>> asked;
  int busy = 0;
  bool stop = false;
  bool woken = false;                  // the UI thread is woken and has not looked yet
  bool arrived = false;                // images have been made since it last looked
  std::vector<std::thread::id> ended;  // workers that have ended, to be joined
  std::vector<std::pair<quint32, Image>> made;

  // Wakes the UI thread, with the mutex held.
  void wakeUiThread() {
    if (woken) return;
    woken = true;
    const uint64_t one = 1;
    if (::write(wakeFd, &one, sizeof one) < 0) woken = false;
  }

  // A worker: renders what is asked until it is told to stop or has waited kIdle for work,
  // and tells the UI thread once nothing is left to do. A thread that ends takes its fonts
  // and their caches with it.
  void work() {
    std::unique_ptr<Renderer> renderer;  // fonts of its own: Qt's font engines are per thread
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (!wake.wait_for(lock, kIdle, [&] { return stop || !asked.empty(); })) {
        ended.push_back(std::this_thread::get_id());
        wakeUiThread();
        return;
      }
      if (stop) return;
      const QList<quint32> some = std::move(asked.front());
      asked.pop_front();
      ++busy;
      lock.unlock();
      if (!renderer) renderer = std::make_unique<Renderer>(strike, size);
      std::vector<std::pair<quint32, Image>> images;
      images.reserve(static_cast<size_t>(some.size()));
      for (quint32 glyph : some)
        images.emplace_back(glyph, renderer->rendered(glyph, strike.scale));
      lock.lock();
      for (auto& image : images) made.push_back(std::move(image));
      --busy;
      if (busy > 0 || !asked.empty()) continue;
      arrived = true;
      wakeUiThread();
    }
  }
};

EmojiImages::EmojiImages(const EmojiFont& font, float size)
    : raw_(font.rawFont()), shared_(std::make_unique<Shared>()) {
  shared_->strike = font.strike();
  shared_->size = size;
  shared_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (shared_->wakeFd >= 0) {
    woken_ = std::make_unique<QSocketNotifier>(shared_->wakeFd, QSocketNotifier::Read);
    QObject::connect(woken_.get(), &QSocketNotifier::activated, [this] { look(); });
  }
}

EmojiImages::~EmojiImages() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  for (std::thread& worker : workers_) worker.join();
  woken_.reset();
  if (shared_->wakeFd >= 0) ::close(shared_->wakeFd);
}

void EmojiImages::look() {
  uint64_t count = 0;
  if (::read(shared_->wakeFd, &count, sizeof count) < 0) count = 0;
  bool arrived = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->woken = false;
    arrived = shared_->arrived;
    shared_->arrived = false;
  }
  joinEnded();
  if (arrived && arrived_) arrived_();
}

void EmojiImages::setArrived(std::function<void()> arrived) { arrived_ = std::move(arrived); }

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
