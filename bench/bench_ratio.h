#pragma once
// Ratios to a floor measured in the same run.
//
// `compareWithFloors` times an operation and one or more floors (the same
// work done by the bare library, memcpy of the same bytes, ...) in
// alternating rounds inside one benchmark, and reports the best time of each
// and the ratio of the operation's best time to each floor's. Load on a
// shared machine slows every round, but rarely the best one, and the
// operation and its floors alike: the ratios hold still where the absolute
// times do not.
//
//   compareWithFloors(state, [&] { seal(); }, Floor{"raw", [&] { rawSeal(); }});
//
// Counters: "ns" (best time of one operation), "<floor>_ns" and "x_<floor>"
// (operation time / floor time; 1.10 is 10 % slower than the floor).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

namespace varn::bench {

template <class F>
struct Floor {
  const char* name;
  F run;
};
template <class F>
Floor(const char*, F) -> Floor<F>;

namespace detail {

using Clock = std::chrono::steady_clock;

// Time of one call, in seconds, averaged over `calls` calls.
template <class F>
double timeBatch(F& run, int calls) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) run();
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

// Calls per round so that a round takes about 50 µs: long enough that the
// clock's own cost vanishes, short enough to fit between preemptions.
template <class F>
int callsPerRound(F& run) {
  const double once = timeBatch(run, 1);
  return static_cast<int>(std::clamp(50e-6 / std::max(once, 1e-9), 1.0, 10000.0));
}

}  // namespace detail

// Gives the best time of one operation, in seconds.
template <class Subject, class... Floors>
double compareWithFloors(benchmark::State& state, Subject subject, Floor<Floors>... floors) {
  const int calls = detail::callsPerRound(subject);
  const int floorCalls[] = {detail::callsPerRound(floors.run)...};
  double best = std::numeric_limits<double>::infinity();
  double floorBest[sizeof...(Floors)];
  std::fill(std::begin(floorBest), std::end(floorBest), std::numeric_limits<double>::infinity());
  for (auto _ : state) {
    best = std::min(best, detail::timeBatch(subject, calls));
    std::size_t i = 0;
    ((floorBest[i] = std::min(floorBest[i], detail::timeBatch(floors.run, floorCalls[i])), ++i), ...);
  }
  state.counters["ns"] = best * 1e9;
  std::size_t i = 0;
  ((state.counters[std::string(floors.name) + "_ns"] = floorBest[i] * 1e9,
    state.counters[std::string("x_") + floors.name] = best / floorBest[i], ++i),
   ...);
  return best;
}

}  // namespace varn::bench
