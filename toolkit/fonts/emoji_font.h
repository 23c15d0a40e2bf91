#pragma once

// The colour emoji font's glyphs and advances, found without Qt. Qt measures a glyph of a
// bitmap colour font by decoding its PNG (about 150 µs a glyph, on every layout), so a line of
// new emoji or flags would take a few hundred microseconds a cluster to wrap. Here HarfBuzz
// shapes a cluster from the font's own tables (its character map and its substitutions: flags,
// keycaps, skin tones, joined sequences), and FreeType reads each glyph's advance from the
// bitmap's metrics without decoding it, scaled as Qt scales such a font: the glyphs and the
// places Qt's own layout gives, to the 1/64 pixel, at about a microsecond a cluster.

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <memory>

namespace toolkit {

class EmojiFont {
 public:
  // The font Qt draws emoji (a font of emoji family) with, when it is a colour bitmap font that
  // this can measure as Qt does; null for any other (an outline colour font, which Qt measures
  // without decoding anything, or no font at all).
  static std::unique_ptr<EmojiFont> open(const QFont& emoji);
  ~EmojiFont();
  EmojiFont(const EmojiFont&) = delete;
  EmojiFont& operator=(const EmojiFont&) = delete;

  struct Shaped {
    QList<quint32> glyphs;
    QList<QPointF> positions;  // with the left end of the baseline at 0, 0
    double advance = 0;
  };
  // The cluster (UTF-16, as it is laid out) in the font, laid out alone; false when the font
  // lacks one of its characters (Qt would draw that from another font).
  bool shape(QStringView cluster, Shaped& shaped);
  // The font the glyphs are drawn from: the one Qt lays emoji out in.
  const QRawFont& rawFont() const { return raw_; }

  // Where the font is and the strike of bitmaps Qt scales it from, by Qt's factor in 1/64.
  struct Strike {
    QByteArray path;
    int index = 0;
    int strike = 0;
    int scale = 0;
  };
  const Strike& strike() const { return strike_; }

 private:
  struct Faces;
  EmojiFont(std::unique_ptr<Faces> faces, QRawFont raw);

  std::unique_ptr<Faces> faces_;
  QRawFont raw_;
  Strike strike_;
};

}  // namespace toolkit
