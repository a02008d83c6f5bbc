#pragma once
// For the tests of the page cache's locked steps: the fields of the parts
// and of an ecosystem's part boxes, which only their own part reaches
// otherwise. Called with the cache lock held, as the parts do.

#include "connector/page_cache/page_cache_core.h"

namespace varn::connector {

struct PageInspect {
  // An ecosystem's pages.
  static std::optional<DirectoryPage>& snapshot(EcoBox& box) { return box.directory.snapshot; }
  static auto& slots(EcoBox& box) { return box.git.slots; }
  static auto& branches(EcoBox& box) { return box.git.branches; }
  static std::uint64_t& optionsEpoch(EcoBox& box) { return box.options.optionsEpoch; }
  static std::shared_ptr<OptionSlot>& providers(EcoBox& box) { return box.options.providers; }
  static auto& models(EcoBox& box) { return box.options.models; }
  static auto& modelPrefetchCursor(EcoBox& box) { return box.options.modelPrefetchCursor; }
  static bool& modelPrefetchReleased(EcoBox& box) { return box.options.modelPrefetchReleased; }

  // The parts' permits and orders.
  static auto& permitWaiters(PageCacheCore& core) { return core.git.permitWaiters_; }
  static std::int64_t& gitRunning(PageCacheCore& core) { return core.git.gitRunning_; }
  static std::int64_t& gitBackgroundRunning(PageCacheCore& core) { return core.git.gitBackgroundRunning_; }
  static std::int64_t& optionsRunning(PageCacheCore& core) { return core.options.optionsRunning_; }
  static auto& optionsWaiters(PageCacheCore& core) { return core.options.optionsWaiters_; }
  static std::uint64_t& nextModelQueryOrder(PageCacheCore& core) { return core.options.nextModelQueryOrder_; }
};

}  // namespace varn::connector
