#pragma once

// Running totals over a sequence that only grows at its end and whose values change in place
// (a Fenwick tree): the rows of the log's blocks, so that the block holding a given row, and
// the row a block starts at, are found in O(log n) at any length of the log.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolkit {

class RowTree {
 public:
  size_t size() const { return tree_.size(); }
  uint64_t total() const { return total_; }

  void push(uint64_t value) {
    size_t i = tree_.size() + 1;  // 1-based
    // The new node covers (i - lowbit(i), i]: the value and the nodes below it.
    uint64_t node = value;
    for (size_t child = i - 1, stop = i - (i & (~i + 1)); child > stop;
         child -= child & (~child + 1))
      node += tree_[child - 1];
    tree_.push_back(node);
    total_ += value;
  }

  void add(size_t index, int64_t delta) {
    for (size_t i = index + 1; i <= tree_.size(); i += i & (~i + 1))
      tree_[i - 1] += static_cast<uint64_t>(delta);
    total_ += static_cast<uint64_t>(delta);
  }

  // The sum of the values before index.
  uint64_t before(size_t index) const {
    uint64_t sum = 0;
    for (size_t i = index; i > 0; i -= i & (~i + 1)) sum += tree_[i - 1];
    return sum;
  }

  // The index whose range of running totals holds at (the first index whose running total
  // passes at); size() when at is past the total.
  size_t find(uint64_t at, uint64_t* startOfIndex) const {
    size_t pos = 0;
    uint64_t sum = 0;
    size_t step = 1;
    while (step * 2 <= tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (pos + step <= tree_.size() && sum + tree_[pos + step - 1] <= at) {
        pos += step;
        sum += tree_[pos - 1];
      }
    }
    if (startOfIndex != nullptr) *startOfIndex = sum;
    return pos;
  }

  // The tree of values valueOf(0), ..., valueOf(n - 1), made in O(n).
  template <typename ValueOf>
  void build(size_t n, ValueOf valueOf) {
    tree_.assign(n, 0);
    total_ = 0;
    for (size_t i = 1; i <= n; ++i) {
      const uint64_t value = valueOf(i - 1);
      total_ += value;
      tree_[i - 1] += value;
      const size_t parent = i + (i & (~i + 1));
      if (parent <= n) tree_[parent - 1] += tree_[i - 1];
    }
  }

  void clear() {
    tree_.clear();
    total_ = 0;
  }

 private:
  std::vector<uint64_t> tree_;
  uint64_t total_ = 0;
};

}  // namespace toolkit
