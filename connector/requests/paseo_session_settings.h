#pragma once
// The Paseo session settings a device reads and changes besides the plan
// modes: the thinking level of a thread (through the Paseo tunnel's thinking
// source) and its session model (through the Paseo creation registration's
// source), and the journaled answer of an earlier model switch. The HTTPS
// relay operations and the local peer interface answer with these.
//
// Every response is built while its predicate holds (`authorized`, the task
// not cancelled, Paseo switched on, the same bridge, tunnel or registration)
// and checked again afterwards: a change whose answer cannot be confirmed is
// `unknown`, a read that cannot be served `unavailable`. Never throw, log
// nothing.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "domain/paseo_service_tier_wire.h"
#include "domain/paseo_session_model_wire.h"
#include "domain/paseo_thinking_wire.h"
#include "support/task.h"

namespace varn::connector {

class BridgeRegistry;
class CreationBindings;
class EcosystemSwitches;
class EngineCore;
class MessageDeliveryJournal;

class PaseoSessionSettings {
 public:
  using Authorized = std::function<bool()>;

  // All are the engine's and outlive the settings and the checks they hand
  // out; `journal` is none without a delivery journal.
  PaseoSessionSettings(BridgeRegistry& bridges, CreationBindings& creation, EcosystemSwitches& switches,
                       std::shared_ptr<MessageDeliveryJournal> journal)
      : bridges_(bridges), creation_(creation), switches_(switches), journal_(std::move(journal)) {}

  // A read (no option) or a change of the thread's thinking level. A change
  // is refused (`rejected`) while the agent works or has a turn under way.
  support::Task<domain::PaseoThinkingWire::Response> paseoThinkingResponse(domain::PaseoThinkingWire::Request request,
                                                                           Authorized authorized) const;
  // A catalog read or an apply of the session model.
  support::Task<domain::PaseoSessionModelWire::Response> paseoSessionModelResponse(
      domain::PaseoSessionModelWire::Request request, Authorized authorized) const;
  // A read (no tier) or a change of the service tier, answered by the ready
  // Paseo registration's source as it stands; `unavailable` without one, or
  // while `authorized` fails or Paseo is off. The source is handed a check
  // that also fails once the registration is replaced or Paseo switched off.
  support::Task<domain::PaseoServiceTierWire::Response> paseoServiceTierResponse(
      domain::PaseoServiceTierWire::Request request, Authorized authorized) const;
  // The journaled answer of the apply with the request's id from `device`
  // (`journalKey(device)`); `unknown` when there is none that matches.
  support::Task<domain::PaseoSessionModelWire::Response> paseoSessionModelReceipt(
      domain::PaseoSessionModelWire::Request request, std::string device, Authorized authorized) const;

 private:
  BridgeRegistry& bridges_;
  CreationBindings& creation_;
  EcosystemSwitches& switches_;
  std::shared_ptr<MessageDeliveryJournal> journal_;
};

// The settings over the engine's bridges, creation bindings, switches and
// delivery journal.
PaseoSessionSettings paseoSessionSettings(EngineCore& core);

}  // namespace varn::connector
