#include "connector/streams/host_setup_state.h"

#include <algorithm>
#include <utility>

#include "support/json_codec.h"
#include "support/task_handle.h"

namespace varn::connector {

namespace {

using Snapshot = pairing::HostSetupWire::Snapshot;
using Invalidation = pairing::HostSetupWire::Invalidation;

bool visibleTo(const std::optional<std::string>& addressee, const std::string& device) {
  return !addressee || *addressee == device;
}

}  // namespace

HostSetupState::HostSetupState(const support::Executor& executor)
    : Actor(executor), instance_(support::Uuid::random()) {}

support::Task<std::vector<support::Bytes>> HostSetupState::configs() {
  return onStrandSync([this] { return configs_; });
}

support::Task<bool> HostSetupState::updateConfigs(std::vector<support::Bytes> frames) {
  return onStrandSync([this, frames = std::move(frames)]() mutable {
    if (frames == configs_) return false;
    configs_ = std::move(frames);
    publishNow();
    return true;
  });
}

support::Task<void> HostSetupState::publish() {
  return onStrandSync([this] { publishNow(); });
}

support::Task<void> HostSetupState::invalidate(Invalidation invalidation) {
  return onStrandSync([this, invalidation = std::move(invalidation)]() mutable {
    if (!invalidation.isValid()) return;
    const std::string key = invalidation.key();
    if (auto held = invalidations_.find(key); held != invalidations_.end() &&
                                              held->second.revision >= invalidation.revision) {
      return;
    }
    invalidations_[key] = std::move(invalidation);
    publishNow();
  });
}

support::Task<void> HostSetupState::updateNeeds(support::Bytes needs) {
  return onStrandSync([this, needs = std::move(needs)]() mutable {
    if (needs_ == needs) return;
    needs_ = std::move(needs);
    publishNow();
  });
}

support::Task<void> HostSetupState::updateDirectory(support::Bytes directory) {
  return onStrandSync([this, directory = std::move(directory)]() mutable {
    if (directory_ == directory) return;
    directory_ = std::move(directory);
    publishNow();
  });
}

support::Task<std::optional<std::string>> HostSetupState::latestReadyDevice() {
  return onStrandSync([this]() -> std::optional<std::string> {
    if (readyOrder_.empty()) return std::nullopt;
    auto found = subscribers_.find(readyOrder_.back());
    if (found == subscribers_.end()) return std::nullopt;
    return found->second.device;
  });
}

support::Task<void> HostSetupState::request(std::string id, support::Bytes frame, std::string device) {
  return onStrandSync([this, id = std::move(id), frame = std::move(frame), device = std::move(device)]() mutable {
    requestNow(id, std::move(frame), std::move(device));
  });
}

support::Task<void> HostSetupState::requestForAll(std::string id, support::Bytes frame) {
  return onStrandSync([this, id = std::move(id), frame = std::move(frame)]() mutable {
    requestNow(id, std::move(frame), std::nullopt);
  });
}

void HostSetupState::requestNow(const std::string& id, support::Bytes frame, std::optional<std::string> device) {
  cancellations_.erase(id);
  std::erase(cancellationOrder_, id);
  pending_[id] = Pending{std::move(frame), std::move(device)};
  publishNow();
}

support::Task<void> HostSetupState::retire(std::string id, support::Bytes cancel) {
  return onStrandSync([this, id = std::move(id), cancel = std::move(cancel)]() mutable {
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    std::optional<std::string> device = std::move(found->second.device);
    pending_.erase(found);
    owners_.erase(id);
    if (!cancellations_.contains(id)) cancellationOrder_.push_back(id);
    cancellations_[id] = Pending{std::move(cancel), std::move(device)};
    while (cancellationOrder_.size() > maxCancellations) {
      cancellations_.erase(cancellationOrder_.front());
      cancellationOrder_.erase(cancellationOrder_.begin());
    }
    publishNow();
  });
}

support::Task<void> HostSetupState::revoke(std::string device) {
  return onStrandSync([this, device = std::move(device)] {
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.device == device; });
    std::erase_if(owners_, [&](const auto& entry) { return !pending_.contains(entry.first); });
    std::erase_if(cancellations_, [&](const auto& entry) { return entry.second.device == device; });
    std::erase_if(cancellationOrder_, [&](const std::string& id) { return !cancellations_.contains(id); });
    std::vector<support::Uuid> watches;
    for (const auto& [id, subscriber] : subscribers_) {
      if (subscriber.device == device) watches.push_back(id);
    }
    for (const support::Uuid& id : watches) closeNow(id);
    publishNow();
  });
}

support::Task<HostSetupState::Watch> HostSetupState::open(std::string device) {
  return onStrandSync([this, device = std::move(device)]() mutable {
    const support::Uuid id = support::Uuid::random();
    auto [stream, continuation] = support::makeAsyncStream<Snapshot>(support::StreamBuffering::newest(1));
    std::weak_ptr<HostSetupState> weak = weak_from_this();
    const support::Executor executor = this->executor();
    continuation.setOnTermination([weak, executor, id](support::StreamTermination) {
      // The reader went away: the watch ends, from a task of its own.
      support::spawn(executor, [weak, id]() -> support::Task<void> {
        if (auto self = weak.lock()) co_await self->close(id);
      });
    });
    subscribers_[id] = Subscriber{device, continuation, false};
    return Watch{id, snapshotNow(device), std::move(stream)};
  });
}

support::Task<void> HostSetupState::markReady(support::Uuid id) {
  return onStrandSync([this, id] {
    auto found = subscribers_.find(id);
    if (found == subscribers_.end() || found->second.ready) return;
    found->second.ready = true;
    readyOrder_.push_back(id);
  });
}

support::Task<void> HostSetupState::close(support::Uuid id) {
  return onStrandSync([this, id] { closeNow(id); });
}

void HostSetupState::closeNow(const support::Uuid& id) {
  std::erase(readyOrder_, id);
  auto found = subscribers_.find(id);
  if (found == subscribers_.end()) return;
  support::StreamContinuation<Snapshot> updates = std::move(found->second.updates);
  subscribers_.erase(found);
  updates.finish();
}

support::Task<bool> HostSetupState::reserve(std::string id, std::string device, support::Uuid ticket) {
  return onStrandSync([this, id = std::move(id), device = std::move(device), ticket] {
    auto found = pending_.find(id);
    if (found == pending_.end() || !visibleTo(found->second.device, device) || owners_.contains(id)) return false;
    owners_[id] = ticket;
    return true;
  });
}

support::Task<void> HostSetupState::release(std::string id, support::Uuid ticket) {
  return onStrandSync([this, id = std::move(id), ticket] {
    if (auto found = owners_.find(id); found != owners_.end() && found->second == ticket) owners_.erase(found);
  });
}

support::Task<Snapshot> HostSetupState::snapshot(std::string device) {
  return onStrandSync([this, device = std::move(device)] { return snapshotNow(device); });
}

Snapshot HostSetupState::snapshotNow(const std::string& device) const {
  Snapshot snapshot;
  snapshot.instance = instance_;
  snapshot.needs = needs_;
  snapshot.configs = configs_;
  snapshot.directory = directory_;
  for (const auto& [id, request] : pending_) {  // ascending request id
    if (visibleTo(request.device, device)) snapshot.pending.push_back(request.frame);
  }
  for (const std::string& id : cancellationOrder_) {
    const Pending& cancel = cancellations_.at(id);
    if (visibleTo(cancel.device, device)) snapshot.cancellations.push_back(cancel.frame);
  }
  bool catalogs = false;
  for (const auto& [key, invalidation] : invalidations_) {  // ascending key
    catalogs = catalogs || invalidation.projectCatalog.has_value();
    snapshot.invalidations.push_back(invalidation);
  }
  if (!catalogs) return snapshot;
  bool fits = false;
  try {
    fits = support::encodeJson(snapshot).dump().size() <= pairing::HostSetupWire::maximumSnapshotBytes;
  } catch (const std::exception&) {
    fits = false;
  }
  if (!fits) {
    for (Invalidation& invalidation : snapshot.invalidations) invalidation.projectCatalog.reset();
  }
  return snapshot;
}

void HostSetupState::publishNow() {
  for (const auto& [id, subscriber] : subscribers_) subscriber.updates.yield(snapshotNow(subscriber.device));
}

}  // namespace varn::connector
