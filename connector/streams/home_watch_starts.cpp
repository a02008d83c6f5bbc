#include "connector/streams/home_watch_starts.h"

#include <utility>

#include "relay/relay_read_failure.h"
#include "support/json_codec.h"

namespace varn::connector {

support::Bytes capacityRejectionBody() {
  const std::string text =
      support::encodeJson(relay::RelayReadRejection(relay::RelayReadRejection::Code::capacityExceeded)).dump();
  return support::Bytes(text.begin(), text.end());
}

HomeWatchStarts::HomeWatchStarts(const support::Executor& executor, std::shared_ptr<support::Clock> clock)
    : Actor(executor), base_(executor), clock_(std::move(clock)) {}

support::Task<std::size_t> HomeWatchStarts::count() {
  return onStrandSync([this] { return starts_.size(); });
}

support::Task<support::Bytes> HomeWatchStarts::reply(std::string device, support::Uuid operation, Open open) {
  return onStrand([this, device = std::move(device), operation, open = std::move(open)]() mutable {
    return replyOnStrand(std::move(device), operation, std::move(open));
  });
}

support::Task<support::Bytes> HomeWatchStarts::replyOnStrand(std::string device, support::Uuid operation, Open open) {
  const support::Instant now = clock_->monotonicNow();
  std::erase_if(starts_, [now](const auto& entry) { return entry.second.expires <= now; });
  auto key = std::make_pair(std::move(device), operation);
  if (auto found = starts_.find(key); found != starts_.end()) {
    const support::TaskHandle<support::Bytes> task = found->second.task;
    co_return co_await task.value();
  }
  if (starts_.size() >= capacity) co_return capacityRejectionBody();
  const support::Instant expires = support::addSaturating(now, hold);
  support::TaskHandle<support::Bytes> task =
      support::spawn(base_, [open = std::move(open)]() -> support::Task<support::Bytes> { co_return co_await open(); });
  starts_[key] = Start{expires, task};
  try {
    co_return co_await task.value();
  } catch (...) {
    // A failed run (not this request's own cancellation) is forgotten, and
    // only the start this request made, so the next request runs `open` again.
    auto found = starts_.find(key);
    if (task.isDone() && found != starts_.end() && found->second.expires == expires) {
      starts_.erase(found);
    }
    throw;
  }
}

}  // namespace varn::connector
