/*
 * Stores laid-out clusters in flat arrays that refer to each other by index, with an
 * open-addressed hash table to find them. keep turns a cluster's runs into small glyph records,
 * appends key, glyphs and entry, then writes the entry's number into a free slot. advance and find
 * go through lookUp, and find builds the runs again from the records. Entries are not removed
 * singly, so a search can stop at the first free slot.
 */
#include "toolkit/fonts/cluster_store.h"

#include <QHashFunctions>
#include <algorithm>
#include <cmath>
#include <limits>

namespace toolkit {

namespace {

// A place in 64ths of a pixel, when it is one that fits.
std::optional<int16_t> in64ths(double v) {
  // A place is kept exactly or not at all: 10.25 becomes 656, but 0.01 would be 0.64 and is
  // refused. The largest that fits is 32767/64, just under 512.
  const double scaled = v * 64;
  if (scaled != std::round(scaled) || std::abs(scaled) > std::numeric_limits<int16_t>::max())
    return std::nullopt;
  return static_cast<int16_t>(scaled);
}

}  // namespace

size_t ClusterStore::bytes() const {
  return entries_.capacity() * sizeof(Entry) + keys_.capacity() * sizeof(char16_t) +
         glyphs_.capacity() * sizeof(Glyph) + slots_.capacity() * sizeof(uint32_t);
}

const ClusterStore::Entry* ClusterStore::lookUp(QStringView key) const {
  // With no table the mask below would wrap round to the largest size_t.
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  // Steps to the next slot after a collision, wrapping at the end. keep leaves at least half the
  // slots free, so the loop ends.
  for (size_t i = qHash(key) & mask;; i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    if (slot == 0) return nullptr;
    const Entry& e = entries_[slot - 1];
    // Different keys can meet in the same slots, so the text itself is compared.
    if (e.keyLength == key.size() &&
        std::equal(key.begin(), key.end(), keys_.begin() + e.key,
                   [](QChar a, char16_t b) { return a.unicode() == b; }))
      return &e;
  }
}

std::optional<double> ClusterStore::advance(QStringView key) const {
  const Entry* e = lookUp(key);
  if (e == nullptr) return std::nullopt;
  return e->advance;
}

bool ClusterStore::find(QStringView key, double& advance, QList<QGlyphRun>& runs) const {
  const Entry* e = lookUp(key);
  if (e == nullptr) return false;
  advance = e->advance;
  runs.clear();
  // One run a font, in the order the fonts first come.
  for (uint32_t i = 0; i < e->glyphs; ++i) {
    // A font already met among the earlier glyphs has its run. Glyphs in fonts 0, 1, 0 give two
    // runs: the first and third glyph, then the second.
    const uint16_t font = glyphs_[e->glyph + i].font;
    bool seen = false;
    for (uint32_t j = 0; j < i && !seen; ++j) seen = glyphs_[e->glyph + j].font == font;
    if (seen) continue;
    QList<quint32> indexes;
    QList<QPointF> positions;
    for (uint32_t j = i; j < e->glyphs; ++j) {
      const Glyph& g = glyphs_[e->glyph + j];
      if (g.font != font) continue;
      indexes.append(g.index);
      positions.append(QPointF(g.x / 64.0, g.y / 64.0));
    }
    QGlyphRun run;
    run.setRawFont(fonts_[font]);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    runs.append(run);
  }
  return true;
}

void ClusterStore::clear() {
  entries_ = {};
  keys_ = {};
  glyphs_ = {};
  fonts_ = {};
  slots_ = {};
}

void ClusterStore::grow() {
  // Starting at 1024 and doubling keeps the length a power of two, which the mask relies on.
  std::vector<uint32_t> table(std::max<size_t>(1024, slots_.size() * 2), 0);
  const size_t mask = table.size() - 1;
  // A slot depends on the mask, so every entry is placed afresh. The keys are known to differ and
  // need no comparing.
  for (uint32_t n = 0; n < entries_.size(); ++n) {
    const Entry& e = entries_[n];
    const QStringView key(keys_.data() + e.key, e.keyLength);
    size_t i = qHash(key) & mask;
    while (table[i] != 0) i = (i + 1) & mask;
    table[i] = n + 1;
  }
  slots_ = std::move(table);
}

void ClusterStore::keep(QStringView key, double advance, const QList<QGlyphRun>& runs) {
  // The advance must survive as a float: 10.5 is kept, 0.1 is not. A key already present keeps its
  // first cluster.
  if (key.size() > UINT16_MAX || static_cast<float>(advance) != advance || lookUp(key) != nullptr)
    return;
  std::vector<Glyph> glyphs;
  for (const QGlyphRun& run : runs) {
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    auto font = std::find(fonts_.begin(), fonts_.end(), run.rawFont());
    if (font == fonts_.end()) {
      // Glyph records hold the font's index in 16 bits, so 65535 is the last one that can be given
      // out.
      if (fonts_.size() > UINT16_MAX) return;
      font = fonts_.insert(fonts_.end(), run.rawFont());
    }
    for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
      const std::optional<int16_t> x = in64ths(positions[i].x());
      const std::optional<int16_t> y = in64ths(positions[i].y());
      // One glyph that does not fit refuses the whole cluster, before any entry is made, so a
      // cluster is never stored with glyphs missing.
      if (!x || !y || indexes[i] > UINT16_MAX) return;
      glyphs.push_back({static_cast<uint16_t>(indexes[i]),
                        static_cast<uint16_t>(font - fonts_.begin()), *x, *y});
    }
  }
  if (glyphs.size() > UINT16_MAX) return;
  if (bytes() >= maxBytes_) clear();
  // Counts the entry about to be added: with 1024 slots, the 513th makes the table grow.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  Entry e;
  // The offsets are the array sizes before this cluster is appended, so they must be read first.
  e.key = static_cast<uint32_t>(keys_.size());
  e.keyLength = static_cast<uint16_t>(key.size());
  e.glyph = static_cast<uint32_t>(glyphs_.size());
  e.glyphs = static_cast<uint16_t>(glyphs.size());
  e.advance = static_cast<float>(advance);
  for (QChar c : key) keys_.push_back(c.unicode());
  glyphs_.insert(glyphs_.end(), glyphs.begin(), glyphs.end());
  entries_.push_back(e);
  const size_t mask = slots_.size() - 1;
  size_t i = qHash(key) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  // The entry is already appended, so the size is its index plus one, which leaves 0 to mean a
  // free slot.
  slots_[i] = static_cast<uint32_t>(entries_.size());
}

}  // namespace toolkit
