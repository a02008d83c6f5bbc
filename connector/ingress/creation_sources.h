#pragma once
// The creation source of an ecosystem as the request answers reach it, and
// the two records and mappings that go with a missing or failing source.
// Thread-safe; each takes the engine's state lock for one short section at
// most and never holds it across a call out.

#include <exception>
#include <memory>
#include <string_view>

#include "connector/model/ecosystem.h"
#include "domain/thread_creation_status.h"
#include "support/uuid.h"

namespace varn::connector {

class EngineCore;
class EngineLogging;
class CreationSourcing;

// The creation source bound to the ecosystem, or none.
std::shared_ptr<CreationSourcing> creationSource(EngineCore& core, Ecosystem eco);

// The warning "creationUnsupported" in "relay.data": "no creation source
// registered for ecosystem <eco>; ruled response sent", corr the connID's
// text, fields "eco" and "kind". Sends nothing.
void writeNoCreationSource(const EngineLogging& engine, Ecosystem eco, std::string_view kind, const support::Uuid& connID);

// What a creation source's failed cancel answers: `ThreadCreationError`
// unsupported → unsupported; invalidSelection, branchSetupFailed, withheld →
// rejected; conflict, unverifiedCapability and every other error → unknown.
domain::HostCreationCancellationResult cancellationFailure(const std::exception_ptr& error);

}  // namespace varn::connector
