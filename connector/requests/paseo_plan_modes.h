#pragma once
// Paseo plan and approval modes: reads a thread's offered modes, current and
// default mode, and carries out one change of mode, for the relay's plan-mode
// requests, the HTTPS relay operations and the local peer interface.
//
// A write must still be entitled at every step (`admitted` in its section
// under the state lock, `authorized` outside it, the same Paseo bridge, tunnel and mode
// source, a task not cancelled); it holds the engine's one mode-change slot
// from its claim to its release, and leaves its target mode recorded as
// unconfirmed for the thread until the bridge shows it. An accepted approval
// mode is awaited for at most 2 s. Never throws, logs nothing.

#include <functional>
#include <optional>
#include <string>

#include "domain/paseo_plan_mode_wire.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class BridgeRegistry;
class EngineLogging;
class EngineSessionSections;
class PairingBook;
class PaseoPlanWrites;
class SessionSection;

class PaseoPlanModes {
 public:
  // What the modes use of the engine; its own, outliving the modes.
  struct Faces {
    EngineSessionSections& sessions;
    const EngineLogging& log;  // its clock
    BridgeRegistry& bridges;
  };
  // Whether a write is entitled, asked in a section under the state lock: on
  // the session of `connID` (of `generation`) when one is named, else on no
  // session.
  struct Admitted {
    std::optional<support::Uuid> connID;
    std::optional<support::Uuid> generation;
    std::function<bool(SessionSection&)> holds;
  };
  using Authorized = std::function<bool()>;

  // `book`: the device authorizations the HTTPS road's writes are admitted
  // under; none where the caller admits them itself.
  PaseoPlanModes(Faces faces, PaseoPlanWrites& writes, PairingBook* book)
      : engine_(faces), writes_(writes), book_(book) {}

  // `approvalOnly`: the approval-mode menu (no plan modes offered, any offered
  // mode may be chosen) rather than the plan switch (on or off only).
  support::Task<domain::PaseoPlanModeWire::Response> paseoPlanModeResponse(domain::PaseoPlanModeWire::Request request,
                                                                           Admitted admitted, Authorized authorized,
                                                                           bool approvalOnly) const;

  // Entitled while the authorization epoch read now is unchanged, hellos are
  // accepted, `device` is not revoked and Paseo is not switched off. Throws
  // std::logic_error when the modes were made without the pairing book.
  support::Task<domain::PaseoPlanModeWire::Response> paseoPlanHTTPResponse(domain::PaseoPlanModeWire::Request request,
                                                                           std::string device, bool approvalOnly,
                                                                           Authorized authorized) const;

 private:
  Faces engine_;
  PaseoPlanWrites& writes_;
  PairingBook* book_;
};

}  // namespace varn::connector
