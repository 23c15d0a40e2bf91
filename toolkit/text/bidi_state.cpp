/*
 * Works out what a row cut from a longer line needs in order to be laid out alone: the paragraph's
 * direction, characters that reopen what is open before it, and a mark for the strong text after
 * it. scan_ only moves forward, settling directions_ by id and leaving checkpoints on the way.
 * contextAt answers for earlier positions by replaying from a checkpoint, which works because step
 * hands out the same ids in both passes. Every call must therefore get the same text.
 */
#include "toolkit/text/bidi_state.h"

#include <algorithm>

#include "toolkit/text/utf8_decode.h"

namespace toolkit {

// Turns embeddings and overrides into isolates, and their pop into the isolate's pop, so step has
// one kind of nesting to track.
char32_t isolateFor(char32_t c) {
  switch (c) {
    case 0x202A:  // left-to-right embedding
    case 0x202D:  // left-to-right override
      return 0x2066;
    case 0x202B:  // right-to-left embedding
    case 0x202E:  // right-to-left override
      return 0x2067;
    case 0x202C:  // pop directional formatting
      return 0x2069;
    default:
      return c;
  }
}

namespace {

constexpr int8_t kUnknown = -1;

char16_t markOf(BidiClass strong) {
  switch (strong) {
    case BidiClass::kL:
      return 0x200E;
    case BidiClass::kR:
      return 0x200F;
    case BidiClass::kAL:
      return 0x061C;
    default:
      return 0;
  }
}

}  // namespace

LineBidi::LineBidi(size_t begin, size_t end, BidiClassOf classOf)
    : begin_(begin), end_(end), classOf_(classOf) {
  scan_.pos = begin;
  scan_.nextId = 1;
  // Entry 0 stands for the paragraph and is never popped. Ids index directions_, so each id handed
  // out while resolving needs exactly one push there.
  scan_.open.push_back({0, BidiClass::kOther});
  directions_.push_back(kUnknown);
}

BidiClass LineBidi::classAt(std::string_view text, size_t& i) const {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return BidiClass::kL;
    if (b == '\n' || b == '\r' || (b >= 0x1C && b <= 0x1E)) return BidiClass::kB;
    return BidiClass::kOther;
  }
  size_t length = 0;
  const char32_t c = isolateFor(decodeUtf8At(text, i, length));
  i += length;
  return classOf_(c);
}

// With resolve false only state changes: a replay must not push to directions_ again, or ids and
// indexes would drift apart.
void LineBidi::step(State& state, BidiClass c, bool resolve) {
  switch (c) {
    case BidiClass::kB:
      // A new paragraph: what was not resolved in the old one is left to right.
      if (resolve) {
        for (const Open& o : state.open) {
          if (directions_[o.id] == kUnknown) directions_[o.id] = 0;
        }
        directions_.push_back(kUnknown);
      }
      state.open.assign(1, Open{state.nextId++, BidiClass::kOther});
      state.deeper = 0;
      break;
    case BidiClass::kLRI:
    case BidiClass::kRLI:
    case BidiClass::kFSI: {
      const uint32_t id = state.nextId++;
      // open also holds the paragraph, so up to kMaxCarriedIsolates isolates fit beside it.
      const bool carried = state.open.size() <= kMaxCarriedIsolates;
      if (resolve) {
        // Beyond the carried ones the direction is never asked for.
        directions_.push_back(c == BidiClass::kRLI              ? 1
                              : c == BidiClass::kFSI && carried ? kUnknown
                                                                : 0);
      }
      if (carried) {
        state.open.push_back({id, BidiClass::kOther});
      } else {
        // Counted only, so that the matching pops use up this count before they close a carried
        // isolate.
        ++state.deeper;
      }
      break;
    }
    case BidiClass::kPDI:
      if (state.deeper > 0) {
        --state.deeper;
      } else if (state.open.size() > 1) {
        // A first-strong isolate without a strong character is left to right.
        if (resolve && directions_[state.open.back().id] == kUnknown)
          directions_[state.open.back().id] = 0;
        state.open.pop_back();
      }
      break;
    case BidiClass::kL:
    case BidiClass::kR:
    case BidiClass::kAL:
      if (state.deeper == 0) {
        Open& top = state.open.back();
        // The last strong character is kept for the mark, while the direction below is fixed by
        // the first.
        top.strong = c;
        if (resolve && directions_[top.id] == kUnknown)
          directions_[top.id] = c == BidiClass::kL ? 0 : 1;
      }
      break;
    case BidiClass::kOther:
      break;
  }
}

void LineBidi::scanTo(std::string_view text, size_t pos) {
  pos = std::min(pos, end_);
  while (scan_.pos < pos) {
    // Saved before the character is stepped over, so the first checkpoint is always the state at
    // begin_.
    if (scan_.pos - begin_ >= checkpoints_.size() * kBidiStride) checkpoints_.push_back(scan_);
    size_t i = scan_.pos;
    const BidiClass c = classAt(text, i);
    step(scan_, c, true);
    scan_.pos = i;
  }
}

bool LineBidi::unresolved(const State& state) const {
  for (const Open& o : state.open) {
    if (directions_[o.id] == kUnknown) return true;
  }
  return false;
}

BidiContext LineBidi::contextAt(std::string_view text, size_t pos, size_t rowEnd) {
  pos = std::clamp(pos, begin_, end_);
  scanTo(text, pos);
  State state = scan_;
  if (scan_.pos > pos) {
    // The last state kept at or before pos, then the bytes from there.
    auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), pos,
                                  [](size_t p, const State& s) { return p < s.pos; });
    // scan_ has passed pos, so the checkpoint at begin_ exists and after cannot be the first
    // element.
    state = *(after - 1);
    for (size_t i = state.pos; i < pos;) step(state, classAt(text, i), false);
  }
  // The directions of the paragraph and of first-strong isolates may lie further on.
  while (unresolved(state) && scan_.pos < end_) scanTo(text, scan_.pos + 16 * kBidiStride);

  auto isRightToLeft = [this](uint32_t id) { return directions_[id] == 1; };
  BidiContext context;
  context.rightToLeft = isRightToLeft(state.open.front().id);
  // Outermost first: for "A", a right-to-left isolate and a Hebrew letter before the row, lead
  // becomes U+200E, U+2067, U+200F.
  for (size_t k = 0; k < state.open.size(); ++k) {
    if (k > 0) context.lead.push_back(isRightToLeft(state.open[k].id) ? u'\u2067' : u'\u2066');
    if (const char16_t mark = markOf(state.open[k].strong); mark != 0) context.lead.push_back(mark);
  }
  // The first strong character after the row at its depth: nested isolates are skipped, and
  // the end of the row's own isolate or paragraph ends the search.
  const size_t stop = rowEnd < end_ ? std::min(end_, rowEnd + kTrailBytes) : rowEnd;
  for (size_t i = rowEnd, depth = 0; i < stop;) {
    const BidiClass c = classAt(text, i);
    if (c == BidiClass::kB || (c == BidiClass::kPDI && depth == 0)) break;
    if (c == BidiClass::kLRI || c == BidiClass::kRLI || c == BidiClass::kFSI) {
      ++depth;
    } else if (c == BidiClass::kPDI) {
      // Cannot go below zero, since a pop at depth 0 has already ended the loop.
      --depth;
    } else if (depth == 0 && markOf(c) != 0) {
      context.trail.push_back(markOf(c));
      break;
    }
  }
  return context;
}

size_t LineBidi::bytes() const {
  size_t n = sizeof(*this) + directions_.capacity() + checkpoints_.capacity() * sizeof(State) +
             scan_.open.capacity() * sizeof(Open);
  // Each checkpoint owns a copy of the open stack, so deep nesting is paid for once per
  // checkpoint.
  for (const State& s : checkpoints_) n += s.open.capacity() * sizeof(Open);
  return n;
}

}  // namespace toolkit
