/*
 * Keeps the vertical offsets of a stack of rows and picks the range of rows a viewport needs.
 * Edits change the rows and lower the clean mark through `touch`; reads of offsets go through
 * `sum`, which recomputes from that mark on and raises it again. Outside `insert` and `erase`, a
 * row index is not checked and must be below `size()`.
 */
#include "renderer/viewport_rows.h"

#include <algorithm>

namespace varn::renderer {

void ViewportRows::insert(std::size_t at, std::size_t count) {
  at = std::min(at, rows_.size());
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), count, Row{});
  touch(at);
}

void ViewportRows::erase(std::size_t at, std::size_t count) {
  if (at >= rows_.size()) return;
  count = std::min(count, rows_.size() - at);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at), rows_.begin() + static_cast<std::ptrdiff_t>(at + count));
  touch(at);
}

void ViewportRows::clear() {
  rows_.clear();
  tops_.clear();
  clean_ = 0;
}

void ViewportRows::setGap(std::size_t row, double gap) {
  if (rows_[row].gap == gap) return;
  rows_[row].gap = gap;
  touch(row);
}

void ViewportRows::setEstimate(std::size_t row, double height) {
  Row& r = rows_[row];
  if (r.estimate == height) return;
  r.estimate = height;
  // While a measured height stands, a new estimate moves no row, so the sums stay valid.
  if (!r.measured) touch(row);
}

void ViewportRows::setMeasured(std::size_t row, double height) {
  Row& r = rows_[row];
  if (r.measured && r.height == height) return;
  // Taken before the fields change, since `height` answers with the estimate until `measured` is
  // set.
  const bool moves = this->height(row) != height;
  r.measured = true;
  r.height = height;
  if (moves) touch(row);
}

void ViewportRows::forget(std::size_t row) {
  Row& r = rows_[row];
  if (!r.measured) return;
  const bool moves = r.height != r.estimate;
  r.measured = false;
  if (moves) touch(row);
}

double ViewportRows::height(std::size_t row) const {
  const Row& r = rows_[row];
  return r.measured ? r.height : r.estimate;
}

void ViewportRows::touch(std::size_t row) { clean_ = std::min(clean_, row); }

void ViewportRows::sum() const {
  // The size test matters after erasing the tail: with rows 3 and 4 of five gone, the mark equals
  // the new size, but two stale tops must still be cut off.
  if (clean_ >= rows_.size() && tops_.size() == rows_.size()) return;
  tops_.resize(rows_.size());
  for (std::size_t i = clean_; i < rows_.size(); ++i) {
    // Heights 10 and 20 with a gap of 4 above the second row give tops 0 and 14, and a total of
    // 34.
    tops_[i] = i == 0 ? 0 : tops_[i - 1] + height(i - 1) + rows_[i].gap;
  }
  clean_ = rows_.size();
}

double ViewportRows::top(std::size_t row) const {
  sum();
  return tops_[row];
}

double ViewportRows::total() const {
  if (rows_.empty()) return 0;
  return bottom(rows_.size() - 1);
}

ViewportRows::Window ViewportRows::meeting(double from, double to) const {
  sum();
  // Tops and bottoms both grow down the stack (gaps are never negative), so
  // the first row reaching below `from` and the first starting at `to` or
  // later are found by halving.
  std::size_t low = 0;
  std::size_t high = rows_.size();
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (tops_[mid] + height(mid) > from) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  const std::size_t first = low;
  // A range lying wholly inside a gap ends up with `last` equal to `first`, an empty window.
  const auto end = std::lower_bound(tops_.begin() + static_cast<std::ptrdiff_t>(first), tops_.end(), to);
  const std::size_t last = static_cast<std::size_t>(end - tops_.begin());
  return Window{first, std::max(first, last)};
}

ViewportRows::Window ViewportRows::chosen(const Window& current, double from, double to, double margin) const {
  const Window need = meeting(from - margin, to + margin);
  if (need.empty()) return need;
  // Without overlap, clamping would pull in margin rows that `current` never held.
  if (current.empty() || current.last <= need.first || current.first >= need.last) return need;
  const Window keep = meeting(from - 2 * margin, to + 2 * margin);
  // With gapless rows of height 10, viewport [100, 200) and margin 20, `need` is [8, 22) and
  // `keep` is [6, 24); a current [5, 20) becomes [6, 22).
  return Window{std::clamp(current.first, keep.first, need.first), std::clamp(current.last, need.last, keep.last)};
}

}  // namespace varn::renderer
