#pragma once
// The push tap: every bridge change passes it before it is relayed to the
// sessions. Turn, attention, permission and agent changes become push events
// for the host's push slot (when a dispatcher, a usable slot and an extractor
// exist), each handed to the dispatcher on a task of its own, with a preview
// of a completed turn when the slot shows details and the owner device's app
// state. A missing prerequisite is recorded once until the tap passes again.
//
// The transports' uplink passes every change here, on the engine's floor:
// the tap reads the engine's push desk itself and asks the pairing whether
// the slot's owner was revoked through the one face it is given; a slot
// whose owner cannot be checked is not used.
//
// Never throws and never waits for a dispatch. The capability never reaches a
// log.

#include <string>

#include "connector/model/ecosystem.h"
#include "domain/tolm_change.h"
#include "support/task.h"

namespace varn::connector {

class EngineCore;
class DeviceRevocations;

class PushTap {
 public:
  // `revocations` may be null (an engine built without the pairing book).
  PushTap(EngineCore& core, const DeviceRevocations* revocations) : core_(core), revocations_(revocations) {}

  support::Task<void> pushTap(domain::TolmChange change, Ecosystem eco) const;

  // "pushTapMissing" (info) with "eco" and "reason", at most once until a
  // change passes every prerequisite.
  void logPushTapMissingOnce(Ecosystem eco, const std::string& reason) const;

 private:
  EngineCore& core_;
  const DeviceRevocations* revocations_;
};

}  // namespace varn::connector
