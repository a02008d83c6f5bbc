#pragma once
// What the HTTPS mailbox supervisor uses of the engine, and nothing more: its
// log and clock, its consumer id, a random draw for the target registration's
// jitter, the relay client's sessions (each lane's read channel is built on
// them), one lane's read loop (the read mailbox's) and the stop of the
// engine's action and upload pools. Filled in connector/handlers/ over the
// engine; every call is thread-safe.

#include <memory>

#include "connector/engine/engine_service.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::relay {
class RelaySessions;
}

namespace varn::connector {

struct HTTPReadCloud;

class SupervisorEngine {
 public:
  virtual ~SupervisorEngine() = default;

  virtual EngineLogging& logging() = 0;
  // The consumer id of both scopes, every target and every claim; fixed for
  // the life of the engine.
  virtual support::Uuid httpConsumer() = 0;
  // A number drawn uniformly from [0, 1).
  virtual double random() = 0;
  virtual std::shared_ptr<relay::RelaySessions> relaySessions() = 0;
  // One lane's read loop; returns once it ended (the lane superseded, or the
  // task cancelled).
  virtual support::Task<void> runHTTPReads(HTTPReadCloud cloud) = 0;
  // Stops the action pool, then the upload pool, for good: their running
  // works are cancelled and no later start is accepted.
  virtual support::Task<void> stopActionPools() = 0;
};

}  // namespace varn::connector
