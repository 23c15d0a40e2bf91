#pragma once

// Clusters laid out once, kept compactly: a cluster's advance and its glyphs (font, index and
// place to a 64th of a pixel, 8 bytes a glyph) under its text. A line of tens of thousands of
// different clusters (letters under piles of marks) is shaped once as it is wrapped and drawn
// from here when it is paged through: kept as Qt's glyph runs, a store that could hold it
// would take some 400 bytes a cluster. Past its bound in bytes the store starts again.

#include <QGlyphRun>
#include <QList>
#include <QRawFont>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace toolkit {

class ClusterStore {
 public:
  explicit ClusterStore(size_t maxBytes) : maxBytes_(maxBytes) {}

  // The advance of the cluster kept under key; nullopt when none is.
  std::optional<double> advance(QStringView key) const;
  // Its advance, and its glyphs as runs (one a font) with the left end of the baseline at 0,
  // 0; false when none is kept.
  bool find(QStringView key, double& advance, QList<QGlyphRun>& runs) const;
  // The same, each glyph handed to visit(font, index, place) in the order kept, without runs.
  template <class Visit>
  bool forEachGlyph(QStringView key, double& advance, Visit&& visit) const {
    const Entry* e = lookUp(key);
    if (e == nullptr) return false;
    advance = e->advance;
    for (uint32_t i = 0; i < e->glyphs; ++i) {
      const Glyph& g = glyphs_[e->glyph + i];
      visit(fonts_[g.font], quint32{g.index}, QPointF(g.x / 64.0, g.y / 64.0));
    }
    return true;
  }
  // Keeps a cluster under key (not one whose glyphs stand off a 64th of a pixel or farther
  // than 512 pixels, which is then laid out again when asked for).
  void keep(QStringView key, double advance, const QList<QGlyphRun>& runs);

  size_t bytes() const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t key = 0;    // into keys_
    uint32_t glyph = 0;  // into glyphs_
    uint16_t keyLength = 0;
    uint16_t glyphs = 0;
    float advance = 0;
  };
  struct Glyph {
    uint16_t index = 0;
    uint16_t font = 0;  // into fonts_
    int16_t x = 0;      // in 64ths of a pixel
    int16_t y = 0;
  };
  const Entry* lookUp(QStringView key) const;
  void clear();
  void grow();

  size_t maxBytes_;
  std::vector<Entry> entries_;
  std::vector<char16_t> keys_;
  std::vector<Glyph> glyphs_;
  std::vector<QRawFont> fonts_;
  std::vector<uint32_t> slots_;  // entry + 1 by hash, 0 free; a power of two long
};

}  // namespace toolkit
