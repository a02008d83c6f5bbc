#pragma once
// The levels behind the dictation waveform: the audio side records input
// levels as they arrive, the drawing side asks once a frame for the newest
// levels eased for display. Time is cut into windows of 0.2 s; each keeps
// the peak level recorded in it, in a ring of the last 96 windows, and the
// drawn value of each window eases towards its peak (time constant 0.07 s).
// A window after the newest level is silent until a level arrives in it.
//
// Thread-safety: both operations may be called from any thread; one mutex
// guards the state and is held only for their constant work (at most 96
// windows). Times are seconds on one clock shared by both sides.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace varn::ui::conversation {

class WaveformFrame {
 public:
  static constexpr std::size_t kWindows = 96;
  static constexpr double kWindowSeconds = 0.2;
  static constexpr double kEasingSeconds = 0.07;
  static constexpr double kLongestEasingStep = 0.25;

  struct Eased {
    std::vector<float> levels;  // `count` values, newest window first; empty before any level
    std::int64_t current = -1;  // the window of `now`, or -1 before any level
    std::int64_t drawn = 0;     // how many of `levels` hold data; the rest are 0
  };

  // A non-finite time is not recorded.
  void record(float level, double time);
  Eased easedLevels(double now, std::int64_t count);

  // The window of a time: its seconds / 0.2, truncated.
  static std::int64_t window(double time);

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  std::array<float, kWindows> windows_{};  // committed peaks, window w at w mod 96
  std::array<float, kWindows> eased_{};
  std::array<std::int64_t, kWindows> easedWindow_ = initialEasedWindows();
  std::int64_t lastWindow_ = -1;
  float pendingPeak_ = 0;
  double lastFrame_ = 0;

  static std::array<std::int64_t, kWindows> initialEasedWindows() {
    std::array<std::int64_t, kWindows> windows{};
    windows.fill(-1);
    return windows;
  }
};

// The bars of the dictation waveform in a canvas of `width` × `height`
// points, each 3 wide at a pitch of 6, as many as fit (1 to 96). Still
// (under reduce motion, or before anything is drawn): bars of 18.5 at half
// height from the right edge leftwards. Animated: each drawn level L stands
// 9 + 19 × L high and moves left 6 points per window (30 points a second),
// the newest entering at the right edge.
namespace DictationWaveform {

struct Bar {
  double x = 0, y = 0, width = 3, height = 0;
  friend bool operator==(const Bar&, const Bar&) = default;
};

std::int64_t barCount(double width);
std::vector<Bar> stillBars(double width, double height);
std::vector<Bar> animatedBars(double width, double height, double now, const WaveformFrame::Eased& eased);

}  // namespace DictationWaveform

}  // namespace varn::ui::conversation
