#pragma once
// Push control: a paired device asks for the push metadata (its capability
// revision and this computer's push public key), registers or clears its
// push capability on the cloud road of the slot store, or reports whether
// its app is in the foreground. An engine service that fills the peer
// path's `IrohPushControl`, where a phone's device key is "iroh:" and its id.
//
// The authorization test is asked before anything happens, again before the
// store is read and again around the store's write (the store asks it under
// its own lock), so a device revoked mid-action is refused. Only committed
// visibility updates are logged; the capability never is. Never throws but
// for a cancellation.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "connector/engine/contracts/push_control.h"
#include "connector/engine/engine_service.h"
#include "pairing/push_control_wire.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

class PairingBook;
class PushDesk;

class PushControl final : public EngineService, public IrohPushControl {
 public:
  // The peer path's prefix of a device key, recognised by the push tap too.
  static constexpr std::string_view peerDevicePrefix = "iroh:";

  struct Needs {
    EngineLogging& log;
    EngineSessions& sessions;
    PushDesk& desk;
    std::shared_ptr<support::Clock> clock;
    // Revoked devices, when the engine has a pairing book.
    const PairingBook* book = nullptr;
  };
  explicit PushControl(Needs needs) : needs_(std::move(needs)) {}
  // The one maker, for `EngineParts::services` (after the pairing book's, whose
  // revocations it then reads).
  static ServiceMaker<PushControl> maker(ServiceSlot<PairingBook> book = {});

  // One request of the device named `device` (its key in push state).
  support::Task<pairing::PushControlWire::Reply> executePushControl(pairing::PushControlWire::Request request,
                                                                    std::string device,
                                                                    std::function<bool()> authorized);

  void setIrohPushHostID(std::string hostID) override;
  support::Task<void> revokeIrohPush(std::string device) override;
  support::Task<pairing::PushControlWire::Reply> executeIrohPushControl(pairing::PushControlWire::Request request,
                                                                        std::string peer,
                                                                        std::function<bool()> authorized) override;

 private:
  pairing::PushControlWire::Reply visibility(const pairing::PushControlWire::Request& request,
                                             const std::string& device);
  // Whether a store call failed (logged); a cancellation leaves.
  bool failed(const std::exception_ptr& failure, std::string_view where) const;

  Needs needs_;
};

}  // namespace varn::connector
