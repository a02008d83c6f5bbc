#pragma once
// What the engine holds of the local control socket's services: the map of
// pending semantic forwards (built with the control socket, connector/control/).

#include <cstdint>
#include <string>

#include "support/bytes.h"
#include "support/uuid.h"

namespace varn::connector {

// The key of one pending semantic forward.
struct SemanticCorrelation {
  std::uint64_t legGeneration = 0;
  support::Uuid sessionGeneration;
  support::Uuid connID;
  std::string idempotencyKey;
  friend bool operator==(const SemanticCorrelation&, const SemanticCorrelation&) = default;
};

// Pending semantic forwards, behind a lock of their own.
class SemanticPendingMap {
 public:
  virtual ~SemanticPendingMap() = default;
  // Removes the pending forward of that correlation and resumes its waiter
  // with the body (outside the map's lock); false when there is none.
  virtual bool resolve(const SemanticCorrelation& correlation, support::Bytes body) = 0;
  // Fails the pending forwards of one ended session.
  virtual void end(std::uint64_t legGeneration, const support::Uuid& sessionGeneration,
                   const support::Uuid& connID) = 0;
};

}  // namespace varn::connector
