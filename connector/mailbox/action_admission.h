#pragma once
// HTTPS action admission: an action claimed from the relay's operation
// mailbox (a device request that changes something) is decoded, refused
// when it came in a class it does not qualify for, named by its action key
// and started in the engine's action pool. The pool task announces it
// (`accepted` at 0; the four journaled kinds first reserve their delivery
// journal entry), asks the reply dispatcher for its reply and publishes
// `data` and `completed` (or one `failed`) from `after` + 1, or from 1.
//
// The dispatcher answers commands itself (the command road: one run per
// journal key through the ecosystem's bridge, `executeCommandOverHTTP`),
// push control, and the organisation-state write; thread creation, the
// journaled interrupt and Paseo settings, and host setup go to the classes
// given at construction.
//
// Beyond a plain reading of the protocol:
//   - a resumed claim whose `after` leaves no room for the reply's two
//     sequence numbers (the relay numbers an operation's events 0 to 127) is
//     refused with one attempt at `failed(unavailable)` at `after` + 1,
//     instead of numbering past the range (and past 2^32 - 1);
//   - a message's key counts the bytes of the agent id
//     ("message:" eco ":" n ":" agent ":" message), so an agent id holding
//     ":" names no other message; a journal entry written under the old
//     uncounted key for the same payload is still found and answered;
//   - a command whose bridge throws stores a failure receipt ("expired" for
//     a message, "rejected" for a permission answer, both open to a new
//     claim), so repeats learn the outcome; an entry left open by a process
//     that stopped, or for longer than the journal's lease (10 minutes), is
//     closed with an "expired" receipt and never run again.
//
// Every call is safe from any task. Errors of the decoder and of a body
// that is no admissible action are thrown by `admitHTTPAction`; once an
// action runs, its failures become events.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connector/mailbox/host_setup_keys.h"
#include "connector/mailbox/operation_road.h"
#include "connector/model/device_request.h"
#include "domain/domain_command.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::connector {

class ActionEngine;
class MessageDeliveryJournal;

// Made with std::make_shared: a running action keeps its admission alive.
class HTTPActionAdmission final : public HTTPActionAdmitting,
                                  public std::enable_shared_from_this<HTTPActionAdmission> {
 public:
  // The beginning of a host-setup action key, which the host-setup
  // mutation's journal key shares. No other action key begins so.
  static constexpr std::string_view hostSetupKeyPrefix = connector::hostSetupKeyPrefix;
  // The largest reply published as data.
  static constexpr std::size_t largestReply = 20480;

  HTTPActionAdmission(std::shared_ptr<ActionEngine> engine, std::shared_ptr<HTTPCreationActions> creation,
                      std::shared_ptr<HTTPJournaledActions> journaled, std::shared_ptr<HTTPHostSetupMutating> hostSetup);

  support::Task<void> admitHTTPAction(OperationClaim claim, support::Bytes payload,
                                      std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                      OperationAuthorization authorized) override;

  // The reply bytes of one admitted action. Throws the cancellation error
  // when `authorized` is false or the task is cancelled, `invalidResponse`
  // for a kind that is no action or a refused organisation-state write, and
  // passes the errors of the branches on.
  support::Task<support::Bytes> httpActionReply(DataPlaneCodec::DeviceRequest request, support::Bytes payload,
                                                std::string key, OperationClaim claim,
                                                OperationAuthorization authorized);

  // A command once under the delivery journal (`key`: the action key), the
  // "commandReceipt" envelope it answers: stored, replayed, or pending.
  // Throws `invalidConfiguration` without a journal, and the journal's errors.
  support::Task<support::Bytes> executeCommandOverHTTP(Ecosystem eco, domain::DomainCommand command,
                                                       std::optional<std::string> openCodeAgent,
                                                       std::optional<std::string> expectedTurnID,
                                                       support::Bytes payload, std::string key, OperationClaim claim,
                                                       OperationAuthorization authorized);

  // The action key of `request` on `claim`; throws `invalidResponse` for a
  // request that is no action, or lacks the field its key needs.
  static std::string actionKey(const DataPlaneCodec::DeviceRequest& request, const OperationClaim& claim);
  // A message's key as it was written before the agent id was counted.
  static std::string uncountedMessageKey(Ecosystem eco, const domain::SendMessageCommand& message);
  // The code of a permission answer's failure: the store's error code,
  // "cancelled", or the error's type.
  static std::string httpPermissionFailure(const std::exception_ptr& error);

 private:
  support::Task<void> runAction(DataPlaneCodec::DeviceRequest request, support::Bytes payload, std::string key,
                                OperationClaim claim, std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                OperationAuthorization authorized);
  // The journal key of a command: the action key, or the uncounted one when
  // the journal holds this payload under it.
  support::Task<std::string> commandJournalKey(MessageDeliveryJournal& journal, const domain::DomainCommand& command,
                                               Ecosystem eco, std::string key, support::Bytes payload);
  support::Bytes setOrgState(const OrgStateEntry& entry, const OperationClaim& claim);

  std::shared_ptr<ActionEngine> engine_;
  std::shared_ptr<HTTPCreationActions> creation_;
  std::shared_ptr<HTTPJournaledActions> journaled_;
  std::shared_ptr<HTTPHostSetupMutating> hostSetup_;
};

}  // namespace varn::connector
