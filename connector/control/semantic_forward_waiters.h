#pragma once
// The engine's table of semantic forwards waiting for a device's reply,
// keyed by (leg generation, session generation, connection id, idempotency
// key). The control socket refuses the "semantic" action, so nothing
// registers a waiter in this system and the table stays empty; the engine
// still resolves replies against it and ends it with every session.
//
// Thread-safe: the map is touched under its lock only; a waiter is removed
// under the lock and completed after it is released, so it completes once.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "connector/engine/contracts/control_socket.h"

namespace varn::connector {

// Why a forward ended without a reply.
namespace semantic_forward_failure {
struct BadRequest {
  std::string message;
  friend bool operator==(const BadRequest&, const BadRequest&) = default;
};
struct DeviceOffline {
  friend bool operator==(const DeviceOffline&, const DeviceOffline&) = default;
};
struct AmbiguousDevice {
  friend bool operator==(const AmbiguousDevice&, const AmbiguousDevice&) = default;
};
struct Timeout {
  friend bool operator==(const Timeout&, const Timeout&) = default;
};
}  // namespace semantic_forward_failure
using SemanticForwardFailure =
    std::variant<semantic_forward_failure::BadRequest, semantic_forward_failure::DeviceOffline,
                 semantic_forward_failure::AmbiguousDevice, semantic_forward_failure::Timeout>;

// A waiter's outcome: the device's reply body, or the failure.
using SemanticForwardOutcome = std::variant<support::Bytes, SemanticForwardFailure>;

class SemanticForwardWaiters final : public SemanticPendingMap {
 public:
  using Waiter = std::function<void(SemanticForwardOutcome)>;

  // Registers a waiter; false (and nothing changes) when one already waits
  // under that correlation.
  bool add(SemanticCorrelation correlation, Waiter waiter);
  bool resolve(const SemanticCorrelation& correlation, support::Bytes body) override;
  void end(std::uint64_t legGeneration, const support::Uuid& sessionGeneration,
           const support::Uuid& connID) override;
  std::size_t size() const;

  // The engine's maker (`EngineParts::semanticPending`).
  static std::function<std::shared_ptr<SemanticPendingMap>()> maker();

 private:
  struct Less {
    bool operator()(const SemanticCorrelation& a, const SemanticCorrelation& b) const;
  };
  mutable std::mutex mutex_;
  std::map<SemanticCorrelation, Waiter, Less> waiters_;  // guarded by mutex_
};

}  // namespace varn::connector
