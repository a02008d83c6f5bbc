// The dictation waveform recorded from one thread and read from another at
// the same time. It needs nothing but the frame itself, so that it also
// builds alone under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "ui/conversation/composer/waveform_frame.h"

namespace varn::ui::conversation {
namespace waveform_threads_test {

// The audio side records a level of 1 in every hundredth window and 0 in
// others, jumping over up to 300 windows at a time; the drawing side reads,
// at the same time, at moments ahead of the newest level. A window that
// heard nothing, or only silence, must read 0, however old the peak that
// once sat in its ring entry: a gap never shows a window of 96 before.
TEST(WaveformFrame, TwoThreadsNeverShowAStalePeak) {
  WaveformFrame frame;
  std::atomic<std::int64_t> newest{0};
  std::atomic<bool> done{false};
  constexpr std::int64_t kLast = 60000;

  std::thread audio([&] {
    std::mt19937 random(11);
    std::uniform_int_distribution<std::int64_t> jump(1, 300);
    for (std::int64_t w = 0; w <= kLast; w += jump(random)) {
      const std::int64_t snapped = w % 7 == 0 ? w - w % 100 + 100 : w;  // now and then onto a peak window
      const std::int64_t window = std::max(snapped, newest.load());
      frame.record(window % 100 == 0 ? 1.0f : 0.0f, static_cast<double>(window) * 0.2 + 0.1);
      newest.store(window);
    }
    done.store(true);
  });

  std::mt19937 random(5);
  std::uniform_int_distribution<std::int64_t> ahead(0, 150);
  std::int64_t reads = 0;
  std::int64_t stale = 0;
  while (!done.load() || reads < 1000) {
    const std::int64_t at = newest.load() + ahead(random);
    const auto eased = frame.easedLevels(static_cast<double>(at) * 0.2 + 0.15, 120);
    ++reads;
    if (eased.current < 0) continue;
    ASSERT_EQ(eased.levels.size(), 120u);
    ASSERT_LE(eased.drawn, 120);
    for (std::int64_t i = 0; i < eased.drawn; ++i) {
      const std::int64_t window = eased.current - i;
      const float level = eased.levels[static_cast<std::size_t>(i)];
      ASSERT_TRUE(level >= 0.0f && level <= 1.0f);
      if (window % 100 != 0 && level != 0.0f) ++stale;
    }
    for (std::int64_t i = eased.drawn; i < 120; ++i) ASSERT_EQ(eased.levels[static_cast<std::size_t>(i)], 0.0f);
  }
  audio.join();
  EXPECT_EQ(stale, 0) << "over " << reads << " reads";
}

}  // namespace waveform_threads_test
}  // namespace varn::ui::conversation
