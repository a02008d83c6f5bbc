/*
 * Keeps the table of running reads in step with sessions and engine stop. Both cancelling methods
 * copy the task handles out under the lock and cancel after releasing it; entries are not erased
 * here, as each read removes its own key when it ends.
 */
#include "connector/lane/core/creation_options_read_work.h"

#include <vector>

#include "connector/engine/engine_core.h"

namespace varn::connector {

std::size_t CreationOptionsReadKeyHash::operator()(const CreationOptionsReadKey& key) const noexcept {
  std::size_t seed = std::hash<support::Uuid>{}(key.connID);
  // Each step folds the seed so far into the next, so the order of the three fields matters to the
  // hash.
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(std::hash<support::Uuid>{}(key.generation));
  mix(std::hash<std::string>{}(key.requestID));
  return seed;
}

ServiceMaker<CreationOptionsReadWork> CreationOptionsReadWork::maker() {
  return [](EngineCore& core) { return std::make_shared<CreationOptionsReadWork>(core); };
}

void CreationOptionsReadWork::sessionsEnded() {
  // The keys first, then each session on its own: the two locks are never
  // held together.
  std::vector<std::pair<CreationOptionsReadKey, support::TaskHandle<void>>> running =
      with([](Reads& reads) {
        return std::vector<std::pair<CreationOptionsReadKey, support::TaskHandle<void>>>(reads.tasks.begin(),
                                                                                           reads.tasks.end());
      });
  for (auto& [key, task] : running) {
    if (!sessions_.sessionLive(key.connID, key.generation)) task.cancel();
  }
}

void CreationOptionsReadWork::stop() {
  std::vector<support::TaskHandle<void>> running = with([](Reads& reads) {
    std::vector<support::TaskHandle<void>> out;
    for (auto& [key, task] : reads.tasks) out.push_back(task);
    // Set in the same section that copies the handles: a read is either copied and cancelled, or
    // finds the flag and does not start.
    reads.stopped = true;
    return out;
  });
  for (auto& task : running) task.cancel();
}

}  // namespace varn::connector
