#pragma once
// Command requests: a device sends a message to an agent, answers a
// permission request or interrupts a turn. The handler lets the ecosystem's
// bridge run the command and answers with one "commandReceipt" (the host's
// receipt, or one of its own when the bridge fails) through the service
// delivery.
//
// Every command runs at most once per device and journal key (`journalKey`):
// with the engine's delivery journal, a repeat of a command that already ran
// (a frame replayed after the ingress nonce window, a device retrying after a
// lost reply) is answered with the stored reply and never reaches the bridge;
// a repeat while the first is still running, or with other content under the
// same key, gets a "pending" receipt. A send whose bridge failed is answered
// "expired" (the state the store gives a message that never went out); a
// failed or rejected message or permission answer may be sent again. An
// interrupt has no id of its own, so its key is the box it came in: a replay
// of that box is always answered from the journal, an interrupt sent again
// (in a new box) runs again.
//
// Never throws. A cancellation of the request's task (its deadline passed
// and the scheduler stopped it) ends the handler without a reply; a journal
// entry it opened stays open until the journal's lease lets a repeat take it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "connector/ingress/request_context.h"
#include "connector/model/device_request.h"
#include "domain/domain_command.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/task.h"

namespace varn::connector {

class BridgeRegistry;
class DeviceReplies;
class EngineLogging;
class EngineSessions;
class MessageDeliveryJournal;

class CommandRequests {
 public:
  // What the requests use of the engine: all of it the engine's, outliving
  // the requests.
  struct Faces {
    EngineLogging& log;
    DeviceReplies& replies;
    EngineSessions& sessions;
    BridgeRegistry& bridges;
    std::shared_ptr<MessageDeliveryJournal> journal;  // none without a delivery journal
  };

  explicit CommandRequests(Faces faces) : faces_(std::move(faces)) {}

  support::Task<void> handleCommandRequest(RequestContext context, DataPlaneCodec::request::Command request) const;

  // The journal key of a message from one device: "message:relay-" and the
  // hex SHA-256 of device, ":" and message id.
  static std::string messageKey(std::string_view deviceID, std::string_view messageID);
  // The journal key of a device's command: a message by its id (none without
  // one), a permission answer by its request and action ("permission:relay-"),
  // an interrupt by its agent and the nonce of its box ("interrupt:relay-";
  // none without a nonce). The ids are hidden behind a SHA-256 as in
  // `messageKey`.
  static std::optional<std::string> journalKey(std::string_view deviceID, const domain::DomainCommand& command,
                                               support::ByteView boxNonce);
  // The receipt a command whose bridge failed is answered and stored with,
  // at `now`: "expired" for a message (it never went out, as the store
  // records such a message), "rejected" for the others. Both may run again.
  static support::Bytes failureReceipt(const domain::DomainCommand& command, Ecosystem eco, support::Date now);

 private:
  Faces faces_;
};

}  // namespace varn::connector
