#pragma once
// What the HTTPS thread-creation actions use of the engine, and nothing more:
// the creation source registered for an ecosystem and the creation execution
// fence. Filled in connector/handlers/ over the engine; thread-safe, each
// call takes the engine's locks for a short section only.

#include <memory>

#include "connector/model/ecosystem.h"

namespace varn::connector {

class CreationExecutionFence;
class CreationSourcing;

class CreationActionEngine {
 public:
  virtual ~CreationActionEngine() = default;
  // The source the application registered for `eco`, or none.
  virtual std::shared_ptr<CreationSourcing> creationSource(Ecosystem eco) = 0;
  // The fence beside the control socket, or none (an engine without one).
  virtual std::shared_ptr<CreationExecutionFence> creationFence() = 0;
};

}  // namespace varn::connector
