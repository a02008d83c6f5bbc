#include "connector/mailbox/action_admission.h"

#include <limits>
#include <utility>
#include <variant>

#include "connector/mailbox/action_engine.h"
#include "connector/mailbox/http_action_tasks.h"
#include "connector/mailbox/http_git_operation_publisher.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/model/data_plane_codec.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "relay/relay_operation_wire.h"
#include "relay/relay_transport_error.h"
#include "support/enum_names.h"
#include "support/visit.h"

namespace varn::connector {

namespace {

namespace wire = pairing::BusinessOperationWire;
namespace request = DataPlaneCodec::request;
using observability::public_;

[[noreturn]] void notAnAction() { relay::raise(relay::RelayTransportError::invalidResponse); }

std::string ecoName(Ecosystem eco) { return std::string(support::rawValue(eco)); }

// Whether the action may use the relay's interactive class (before the
// uploaded test) and whether it is a control action.
struct ActionClass {
  bool interactive = false;
  bool control = false;
};

ActionClass classOf(const DataPlaneCodec::DeviceRequest& request) {
  return std::visit(
      support::Overloaded{
          [](const request::Command& command) {
            return std::visit(support::Overloaded{
                                  [](const domain::SendMessageCommand&) { return ActionClass{true, false}; },
                                  [](const domain::RespondToPermissionCommand&) { return ActionClass{true, true}; },
                                  [](const domain::InterruptCommand&) { return ActionClass{false, false}; }},
                              command.command);
          },
          [](const request::TurnInterrupt&) { return ActionClass{true, true}; },
          [](const request::PaseoPlanMode&) { return ActionClass{}; },
          [](const request::PaseoServiceTier&) { return ActionClass{}; },
          [](const request::PaseoSessionModel&) { return ActionClass{}; },
          [](const request::PaseoThinking&) { return ActionClass{}; },
          [](const request::ThreadCreate&) { return ActionClass{true, false}; },
          [](const request::ThreadCreationStatus&) { return ActionClass{true, false}; },
          [](const request::ThreadCreationConfiguration&) { return ActionClass{true, false}; },
          [](const request::ThreadLookup&) { return ActionClass{true, false}; },
          [](const request::ThreadCancel&) { return ActionClass{true, false}; },
          [](const request::ThreadCatalog&) { return ActionClass{}; },
          [](const request::HistoryPage&) { return ActionClass{}; },
          [](const request::TimelineHead&) { return ActionClass{}; },
          [](const request::PaneList&) { return ActionClass{}; },
          [](const request::PaneRead&) { return ActionClass{}; },
          [](const request::PaneSendText&) { return ActionClass{}; },
          [](const request::PushCapability&) { return ActionClass{}; },
          [](const request::PushControl&) { return ActionClass{}; },
          [](const request::AppStateChanged&) { return ActionClass{}; },
          [](const request::Provisioning&) { return ActionClass{}; },
          [](const request::AuthDecision&) { return ActionClass{}; },
          [](const request::AuthCredential&) { return ActionClass{}; },
          [](const request::HostSetupMutation&) { return ActionClass{}; },
          [](const request::OrgStateSet&) { return ActionClass{}; }},
      request);
}

bool isMessage(const DataPlaneCodec::DeviceRequest& request) {
  const auto* command = std::get_if<request::Command>(&request);
  return command && std::holds_alternative<domain::SendMessageCommand>(command->command);
}

std::string countedMessageKey(Ecosystem eco, const domain::SendMessageCommand& message) {
  return "message:" + ecoName(eco) + ":" + std::to_string(message.agentID.size()) + ":" + message.agentID + ":" +
         message.messageID;
}

}  // namespace

HTTPActionAdmission::HTTPActionAdmission(std::shared_ptr<ActionEngine> engine,
                                         std::shared_ptr<HTTPCreationActions> creation,
                                         std::shared_ptr<HTTPJournaledActions> journaled,
                                         std::shared_ptr<HTTPHostSetupMutating> hostSetup)
    : engine_(std::move(engine)),
      creation_(std::move(creation)),
      journaled_(std::move(journaled)),
      hostSetup_(std::move(hostSetup)) {}

std::string HTTPActionAdmission::uncountedMessageKey(Ecosystem eco, const domain::SendMessageCommand& message) {
  return "message:" + ecoName(eco) + ":" + message.agentID + ":" + message.messageID;
}

std::string HTTPActionAdmission::actionKey(const DataPlaneCodec::DeviceRequest& request, const OperationClaim& claim) {
  const std::string id = claim.id.text();
  return std::visit(
      support::Overloaded{
          [](const request::Command& command) -> std::string {
            return std::visit(
                support::Overloaded{
                    [&](const domain::SendMessageCommand& message) -> std::string {
                      return countedMessageKey(command.eco, message);
                    },
                    [&](const domain::RespondToPermissionCommand& answer) -> std::string {
                      return "permission:" + ecoName(command.eco) + ":" + answer.requestID;
                    },
                    [](const domain::InterruptCommand&) -> std::string { notAnAction(); }},
                command.command);
          },
          [](const request::TurnInterrupt& interrupt) -> std::string {
            return "interrupt:" + ecoName(interrupt.eco) + ":" + std::to_string(interrupt.agentID.size()) + ":" +
                   interrupt.agentID + ":" + interrupt.turnID;
          },
          [&](const request::PaseoPlanMode& plan) -> std::string {
            if (!plan.request.modeID) notAnAction();
            return "plan:" + claim.fingerprint + ":" + plan.request.requestID.text();
          },
          [](const request::PaseoServiceTier& tier) -> std::string {
            if (!tier.request.tier || !tier.request.agentID) notAnAction();
            return "service-tier:" + *tier.request.agentID;
          },
          [](const request::PaseoSessionModel& model) -> std::string {
            if (model.request.intent != domain::PaseoSessionModelWire::Intent::apply) notAnAction();
            return "session-settings:" + model.request.agentID;
          },
          [](const request::PaseoThinking& thinking) -> std::string {
            if (!thinking.request.optionID) notAnAction();
            return "session-settings:" + thinking.request.agentID;
          },
          [](const request::ThreadCreate& create) -> std::string {
            return ecoName(create.eco) + ":" + create.operationID;
          },
          [&](const request::ThreadCreationStatus&) -> std::string { return id; },
          [](const request::ThreadCreationConfiguration& configuration) -> std::string {
            return ecoName(configuration.request.eco) + ":" + configuration.request.operationID;
          },
          [&](const request::ThreadLookup&) -> std::string { return id; },
          [](const request::ThreadCancel& cancel) -> std::string {
            return ecoName(cancel.eco) + ":" + cancel.operationID;
          },
          [](const request::ThreadCatalog&) -> std::string { notAnAction(); },
          [](const request::HistoryPage&) -> std::string { notAnAction(); },
          [](const request::TimelineHead&) -> std::string { notAnAction(); },
          [](const request::PaneList&) -> std::string { notAnAction(); },
          [](const request::PaneRead&) -> std::string { notAnAction(); },
          [](const request::PaneSendText&) -> std::string { notAnAction(); },
          [](const request::PushCapability&) -> std::string { notAnAction(); },
          [&](const request::PushControl&) -> std::string { return "push:" + id; },
          [](const request::AppStateChanged&) -> std::string { notAnAction(); },
          [](const request::Provisioning&) -> std::string { notAnAction(); },
          [](const request::AuthDecision&) -> std::string { notAnAction(); },
          [](const request::AuthCredential&) -> std::string { notAnAction(); },
          [&](const request::HostSetupMutation& mutation) -> std::string {
            return std::string(hostSetupKeyPrefix) + claim.fingerprint + ":" + mutation.mutation.id.text();
          },
          [&](const request::OrgStateSet&) -> std::string { return "archive:" + id; }},
      request);
}

support::Task<void> HTTPActionAdmission::admitHTTPAction(OperationClaim claim, support::Bytes payload,
                                                         std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                                         OperationAuthorization authorized) {
  DataPlaneCodec::DeviceRequest request = DataPlaneCodec::decodeDeviceRequest(payload);
  const bool uploaded = claim.uploadParts.has_value();
  if (uploaded && !isMessage(request)) notAnAction();
  const ActionClass facts = classOf(request);
  const bool interactive = facts.interactive && !uploaded;
  const bool control = facts.control;
  EngineLogging& log = engine_->logging();
  if ((claim.interactive && !interactive) || (claim.control && !control)) {
    co_await rejectUnqualifiedInteractiveAction(claim, *publisher, authorized, log.clock());
    co_return;
  }
  std::string key = actionKey(request, claim);
  if (claim.cancelling || !authorized()) co_return;
  // The reply needs `after` + 1 and + 2: a claim without room for both
  // cannot be answered inside the sequence space (the relay numbers an
  // operation's events up to `operationMaximumSequence`).
  if (claim.after && *claim.after >= relay::operationMaximumSequence - 1) {
    // One attempt, as for admission's other refusals.
    if (std::optional<OperationEvent> refusal = admissionRefusal(claim, OperationFailure::unavailable)) {
      std::vector<OperationEvent> events{*refusal};
      (void)co_await publisher->publish(std::move(events));
    }
    co_return;
  }

  bool admitted = false;
  if (std::shared_ptr<HTTPActionTasks> pool = engine_->actionTasks()) {
    HTTPActionTasks::Work work = [self = shared_from_this(), request, payload, key, claim, publisher,
                                  authorized]() -> support::Task<void> {
      co_await self->runAction(request, payload, key, claim, publisher, authorized);
    };
    admitted = co_await pool->start(key, interactive, control, std::move(work));
  }
  if (control) {
    log.log(observability::LogLevel::info, "relay.data", "Relay control operation admission",
            "operationControlAdmission",
            {{"operation", public_(shortOperation(claim.id))}, {"admitted", public_(admitted ? "true" : "false")}});
  }
  if (!admitted && !claim.after) {
    std::vector<OperationEvent> busy{OperationEvent{claim.id, 0, wire::RejectedUpdate{wire::Failure::busy}}};
    (void)co_await publisher->publish(std::move(busy));
  }
}

support::Task<std::string> HTTPActionAdmission::commandJournalKey(MessageDeliveryJournal& journal,
                                                                  const domain::DomainCommand& command, Ecosystem eco,
                                                                  std::string key, support::Bytes payload) {
  const auto* message = std::get_if<domain::SendMessageCommand>(&command);
  if (!message) co_return key;
  std::string uncounted = uncountedMessageKey(eco, *message);
  if (uncounted == key) co_return key;
  // Entries written before the agent id was counted keep their key: the
  // same payload finds its entry there (another message aliasing that key
  // has another digest and is not led to it).
  const bool held = co_await journal.holds(uncounted, std::move(payload));
  co_return held ? uncounted : key;
}

support::Task<void> HTTPActionAdmission::runAction(DataPlaneCodec::DeviceRequest request, support::Bytes payload,
                                                   std::string key, OperationClaim claim,
                                                   std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                                   OperationAuthorization authorized) {
  support::Clock& clock = engine_->logging().clock();
  if (!claim.after) {
    // Kinds that reserve their entry before being announced; plan mode and
    // service tier get their journal entry later, as their reply runs.
    const auto none = [](const auto&) -> std::optional<std::string> { return std::nullopt; };
    std::optional<std::string> journalKey = std::visit(
        support::Overloaded{
            [&](const request::Command&) -> std::optional<std::string> { return key; },
            [&](const request::TurnInterrupt&) -> std::optional<std::string> { return "stop:" + claim.id.text(); },
            [&](const request::PaseoPlanMode& plan) { return none(plan); },
            [&](const request::PaseoServiceTier& tier) { return none(tier); },
            [&](const request::PaseoSessionModel& model) -> std::optional<std::string> {
              return model.request.journalKey(claim.fingerprint);
            },
            [&](const request::PaseoThinking& thinking) -> std::optional<std::string> {
              return "paseo-thinking:" + claim.fingerprint + ":" + thinking.request.id.text();
            },
            [&](const request::ThreadCreate& other) { return none(other); },
            [&](const request::ThreadCreationStatus& other) { return none(other); },
            [&](const request::ThreadCreationConfiguration& other) { return none(other); },
            [&](const request::ThreadLookup& other) { return none(other); },
            [&](const request::ThreadCancel& other) { return none(other); },
            [&](const request::ThreadCatalog& other) { return none(other); },
            [&](const request::HistoryPage& other) { return none(other); },
            [&](const request::TimelineHead& other) { return none(other); },
            [&](const request::PaneList& other) { return none(other); },
            [&](const request::PaneRead& other) { return none(other); },
            [&](const request::PaneSendText& other) { return none(other); },
            [&](const request::PushCapability& other) { return none(other); },
            [&](const request::PushControl& other) { return none(other); },
            [&](const request::AppStateChanged& other) { return none(other); },
            [&](const request::Provisioning& other) { return none(other); },
            [&](const request::AuthDecision& other) { return none(other); },
            [&](const request::AuthCredential& other) { return none(other); },
            [&](const request::HostSetupMutation& other) { return none(other); },
            [&](const request::OrgStateSet& other) { return none(other); }},
        request);
    if (journalKey) {
      bool prepared = false;
      if (std::shared_ptr<MessageDeliveryJournal> journal = engine_->deliveryJournal()) {
        try {
          if (const auto* command = std::get_if<request::Command>(&request)) {
            journalKey = co_await commandJournalKey(*journal, command->command, command->eco, *journalKey, payload);
          }
          co_await journal->prepare(*journalKey, claim.id, payload);
          prepared = true;
        } catch (...) {
          if (support::isCancellation(std::current_exception())) throw;
          engine_->logging().logCaught("HTTP action journal prepare", std::current_exception());
        }
      }
      if (!prepared) {
        std::vector<OperationEvent> refusal{
            OperationEvent{claim.id, 0, wire::RejectedUpdate{wire::Failure::unavailable}}};
        co_await publishHTTPAction(std::move(refusal), *publisher, authorized, clock);
        co_return;
      }
    }
    std::vector<OperationEvent> accepted{OperationEvent{claim.id, 0, wire::AcceptedUpdate{}}};
    const bool announced = co_await publishHTTPAction(std::move(accepted), *publisher, authorized, clock);
    if (!announced) co_return;
  }
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled || !authorized()) co_return;
  // Admission refused every `after` without room for two more numbers.
  const std::uint32_t base = claim.after ? *claim.after + 1 : 1;

  std::optional<support::Bytes> reply;
  try {
    reply = co_await httpActionReply(request, payload, key, claim, authorized);
  } catch (...) {
    // The device learns of it as `failed(unavailable)`; a cancellation ends
    // the task at the publication below.
  }
  std::vector<OperationEvent> events;
  if (!reply) {
    events.push_back(OperationEvent{claim.id, base, wire::FailedUpdate{wire::Failure::unavailable}});
  } else if (reply->size() > largestReply) {
    events.push_back(OperationEvent{claim.id, base, wire::FailedUpdate{wire::Failure::resultTooLarge}});
  } else {
    const auto byteCount = static_cast<std::int64_t>(reply->size());
    events.push_back(OperationEvent{claim.id, base, wire::DataUpdate{std::move(*reply)}});
    events.push_back(OperationEvent{claim.id, base + 1, wire::CompletedUpdate{byteCount}});
  }
  (void)co_await publishHTTPAction(std::move(events), *publisher, authorized, clock);
}

}  // namespace varn::connector
