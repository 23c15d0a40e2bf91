// What the log keeps beside its text, against what the reader's bound counts for it
// (base/log_cost.h), at the narrowest wrap there is: a row for every character. Every
// allocation of this binary is counted (the text itself lives in the log's own mapping).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/byte_range.h"
#include "base/log_cost.h"
#include "toolkit/text/log_text.h"
#include "toolkit/text/text_measure.h"

namespace {

std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};

void* counted(size_t n) {
  // The size is kept in front of the block, so that a delete without one can subtract it.
  auto* p = static_cast<size_t*>(std::malloc(n + 16));
  if (p == nullptr) throw std::bad_alloc();
  *p = n;
  const size_t now = live.fetch_add(n) + n;
  for (size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return reinterpret_cast<char*>(p) + 16;
}

void uncounted(void* q) noexcept {
  if (q == nullptr) return;
  auto* p = reinterpret_cast<size_t*>(static_cast<char*>(q) - 16);
  live.fetch_sub(*p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace toolkit {
namespace {

struct Piece {
  const char* name;
  std::string text;
  bool continuing = false;  // its lines after the first continue it
};

std::string repeated(std::string_view unit, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

TEST(LogMemory, TheLogKeepsNoMoreThanTheReaderCountsForIt) {
  // One unit wide, every character as wide: a row a character.
  const TextMeasure measure = TextMeasure::fixed(1, 1);
  const MeasureWrapper wrapper(measure);
  std::vector<Piece> pieces;
  pieces.push_back({"one long line of ASCII", repeated("a", 1 << 20) + "\n"});
  pieces.push_back({"one long line of two-byte letters", repeated("\u00e9", 1 << 19) + "\n"});
  pieces.push_back({"a flood of line breaks", "x\n" + std::string(1 << 20, '\n'), true});
  pieces.push_back({"long lines that continue a piece",
                    "x\n" + repeated(repeated("b", 5000) + "\n", 200), true});
  pieces.push_back({"lines just long enough", repeated(std::string(4095, 'c') + "\n", 256), true});
  for (const Piece& p : pieces) {
    SCOPED_TRACE(p.name);
    uint64_t lines = 0, characters = 0;
    for (unsigned char c : p.text) {
      lines += c == '\n';
      characters += c != '\n' && (c & 0xC0) != 0x80;
    }
    // The first line begins the piece; the rest continue it.
    const size_t second = p.text.find('\n') + 1;
    std::vector<base::ByteRange> continued;
    if (p.continuing) continued.push_back({second, p.text.size()});
    const uint64_t counted = base::logCost(p.text.size(), lines, continued.size()) - p.text.size();

    const size_t before = live.load();
    {
      LogText text;
      text.setLayout(&wrapper, 1);
      peak = live.load();
      text.append(p.text, continued);
      text.finishWrapping();
      // Every row looked at, as paging through the log does.
      uint64_t rows = 0;
      text.forEachRow(0, text.rowCount(), [&](const LogText::RowView&) { ++rows; });
      EXPECT_GE(rows, characters);
      const size_t kept = live.load() - before;
      EXPECT_LE(kept, counted) << "kept " << kept << " bytes for " << p.text.size();
      // While it was laid out: the working memory beyond what it keeps, at most 16 MiB.
      EXPECT_LE(peak.load() - before, counted + (size_t{16} << 20));
    }
  }
}

}  // namespace
}  // namespace toolkit
