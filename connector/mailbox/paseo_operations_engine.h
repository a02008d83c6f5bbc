#pragma once
// What the HTTPS road's Paseo read works and journaled actions use of the
// engine, and nothing more: the engine's answers of the Paseo session
// settings, the Paseo bridge's conversation store and switch, the delivery
// journal, the clock, the bridges (for a turn interrupt) and the command
// counter. Filled in connector/handlers/ over the engine, which it holds
// weakly: once the engine is gone every answer is its family's fallback
// (`alive` false, no store, no journal, no bridge). Every call is
// thread-safe and takes the engine's locks for short sections only; the
// answers never throw.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "connector/model/ecosystem.h"
#include "domain/paseo_plan_mode_wire.h"
#include "domain/paseo_service_tier_wire.h"
#include "domain/paseo_session_model_wire.h"
#include "domain/paseo_thinking_wire.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::store {
class TolmStore;
}

namespace varn::connector {

class HostBridging;
class MessageDeliveryJournal;

class PaseoOperationsEngine {
 public:
  using Authorized = std::function<bool()>;
  virtual ~PaseoOperationsEngine() = default;

  // The engine still runs.
  virtual bool alive() = 0;

  // --- the Paseo session settings, as the engine answers them ---
  // A read or a change of the plan mode, admitted while the authorization
  // epoch read now is unchanged, hellos are taken, `device` is not revoked
  // and Paseo is on.
  virtual support::Task<domain::PaseoPlanModeWire::Response> planModeResponse(
      domain::PaseoPlanModeWire::Request request, std::string device, Authorized authorized) = 0;
  virtual support::Task<domain::PaseoThinkingWire::Response> thinkingResponse(
      domain::PaseoThinkingWire::Request request, Authorized authorized) = 0;
  virtual support::Task<domain::PaseoServiceTierWire::Response> serviceTierResponse(
      domain::PaseoServiceTierWire::Request request, Authorized authorized) = 0;
  virtual support::Task<domain::PaseoSessionModelWire::Response> sessionModelResponse(
      domain::PaseoSessionModelWire::Request request, Authorized authorized) = 0;
  virtual support::Task<domain::PaseoSessionModelWire::Response> sessionModelReceipt(
      domain::PaseoSessionModelWire::Request request, std::string device, Authorized authorized) = 0;

  // --- the Paseo workspace ---
  // The registered Paseo bridge's conversation store now (none without one).
  virtual std::shared_ptr<store::TolmStore> paseoStore() = 0;
  // The user has not switched Paseo off.
  virtual bool paseoEnabled() = 0;

  // --- the journaled actions ---
  virtual std::shared_ptr<MessageDeliveryJournal> journal() = 0;
  virtual support::Clock& clock() = 0;
  virtual std::shared_ptr<HostBridging> bridge(Ecosystem eco) = 0;
  // One more command handled (the engine's counters).
  virtual void countCommandHandled() = 0;
  // Writes an error caught and answered rather than passed on.
  virtual void logCaught(std::string_view where, const std::exception_ptr& error) = 0;
};

}  // namespace varn::connector
