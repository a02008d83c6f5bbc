#pragma once
// The record and the mapping that go with a missing or failing creation
// source (the engine's face hands out the source itself). Thread-safe.

#include <exception>
#include <memory>
#include <string_view>

#include "connector/model/ecosystem.h"
#include "domain/thread_creation_status.h"
#include "support/uuid.h"

namespace varn::connector {

class EngineLogging;

// The warning "creationUnsupported" in "relay.data": "no creation source
// registered for ecosystem <eco>; ruled response sent", corr the connID's
// text, fields "eco" and "kind". Sends nothing.
void writeNoCreationSource(const EngineLogging& engine, Ecosystem eco, std::string_view kind, const support::Uuid& connID);

// What a creation source's failed cancel answers: `ThreadCreationError`
// unsupported → unsupported; invalidSelection, branchSetupFailed, withheld →
// rejected; conflict, unverifiedCapability and every other error → unknown.
domain::HostCreationCancellationResult cancellationFailure(const std::exception_ptr& error);

}  // namespace varn::connector
