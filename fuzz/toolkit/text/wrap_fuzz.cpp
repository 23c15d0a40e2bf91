// Log text comes from the chat server, so wrapping must hold for any bytes: every row fits
// the width or is a single character, rows cover the text in order, appending piece by piece
// gives the rows of wrapping the whole text at once, widths added in whole steps give the
// rows of widths added as floats, and wrapping by clusters with whole-row widths gives the
// rows of the character rule when the widths add up.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/text/line_wrapper.h"
#include "toolkit/text/log_text.h"
#include "toolkit/text/utf8_decode.h"
#include "toolkit/text/wrap.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<toolkit::Row> rowsOf(const toolkit::LogText& text) {
  std::vector<toolkit::Row> rows;
  text.forEachRow(0, text.rowCount(), [&](const toolkit::LogText::RowView& r) {
    check(r.lineBegin <= r.row.begin && r.row.end <= r.lineEnd);
    rows.push_back(r.row);
  });
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte is the wrap width in characters; 0xFE splits the rest into pieces.
  auto width = static_cast<float>(data[0] % 40);
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  toolkit::TextMeasure measure = toolkit::TextMeasure::fixed(1, 1);
  toolkit::MeasureWrapper wrapper(measure);
  toolkit::LogText text;
  text.setLayout(&wrapper, width);
  size_t start = 0;
  while (start <= input.size()) {
    size_t cut = input.find('\xfe', start);
    if (cut == std::string_view::npos) cut = input.size();
    text.append(input.substr(start, cut - start));
    start = cut + 1;
  }
  const std::string& all = text.text();
  const std::vector<toolkit::Row> rows = rowsOf(text);
  check(rows == toolkit::wrapText(all, width, measure));
  // The same advances scaled out of whole steps are added as floats, with the same rows.
  constexpr float kScale = 1.0f / (1 << 20);
  toolkit::TextMeasure scaled = toolkit::TextMeasure::fixed(kScale, 1);
  check(rows == toolkit::wrapText(all, width * kScale, scaled));

  // Each line again by units of one character.
  std::vector<toolkit::Row> byClusters;
  size_t lineBegin = 0;
  while (true) {
    size_t nl = all.find('\n', lineBegin);
    size_t lineEnd = nl == std::string::npos ? all.size() : nl;
    std::vector<toolkit::WrapUnit> units;
    for (size_t i = lineBegin, len = 0; i < lineEnd; i += len) {
      char32_t c = toolkit::decodeUtf8At(all, i, len);
      units.push_back({i + len, measure.advance(c), toolkit::isWrapSpace(c)});
    }
    toolkit::wrapUnits(lineBegin, units, width, byClusters);
    if (nl == std::string::npos) break;
    lineBegin = nl + 1;
  }
  check(byClusters == rows);

  size_t previousEnd = 0;
  for (const toolkit::Row& row : rows) {
    check(row.begin <= row.end && row.end <= all.size() && row.begin >= previousEnd);
    std::string_view r(all.data() + row.begin, row.end - row.begin);
    check(r.find('\n') == std::string_view::npos);
    float w = 0;
    size_t chars = 0;
    for (size_t i = 0, len = 0; i < r.size(); i += len) {
      w += measure.advance(toolkit::decodeUtf8At(r, i, len));
      ++chars;
    }
    check(w <= width || chars == 1);
    previousEnd = row.end;
  }
  return 0;
}
