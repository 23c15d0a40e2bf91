#pragma once

// The colour emoji font's glyphs drawn from images rendered off the UI thread. The first time
// Qt draws a glyph of a colour bitmap font it decodes the glyph's PNG twice (about 200 µs), on
// the UI thread: a view of new emoji or flags took 50 ms and more to draw. Here each glyph's
// image is made once, by Qt (decoded and scaled once), on worker threads, and the UI thread
// draws it where Qt would have drawn the glyph, pixel for pixel: at the glyph's left edge
// rounded down and its baseline rounded, moved by the bitmap's bearing as Qt scales it. A glyph
// whose image has not arrived yet is left out of the frame, and the frame is drawn again once
// images arrive: it is drawn where it belongs, only later.

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRawFont>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "toolkit/fonts/emoji_font.h"

class QPainter;
class QSocketNotifier;

namespace toolkit {

class EmojiImages {
 public:
  // The glyphs of font, the emoji font at size.
  EmojiImages(const EmojiFont& font, float size);
  ~EmojiImages();
  EmojiImages(const EmojiImages&) = delete;
  EmojiImages& operator=(const EmojiImages&) = delete;

  const QRawFont& rawFont() const { return raw_; }
  // What runs on the UI thread when images have arrived that a frame lacked.
  void setArrived(std::function<void()> arrived);

  // Draws run, of this font, with the left end of its baseline at baseline; the glyphs not
  // rendered yet are left out, to be asked for by flush(). False when some were left out.
  bool draw(QPainter& painter, QPointF baseline, const QGlyphRun& run);
  // Asks the workers for the glyphs that draw() lacked since the last flush (a row's, so that
  // they are shared out among the workers).
  void flush();

  struct Image {
    QImage image;
    QPoint offset;  // of its top left corner from the glyph's origin
  };
  struct Shared;

 private:
  void collect();
  void joinEnded();
  // What the workers woke the UI thread for: images made, workers ended.
  void look();

  QRawFont raw_;
  std::unique_ptr<Shared> shared_;
  std::unique_ptr<QSocketNotifier> woken_;  // on the UI thread, where the workers wake it
  std::function<void()> arrived_;
  QHash<quint32, Image> images_;
  QHash<quint32, bool> asked_;
  QList<quint32> wanted_;
  qsizetype bytes_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace toolkit
