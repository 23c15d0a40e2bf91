/*
 * Wraps a long line slice by slice, trying larger slices until one yields a row that the cut
 * cannot have changed.
 */
#include "toolkit/text/line_wrapper.h"

#include <algorithm>

#include "toolkit/text/utf8_decode.h"

namespace toolkit {

size_t LineWrapper::wrapFrom(std::string_view text, size_t /*begin*/, size_t end, size_t from,
                             size_t budget, float wrapWidth, uint8_t /*kind*/,
                             std::vector<Row>& rows) const {
  return wrapInSlices(text, end, from, budget, rows,
                      [&](size_t sliceFrom, size_t cut, std::vector<Row>& some) {
                        wrap(text, sliceFrom, cut, wrapWidth, true, some);
                      });
}

size_t LineWrapper::wrapInSlices(
    std::string_view text, size_t end, size_t from, size_t budget, std::vector<Row>& rows,
    const std::function<void(size_t from, size_t cut, std::vector<Row>& rows)>& wrapSlice) {
  // Rows of a try that falls short stay here, so the caller's rows get none of them.
  std::vector<Row> some;
  for (size_t take = std::max<size_t>(budget, 64);; take *= 2) {
    // Comparing the bytes left with take keeps from + take from passing end or overflowing; from
    // must not be past end.
    const size_t cut = cutAtCharacter(text, end - from <= take ? end : from + take, end);
    some.clear();
    wrapSlice(from, cut, some);
    if (cut == end) {
      rows.insert(rows.end(), some.begin(), some.end());
      return end;
    }
    // The last row may end only because the text was cut there: it is found again next time.
    if (some.size() >= 2) {
      // With rows starting at 0, 40 and 90, the first two are kept and 90 is returned, to be the
      // next call's from.
      const size_t next = some.back().begin;
      rows.insert(rows.end(), some.begin(), some.end() - 1);
      return next;
    }
  }
}

}  // namespace toolkit
