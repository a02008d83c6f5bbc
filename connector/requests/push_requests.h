#pragma once
// Push capability requests: a device registers or clears the host's one push
// slot ("pushCapability", acknowledged by a bare "pushCapabilityAck" with the
// version the store accepted), after which the push event extractor is
// rebuilt from the slot, so its suppression memory starts empty again.
//
// A missing store or a refused registration gets no reply, only records. The
// capability text never reaches a log, an event or a reply. Never throws.

#include <memory>
#include <utility>

#include "support/clock.h"

#include "connector/ingress/request_context.h"
#include "connector/model/device_request.h"
#include "support/task.h"

namespace varn::connector {

class DeviceReplies;
class EngineLogging;
class PushCapabilityStoring;
class PushDesk;

// Replaces the desk's extractor with a fresh one built from the store's
// current slot ("show" or "hide"), or with none when there is no slot, it
// cannot be read or its privacy is another word. Only a cancellation leaves.
support::Task<void> refreshPushExtractor(PushDesk& desk, std::shared_ptr<support::Clock> clock,
                                         std::shared_ptr<PushCapabilityStoring> store);

class PushRequests {
 public:
  // All four are the engine's and outlive the requests.
  PushRequests(EngineLogging& log, DeviceReplies& replies, PushDesk& desk, std::shared_ptr<support::Clock> clock)
      : log_(log), replies_(replies), desk_(desk), clock_(std::move(clock)) {}

  support::Task<void> handlePushCapability(RequestContext context,
                                           DataPlaneCodec::request::PushCapability request) const;

  // Replaces the engine's extractor with a fresh one built from the store's
  // current slot ("show" or "hide"), or with none when there is no slot or its
  // privacy is another word. Also called after other changes of the slot.
  support::Task<void> refreshPushExtractor(std::shared_ptr<PushCapabilityStoring> store) const;

 private:
  EngineLogging& log_;
  DeviceReplies& replies_;
  PushDesk& desk_;
  std::shared_ptr<support::Clock> clock_;
};

}  // namespace varn::connector
