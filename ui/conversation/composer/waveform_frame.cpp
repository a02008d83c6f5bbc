/*
 * Collects recorded levels into peaks per time window and turns them into bars. record() gathers
 * the newest window's peak apart and commits it to the ring once a level arrives in a later
 * window; easedLevels() reads both under the same lock and moves the drawn values towards them.
 * The bar functions take that result by value or reference and touch no shared state.
 */
#include "ui/conversation/composer/waveform_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

namespace {

// The second modulo keeps the index positive for negative windows: -1 gives 95, and 100 gives 4.
std::size_t slot(std::int64_t window) {
  const auto n = static_cast<std::int64_t>(WaveformFrame::kWindows);
  return static_cast<std::size_t>(((window % n) + n) % n);
}

}  // namespace

// Truncation puts 0.5 s in window 2. The limits are half the integer range so that the difference
// of two windows still fits in 64 bits.
std::int64_t WaveformFrame::window(double time) {
  const double w = std::trunc(time / kWindowSeconds);
  // Far beyond any clock: pinned, never undefined.
  if (w >= static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2)) {
    return std::numeric_limits<std::int64_t>::max() / 2;
  }
  if (w <= static_cast<double>(std::numeric_limits<std::int64_t>::min() / 2)) {
    return std::numeric_limits<std::int64_t>::min() / 2;
  }
  return static_cast<std::int64_t>(w);
}

void WaveformFrame::record(float level, double time) {
  if (!std::isfinite(time)) return;
  const std::int64_t w = window(time);
  std::lock_guard lock(mutex_);
  if (lastWindow_ < 0) {
    pendingPeak_ = level;
    lastWindow_ = w;
    return;
  }
  if (w > lastWindow_) {
    // If the last window is 10 and a level arrives in 13, the pending peak goes to 10, windows 11
    // and 12 become 0, and 13 starts a new peak. Without the zeros, the skipped entries would show
    // peaks from 96 windows earlier.
    windows_[slot(lastWindow_)] = pendingPeak_;
    // Windows skipped in between were silent; past a whole ring every entry is.
    const std::int64_t gap = std::min<std::int64_t>(w - lastWindow_ - 1, static_cast<std::int64_t>(kWindows));
    for (std::int64_t i = 1; i <= gap; ++i) windows_[slot(lastWindow_ + i)] = 0;
    lastWindow_ = w;
    pendingPeak_ = level;
    return;
  }
  // A level that arrives late, for an earlier window, also counts towards the newest window's
  // peak.
  pendingPeak_ = std::max(pendingPeak_, level);
}

WaveformFrame::Eased WaveformFrame::easedLevels(double now, std::int64_t count) {
  std::lock_guard lock(mutex_);
  Eased out;
  if (lastWindow_ < 0) return out;
  const std::int64_t f = window(now);
  const double dt = now - lastFrame_;
  lastFrame_ = now;
  // The share of the remaining distance covered in this frame: about 0.21 after 1/60 s, and at
  // most about 0.97 after a long pause. If the clock stands still or goes back it stays 0 and
  // values already drawn hold.
  double a = 0;
  if (dt > kLongestEasingStep) {
    a = 1 - std::exp(-kLongestEasingStep / kEasingSeconds);
  } else if (dt > 0) {
    a = 1 - std::exp(-dt / kEasingSeconds);
  }
  out.current = f;
  if (count <= 0) return out;
  out.levels.assign(static_cast<std::size_t>(count), 0.0f);
  std::int64_t filled = 0;
  for (std::int64_t w = f; w >= 0 && filled < count; --w) {
    // Older windows have lost their entry: with the newest at 100, window 5 is the last one kept,
    // as 4 shares its slot with 100.
    if (lastWindow_ - w > static_cast<std::int64_t>(kWindows) - 1) break;
    const std::size_t k = slot(w);
    // A window after the newest level has heard nothing yet: its ring entry
    // still holds the peak of 96 windows ago, which is not this window's.
    const float source = w == lastWindow_ ? pendingPeak_ : (w > lastWindow_ ? 0.0f : windows_[k]);
    // An entry last drawn for another window starts at its own peak instead of easing from that
    // window's value.
    if (easedWindow_[k] == w) {
      eased_[k] += static_cast<float>(a) * (source - eased_[k]);
    } else {
      eased_[k] = source;
      easedWindow_[k] = w;
    }
    out.levels[static_cast<std::size_t>(filled)] = eased_[k];
    ++filled;
  }
  out.drawn = filled;
  return out;
}

namespace DictationWaveform {

namespace {
constexpr double kSide = tokens::composer::waveformBarSide;
constexpr double kPitch = tokens::composer::waveformBarSide + tokens::composer::waveformBarGap;
constexpr double kLowest = tokens::composer::waveformBarMinHeight;
constexpr double kHighest = tokens::composer::waveformBarMaxHeight;
// A still bar stands halfway between the lowest and the highest.
constexpr double kStill = (kLowest + kHighest) / 2;
}  // namespace

// A width of 60 at a pitch of 6 gives 10 bars; a width that is zero, negative or not finite gives
// 1.
std::int64_t barCount(double width) {
  const double n = std::isfinite(width) ? std::trunc(width / kPitch) : 1;
  return static_cast<std::int64_t>(std::clamp(n, 1.0, static_cast<double>(WaveformFrame::kWindows)));
}

std::vector<Bar> stillBars(double width, double height) {
  std::vector<Bar> bars;
  const double middle = height / 2;
  for (std::int64_t i = 0, n = barCount(width); i < n; ++i) {
    bars.push_back(Bar{width - kPitch * static_cast<double>(i + 1) - kSide / 2, middle - kStill / 2, kSide, kStill});
  }
  return bars;
}

std::vector<Bar> animatedBars(double width, double height, double now, const WaveformFrame::Eased& eased) {
  std::vector<Bar> bars;
  const double middle = height / 2;
  const auto drawn = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(eased.drawn, 0)),
                                           eased.levels.size());
  for (std::size_t i = 0; i < drawn; ++i) {
    const double level = std::clamp(static_cast<double>(eased.levels[i]), 0.0, 1.0);
    const double h = kLowest + (kHighest - kLowest) * level;
    // At the start of its window the newest bar's left edge is 3 points beyond the right edge,
    // halfway through it is on the edge, and at the end it is 3 points inside. Each older bar
    // stands one pitch further left.
    const double x = width - kPitch * (now / WaveformFrame::kWindowSeconds -
                                       static_cast<double>(eased.current - static_cast<std::int64_t>(i) + 1)) -
                     kSide;
    bars.push_back(Bar{x, middle - h / 2, kSide, h});
  }
  return bars;
}

}  // namespace DictationWaveform

}  // namespace varn::ui::conversation
