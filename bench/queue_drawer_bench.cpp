// The queue drawer's spring, beside a floor measured in the same run
// (bench/bench_ratio.h):
//
//   - SpringOverRandomFrames: 64 releases of the drawer's controller from
//     anywhere a finger can leave it (rubber band included), each ticked to
//     rest with frame intervals drawn at random up to 1 s. Every run checks
//     that no progress or velocity is ever NaN and that each settles at
//     exactly 0 or 1. Its floor is the bare damped-spring arithmetic for the
//     same number of 1/60 s sub-steps (x_raw_steps; the goal is 4 or less):
//     the controller adds the rest test, the chip update and the bookkeeping
//     per frame, not per sub-step.
//
//   bench_queue_drawer --benchmark_filter=SpringOverRandomFrames
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/bench_ratio.h"
#include "ui/conversation/composer/queue_drawer_controller.h"

namespace queue_drawer_bench {

using varn::ui::conversation::QueueDrawerController;
using varn::ui::conversation::QueueDrawerSpring;

struct Release {
  double translationY = 0;
  std::vector<double> frames;  // seconds between ticks
};

QueueDrawerController released(const Release& release) {
  QueueDrawerController drawer;
  drawer.onAppear(1);
  drawer.drawerDragBegan();
  drawer.drawerDragChanged(release.translationY);
  drawer.drawerDragEnded(release.translationY, release.translationY);
  return drawer;
}

// Ticks to rest; false when a value left the finite range or the rest is
// not exactly a detent.
bool settles(const Release& release, std::size_t& framesUsed) {
  QueueDrawerController drawer = released(release);
  framesUsed = 0;
  for (double dt : release.frames) {
    if (!drawer.spring.animating) break;
    drawer.stepSpring(dt);
    ++framesUsed;
    if (!std::isfinite(drawer.spring.progress) || !std::isfinite(drawer.spring.velocity)) return false;
  }
  return !drawer.spring.animating && (drawer.spring.progress == 0.0 || drawer.spring.progress == 1.0);
}

void SpringOverRandomFrames(benchmark::State& state) {
  std::mt19937 random(20261231);
  std::uniform_real_distribution<double> interval(1e-4, 1.0);
  std::uniform_real_distribution<double> finger(-400, 560);  // beyond both ends of the 252-point travel
  std::vector<Release> releases(64);
  long rawSteps = 0;
  for (Release& release : releases) {
    release.translationY = finger(random);
    for (int i = 0; i < 400; ++i) release.frames.push_back(interval(random));
    std::size_t used = 0;
    if (!settles(release, used)) {
      state.SkipWithError("a release did not settle exactly at a detent");
      return;
    }
    release.frames.resize(used);
    for (double dt : release.frames) rawSteps += static_cast<long>(std::ceil(dt * 60));
  }

  bool sound = true;
  varn::bench::compareWithFloors(
      state,
      [&] {
        for (const Release& release : releases) {
          std::size_t used = 0;
          sound = settles(release, used) && sound;
          benchmark::DoNotOptimize(used);
        }
      },
      varn::bench::Floor{"raw_steps", [&] {
                           double x = 0.5;
                           double u = 0;
                           for (long i = 0; i < rawSteps; ++i) {
                             const double s = QueueDrawerSpring::longestSubStep;
                             u += s * (-QueueDrawerSpring::stiffness * (x - 1) - QueueDrawerSpring::damping * u);
                             x += s * u;
                             if (i % 64 == 0) x = 0.5;  // keep it moving, as the releases do
                           }
                           benchmark::DoNotOptimize(x);
                         }});
  if (!sound) state.SkipWithError("a release did not settle exactly at a detent");
  state.counters["sub_steps"] = static_cast<double>(rawSteps);
}
BENCHMARK(SpringOverRandomFrames)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace queue_drawer_bench
