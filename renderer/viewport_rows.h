#pragma once
// The rows of a stack whose items are made only near the viewport: each
// row's height (measured while its item existed, else estimated), the gap
// above it, where each row begins, and which rows to make for a viewport.
// Offsets are summed again only from the first row that changed, so a stack
// that grows at its end costs what its end costs. Plain values.

#include <cstddef>
#include <vector>

namespace varn::renderer {

class ViewportRows {
 public:
  // Rows [first, last).
  struct Window {
    std::size_t first = 0;
    std::size_t last = 0;
    bool empty() const { return first >= last; }
    friend bool operator==(const Window&, const Window&) = default;
  };

  std::size_t size() const { return rows_.size(); }
  // `count` rows at `at`, of no height and no gap until told.
  void insert(std::size_t at, std::size_t count);
  void erase(std::size_t at, std::size_t count);
  void clear();

  // The gap above a row; the first row's is never counted.
  void setGap(std::size_t row, double gap);
  // What the row is expected to take before its item measured it; kept
  // aside while a measured height stands.
  void setEstimate(std::size_t row, double height);
  // What the row's item measured: it holds until forgotten.
  void setMeasured(std::size_t row, double height);
  // Back to the estimate (the row's content or width changed).
  void forget(std::size_t row);
  bool measured(std::size_t row) const { return rows_[row].measured; }

  double height(std::size_t row) const;
  double top(std::size_t row) const;
  double bottom(std::size_t row) const { return top(row) + height(row); }
  double total() const;

  // The rows that meet [from, to): empty where there are none.
  Window meeting(double from, double to) const;

  // The rows to make for a viewport [from, to): all that meet it widened by
  // `margin` at either side, and those of `current` that stay within twice
  // the margin, so a small scroll back and forth makes and drops nothing.
  Window chosen(const Window& current, double from, double to, double margin) const;

 private:
  struct Row {
    double estimate = 0;
    double height = 0;  // measured
    double gap = 0;
    bool measured = false;
  };
  void touch(std::size_t row);
  void sum() const;

  std::vector<Row> rows_;
  mutable std::vector<double> tops_;
  mutable std::size_t clean_ = 0;  // rows whose tops are summed
};

}  // namespace varn::renderer
