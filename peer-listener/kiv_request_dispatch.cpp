// The dispatcher of unary requests: bound, decode, authorise by the phone's
// grant, call the listener's closure, wrap the answer.

#include "peer-listener/kiv_pairing_session.h"
#include "peer-listener/kiv_session_state.h"
#include "peer-protocol/message_json_impl.h"
#include "support/visit.h"

namespace varn::peer_listener {

using peer_bindings::IrohServerReply;
using session_detail::refuse;
using namespace peer_protocol;

namespace {

// The diagnostics of the five requests that report their steps:
// "<prefix>RequestReceived", "<prefix>RequestAuthorized",
// "<prefix>ResponsePrepared", "<prefix>RequestFailed".
struct Steps {
  std::optional<session_detail::Report> report;
  std::string prefix;

  void operator()(const char* step, std::optional<std::string> code = std::nullopt) const {
    if (report) (*report)(prefix + step, std::move(code));
  }
};

Steps stepsOf(const KivRequest& request, const KivPairingSession::Shared& shared, support::Instant start) {
  Steps steps;
  const auto with = [&](const std::optional<support::Uuid>& attemptID, const char* stage, const char* prefix) {
    if (attemptID) steps.report.emplace(session_detail::Report{shared, *attemptID, stage, start});
    steps.prefix = prefix;
  };
  std::visit(support::Overloaded{
                 [&](const ProjectCatalogRequest& r) { with(r.attemptID, "projects", "project"); },
                 [&](const TimelineHistoryRequest& r) { with(r.attemptID, "timelineHistory", "history"); },
                 [&](const ApprovalResponseRPC& r) { with(r.attemptID, "approval", "approval"); },
                 [&](const QuestionResponseRPC& r) { with(r.operationID, "question", "question"); },
                 [&](const TurnInterruptRPC& r) { with(r.operationID, "interrupt", "stop"); },
                 [](const auto&) {}},
             request);
  return steps;
}

}  // namespace

Task<IrohServerReply> KivPairingSession::handle(std::string authenticatedTolm, Bytes input,
                                                std::shared_ptr<const KivListenerServices> services,
                                                bool uploadsEnabled) const {
  auto shared = shared_;
  if (input.size() > kMaximumRequestBytes) refuse("a request body over 8,192 bytes");
  const KivRequest request = decodeKivRequest(input);
  const support::Instant start = shared->clock->monotonicNow();
  const std::string tolm = authenticatedTolm;

  const Steps steps = stepsOf(request, *shared, start);
  steps("RequestReceived");

  // Runs one row: its checks, the grant, the closure; reports a failure once.
  std::exception_ptr failure;
  IrohServerReply reply;
  // Whether the answer is given under the phone's grant: the peer server
  // then keeps the connection's slot for a paired phone.
  bool underGrant = false;
  try {
    const auto lookup = [&]() -> Task<std::string> {
      const std::optional<std::string> found = co_await grant(tolm);
      if (!found) refuse("the phone holds no grant");
      underGrant = true;
      co_return *found;
    };
    const auto business = [&]() -> Task<void> { co_await session_detail::awaitBusiness(*services, *shared->clock); };
    if (const auto* confirm = std::get_if<kiv_request::Confirm>(&request)) {
      reply.bytes = co_await confirmPairing(tolm, confirm->claim, confirm->credential);
    } else if (const auto* status = std::get_if<kiv_request::Status>(&request)) {
      reply.bytes = co_await pairingStatus(tolm, status->claim);
    } else if (const auto* link = std::get_if<LinkCheckRequest>(&request)) {
      reply.bytes = co_await checkLink(*link, tolm, uploadsEnabled, services->turnArchiveEnabled);
      reply.attemptID = link->attemptID;
      underGrant = true;  // a link check answers only a phone that holds a grant
    } else if (const auto* projects = std::get_if<ProjectCatalogRequest>(&request)) {
      co_await lookup();
      steps("RequestAuthorized");
      co_await business();
      reply.bytes = co_await services->catalog(*projects);
      reply.attemptID = projects->attemptID;
    } else if (const auto* selector = std::get_if<CreationSelectorRequest>(&request)) {
      co_await lookup();
      co_await business();
      reply.bytes = co_await services->creationSelector(*selector);
    } else if (const auto* history = std::get_if<TimelineHistoryRequest>(&request)) {
      co_await lookup();
      steps("RequestAuthorized");
      co_await business();
      reply.bytes = co_await services->timelineHistory(*history);
      reply.attemptID = history->attemptID;
    } else if (const auto* tier = std::get_if<kiv_request::ServiceTier>(&request)) {
      std::string granted = co_await lookup();
      co_await business();
      reply.bytes = co_await services->serviceTier(tier->payload, tolm, std::move(granted));
    } else if (const auto* push = std::get_if<kiv_request::PushControl>(&request)) {
      std::string granted = co_await lookup();
      co_await business();
      reply.bytes = co_await services->pushControl(push->payload, tolm, std::move(granted));
    } else if (const auto* fork = std::get_if<TimelineForkRequest>(&request)) {
      if (!fork->isValid()) refuse("the fork request is not valid");
      const std::string granted = co_await lookup();
      co_await business();
      const TimelineForkResponse response = co_await services->timelineFork(*fork);
      co_await support::checkCancellation();
      if (!response.matches(*fork)) refuse("the fork response does not answer the request");
      co_await session_detail::requireSameGrant(*this, tolm, granted);
      reply.bytes = encodeMessageBytes(response, Slashes::unescaped);
      reply.attemptID = fork->attemptID;
    } else if (const auto* options = std::get_if<ComposerOptionsRPC>(&request)) {
      co_await lookup();
      co_await business();
      reply.bytes = co_await services->composerOptions(*options, tolm);
    } else if (const auto* creation = std::get_if<SessionCreationRPC>(&request)) {
      if (!creation->isValid()) refuse("the session creation request is not valid");
      co_await lookup();
      co_await business();
      reply.bytes = co_await services->sessionCreation(*creation, tolm);
    } else if (const auto* message = std::get_if<MessageSendRPC>(&request)) {
      if (message->body.size() > MessageSendRPC::inlineTextBytes) refuse("a plain message over 4,096 bytes");
      const std::string granted = co_await lookup();
      if (!message->text()) refuse("the message is not valid");
      std::vector<history_images::IrohUploadedImage> pictures;
      if (message->images && !message->images->empty()) {
        if (!uploadsEnabled) refuse("pictures while uploads are off");
        history_images::IrohImageStaging::Scope scope{tolm, granted, message->agentID, message->messageID};
        std::vector<UploadedImageReference> references = *message->images;
        pictures = co_await shared->images->images(std::move(references), std::move(scope));
      }
      // The gate may hold the message up to its limit: the second lookup
      // comes after it, so a revocation meanwhile stops the message.
      co_await business();
      co_await session_detail::requireSameGrant(*this, tolm, granted);
      co_await support::checkCancellation();
      reply.bytes = co_await services->sendMessage(*message, tolm, std::move(pictures));
    } else if (const auto* project = std::get_if<ProjectCreationRequest>(&request)) {
      std::string granted = co_await lookup();
      co_await business();
      reply.bytes = co_await services->createProject(*project, tolm, std::move(granted));
      reply.attemptID = project->attemptID;
    } else if (const auto* approval = std::get_if<ApprovalResponseRPC>(&request)) {
      if (!approval->isValid()) refuse("the approval answer is not valid");
      co_await lookup();
      steps("RequestAuthorized");
      co_await business();
      reply.bytes = co_await services->respondToApproval(*approval);
    } else if (const auto* question = std::get_if<QuestionResponseRPC>(&request)) {
      if (!question->isValid()) refuse("the question answer is not valid");
      co_await lookup();
      steps("RequestAuthorized");
      co_await business();
      reply.bytes = co_await services->respondToQuestion(*question, tolm);
    } else if (const auto* recovery = std::get_if<QuestionRecoveryRPC>(&request)) {
      if (!recovery->isValid()) refuse("the question recovery is not valid");
      co_await lookup();
      co_await business();
      reply.bytes = co_await services->recoverQuestion(*recovery, tolm);
    } else if (const auto* stop = std::get_if<TurnInterruptRPC>(&request)) {
      if (!stop->isValid()) refuse("the stop request is not valid");
      co_await lookup();
      steps("RequestAuthorized");
      co_await business();
      reply.bytes = co_await services->interrupt(*stop, tolm);
    } else {
      // The last case; a new case of KivRequest must get its own row above.
      static_assert(std::variant_size_v<KivRequest> == 18);
      (void)std::get<HomeConversationsRequest>(request);
      co_await lookup();
      co_await business();
      reply.bytes = co_await services->homeConversations();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    steps("RequestFailed", HostAttemptDiagnostic::failureCode(failure, cancelled));
    std::rethrow_exception(failure);
  }
  steps("ResponsePrepared");
  reply.granted = underGrant;
  co_return reply;
}

}  // namespace varn::peer_listener
