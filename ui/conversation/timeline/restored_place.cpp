#include "ui/conversation/timeline/restored_place.h"

#include <cmath>
#include <utility>

namespace varn::ui::conversation {

namespace {

// A height that moved less is the same: a layout's rounding.
constexpr double kSameHeight = 0.25;

}  // namespace

void RestoredPlace::restored(std::optional<std::string> row) {
  row_ = std::move(row);
  height_.reset();
  estimated_ = true;
  gone_ = false;
}

void RestoredPlace::released() { restored(std::nullopt); }

void RestoredPlace::rowIs(const std::string& row) {
  if (!row_ || *row_ == row) return;
  row_ = row;
  height_.reset();
  estimated_ = true;
}

RestoredPlace::Step RestoredPlace::measured(const std::optional<Measure>& measure, bool inRows) {
  if (!row_) return Step::none;
  gone_ = !inRows;
  if (gone_) return Step::none;
  if (!measure || !std::isfinite(measure->height) || measure->height <= 0) {
    height_.reset();
    estimated_ = true;
    return Step::showAgain;
  }
  const bool moved = height_ && std::abs(measure->height - *height_) > kSameHeight;
  height_ = measure->height;
  estimated_ = measure->estimated;
  // Shown again, it settles at the next report that finds it unmoved.
  if (moved) {
    estimated_ = true;
    return Step::showAgain;
  }
  return Step::none;
}

bool RestoredPlace::settled() const { return !row_ || gone_ || (height_ && !estimated_); }

}  // namespace varn::ui::conversation
