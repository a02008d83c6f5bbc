#pragma once
// The records the request handlers write about the sources they call
// (creation sources, history sources, the herdr pane server), and the timing
// of one source call. Used by every handler that calls a source.

#include <cstdint>
#include <exception>
#include <string>

#include "connector/model/ecosystem.h"
#include "support/date.h"
#include "support/uuid.h"

namespace varn::connector {
class EngineCore;
}

namespace varn::connector::requests {

// "no creation source registered for ecosystem <eco>; ruled response sent"
// (warning, "creationUnsupported", fields "eco" and "kind"). Sends nothing.
void writeNoCreationSource(EngineCore& core, Ecosystem eco, std::string_view kind, const support::Uuid& connID);

// "creation sourcing failed: <description>" (error, "creationError", fields
// "eco" and "kind").
void writeCreationError(EngineCore& core, Ecosystem eco, std::string_view kind, const support::Uuid& connID,
                        const std::exception_ptr& error);

}  // namespace varn::connector::requests
