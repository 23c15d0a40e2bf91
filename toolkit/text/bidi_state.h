#pragma once

// How the log's lines read right to left, with no Qt in it: the rule for the explicit
// direction controls, and what a row needs of the text before it to read as it does within
// its paragraph, found once per line.
//
// The rule: embeddings and overrides (U+202A, U+202B, U+202D, U+202E) are drawn as the
// isolates of their direction (U+2066, U+2067) and U+202C as the end of an isolate (U+2069).
// They may still set the direction of the neutrals they enclose, but no text can make letters
// or digits read backwards.
//
// A line's paragraphs end at its characters of bidi class B (U+000D, U+001C-U+001E, U+0085,
// U+2029; UAX #9 P1). Qt resolves the levels once per laid out run of text, and a row is laid
// out alone, so a row is given what it would have seen before it: its paragraph's direction
// (the first strong character of the paragraph outside isolates, left to right when there is
// none) and its lead, invisible controls laid out before it: the isolates open where it
// starts, each in its resolved direction, and before each of them and at the end a mark of
// the last strong character seen at that depth (so that the weak and neutral characters at
// the row's start resolve as they would in the paragraph).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// The drawing rule above; any other character is returned as it is.
char32_t isolateFor(char32_t c);

// The classes of UAX #9 that the explicit state needs, of a character as drawn (after
// isolateFor): the strong ones, paragraph separators, isolate initiators and their end.
enum class BidiClass : uint8_t { kOther, kL, kR, kAL, kB, kLRI, kRLI, kFSI, kPDI };
// The class of a character beyond ASCII (ASCII is classed here).
using BidiClassOf = BidiClass (*)(char32_t);

// What a row starting at a given byte of the line is laid out with.
struct BidiContext {
  bool rightToLeft = false;  // the paragraph's direction
  std::u16string lead;       // UTF-16, drawn as nothing: marks (U+200E, U+200F, U+061C) and
                             // isolate initiators (U+2066, U+2067)
  // Laid out after the row: a mark of the first strong character after it at the depth where
  // it ends (none past that depth's end, the paragraph's or kTrailBytes on), so that the
  // neutrals that end the row resolve as in the paragraph.
  std::u16string trail;
};

inline constexpr size_t kTrailBytes = 4096;

// At most this many isolates open at once are carried into a row (Qt's levels stop at 125).
inline constexpr size_t kMaxCarriedIsolates = 128;

// The explicit state of one line text[begin, end), scanned once, from its start, as far as
// rows are asked for, and kept: a few bytes per isolate initiator and paragraph, and the
// state every kBidiStride bytes, so a row's context costs a scan of at most that many bytes.
class LineBidi {
 public:
  static constexpr size_t kBidiStride = 4096;

  LineBidi(size_t begin, size_t end, BidiClassOf classOf);

  size_t begin() const { return begin_; }
  size_t end() const { return end_; }
  // Scans the line on to pos at least (linear in the bytes scanned, each byte once).
  void scanTo(std::string_view text, size_t pos);
  // The context of a row text[pos, rowEnd) (its trail is empty without rowEnd), at character
  // boundaries in the line. Scans on as far as the directions of its paragraph and its open
  // isolates need.
  BidiContext contextAt(std::string_view text, size_t pos, size_t rowEnd = SIZE_MAX);
  // The memory held, in bytes.
  size_t bytes() const;

 private:
  struct Open {
    uint32_t id = 0;                       // of the paragraph or isolate, in directions_
    BidiClass strong = BidiClass::kOther;  // the last strong character seen at this depth
  };
  struct State {
    size_t pos = 0;
    uint32_t nextId = 0;     // ids given so far
    uint32_t deeper = 0;     // isolates open beyond the carried ones
    std::vector<Open> open;  // the paragraph, then the carried isolates, innermost last
  };
  // One character's effect on state; resolve is set while scanning the first time.
  void step(State& state, BidiClass c, bool resolve);
  BidiClass classAt(std::string_view text, size_t& i) const;
  bool unresolved(const State& state) const;

  size_t begin_;
  size_t end_;
  BidiClassOf classOf_;
  State scan_;                      // where the first scan stands
  std::vector<State> checkpoints_;  // every kBidiStride bytes, from begin_
  // Of each paragraph and isolate initiator, in order: -1 not known yet, 0 left to right,
  // 1 right to left.
  std::vector<int8_t> directions_;
};

}  // namespace toolkit
