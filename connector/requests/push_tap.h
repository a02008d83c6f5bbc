#pragma once
// The push tap: every bridge change passes it before it is relayed to the
// sessions. Turn, attention, permission and agent changes become push events
// for the host's push slot (when a dispatcher, a usable slot and an extractor
// exist), each handed to the dispatcher on a task of its own, with a preview
// of a completed turn when the slot shows details and the owner device's app
// state. A missing prerequisite is recorded once until the tap passes again.
//
// Never throws and never waits for a dispatch. The capability never reaches a
// log.

#include <string>

#include "connector/model/ecosystem.h"
#include "domain/tolm_change.h"
#include "support/task.h"

namespace varn::connector {

class EngineCore;
class PairingBook;

class PushTap {
 public:
  PushTap(EngineCore& core, PairingBook& book) : core_(core), book_(book) {}

  support::Task<void> pushTap(domain::TolmChange change, Ecosystem eco) const;

  // "pushTapMissing" (info) with "eco" and "reason", at most once until a
  // change passes every prerequisite.
  void logPushTapMissingOnce(Ecosystem eco, const std::string& reason) const;

 private:
  EngineCore& core_;
  PairingBook& book_;
};

}  // namespace varn::connector
