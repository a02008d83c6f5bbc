#pragma once
// What the engine holds of the local control socket's services: the map of
// pending semantic forwards (built with the control socket, connector/control/)
// and the time-outs of semantic forwards.

#include <cstdint>

#include "support/clock.h"
#include "support/uuid.h"

namespace varn::connector {

// Pending semantic forwards, behind a lock of their own.
class SemanticPendingMap {
 public:
  virtual ~SemanticPendingMap() = default;
  // Fails the pending forwards of one ended session.
  virtual void end(std::uint64_t legGeneration, const support::Uuid& sessionGeneration,
                   const support::Uuid& connID) = 0;
};

struct SemanticTimeouts {
  support::Duration dump = std::chrono::seconds(10);
  support::Duration action = std::chrono::seconds(30);
  friend bool operator==(const SemanticTimeouts&, const SemanticTimeouts&) = default;
};

}  // namespace varn::connector
