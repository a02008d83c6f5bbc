// The dispatcher of unary requests: bound, decode, authorise by the phone's
// grant, call the request's handler with the engine, wrap the answer.

#include "peer-listener/kiv_pairing_session.h"
#include "peer-listener/kiv_session_state.h"
#include "peer-protocol/message_json_impl.h"
#include "support/visit.h"
#include "support/visit_every.h"

namespace varn::peer_listener {

using peer_bindings::IrohServerReply;
using session_detail::refuse;
using session_detail::Steps;
using session_detail::UnaryRows;
using namespace peer_protocol;

namespace {

// Builds the step reporter for one request. Only the five kinds named below get a prefix, and only
// those that carry an id get a report; question and interrupt use their operation id for it. A
// project read without an attempt id therefore has the prefix "project" and an empty report, and a
// kind that is not listed keeps a default Steps.
Steps stepsOf(const KivRequest& request, const KivPairingSession::Shared& shared, support::Instant start) {
  Steps steps;
  const auto with = [&](const std::optional<support::Uuid>& attemptID, const char* stage, const char* prefix) {
    if (attemptID) steps.report.emplace(session_detail::Report{shared, *attemptID, stage, start});
    steps.prefix = prefix;
  };
  // A lambda that names its type beats the generic one in overload resolution, so a new request
  // kind compiles without a stage until it is added here.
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

// The body is bounded and decoded before the try block, so an oversized or undecodable body raises
// straight to the caller without a RequestFailed step. After RequestReceived, a failing row gives
// RequestFailed and then the original exception, and a successful one gives ResponsePrepared and
// then the reply.
Task<IrohServerReply> KivPairingSession::handle(std::string authenticatedTolm, Bytes input,
                                                std::shared_ptr<const KivHandlerContext> handlers,
                                                bool uploadsEnabled) const {
  auto shared = shared_;
  // Checked before parsing, so the parser never sees a larger body; one of exactly the limit
  // passes.
  if (input.size() > kMaximumRequestBytes) refuse("a request body over 8,192 bytes");
  const KivRequest request = decodeKivRequest(input);
  const support::Instant start = shared->clock->monotonicNow();
  const std::string tolm = authenticatedTolm;

  const Steps steps = stepsOf(request, *shared, start);
  steps("RequestReceived");

  // Runs one row: its checks, the grant, the handler; reports a failure once.
  std::exception_ptr failure;
  IrohServerReply reply;
  // Whether the answer is given under the phone's grant: the peer server
  // then keeps the connection's slot for a paired phone.
  bool underGrant = false;
  try {
    // The rows write the answer into reply and underGrant by reference, so both locals have to
    // outlive the await below.
    const UnaryRows rows{*this, *shared, handlers, tolm, uploadsEnabled, steps, reply, underGrant};
    co_await support::visitEvery(rows, request);
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, and the failure code needs the awaited
    // cancellation state, so the error is kept and dealt with after the block.
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    steps("RequestFailed", HostAttemptDiagnostic::failureCode(failure, cancelled));
    std::rethrow_exception(failure);
  }
  steps("ResponsePrepared");
  // Copied only after success; a row that fails after its lookup set underGrant ends in the
  // rethrow above and gives no reply.
  reply.granted = underGrant;
  co_return reply;
}

// Raises when the phone holds no grant; otherwise marks the reply as given under a grant and
// returns the grant text. Some rows ignore the text, others hand it to a handler or compare it
// again before acting.
Task<std::string> UnaryRows::lookup() const {
  const std::optional<std::string> found = co_await session.grant(tolm);
  if (!found) refuse("the phone holds no grant");
  underGrant = true;
  co_return *found;
}

// Rows await this after lookup, so a phone without a grant is refused before it can wait on the
// engine.
Task<SharedPeerEngine> UnaryRows::business() const { co_return co_await session_detail::awaitBusiness(*handlers); }

// The two pairing rows make no lookup, because the phone may not hold a grant yet. underGrant
// stays false, so the reply is not marked granted even when the confirmation succeeds.
Task<void> UnaryRows::operator()(const kiv_request::Confirm& confirm) const {
  reply.bytes = co_await session.confirmPairing(tolm, confirm.claim, confirm.credential);
}

Task<void> UnaryRows::operator()(const kiv_request::Status& status) const {
  reply.bytes = co_await session.pairingStatus(tolm, status.claim);
}

Task<void> UnaryRows::operator()(const LinkCheckRequest& link) const {
  reply.bytes = co_await session.checkLink(link, tolm, uploadsEnabled, handlers->turnArchive != nullptr);
  reply.attemptID = link.attemptID;
  underGrant = true;  // a link check answers only a phone that holds a grant
}

Task<void> UnaryRows::operator()(const ProjectCatalogRequest& projects) const {
  co_await lookup();
  steps("RequestAuthorized");
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::projectCatalog(handlers, engine, projects);
  reply.attemptID = projects.attemptID;
}

Task<void> UnaryRows::operator()(const CreationSelectorRequest& selector) const {
  co_await lookup();
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::creationSelector(engine, selector);
}

Task<void> UnaryRows::operator()(const TimelineHistoryRequest& history) const {
  co_await lookup();
  steps("RequestAuthorized");
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::timelineHistory(handlers, engine, history);
  reply.attemptID = history.attemptID;
}

// The grant text travels with the phone's id so the handler can build a check that compares it
// with the stored approval at the time of use. The push control and project creation rows do the
// same.
Task<void> UnaryRows::operator()(const kiv_request::ServiceTier& tier) const {
  std::string granted = co_await lookup();
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::serviceTier(handlers, engine, tier.payload, tolm, std::move(granted));
}

Task<void> UnaryRows::operator()(const kiv_request::PushControl& push) const {
  std::string granted = co_await lookup();
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::pushControl(handlers, engine, push.payload, tolm, std::move(granted));
}

// The grant is read twice, once to let the request in and once after the handler, so a fork text
// read while the grant was withdrawn or replaced is not handed out. The response must also match
// the request before it is encoded.
Task<void> UnaryRows::operator()(const TimelineForkRequest& fork) const {
  if (!fork.isValid()) refuse("the fork request is not valid");
  const std::string granted = co_await lookup();
  const SharedPeerEngine engine = co_await business();
  const TimelineForkResponse response = co_await kiv_handlers::timelineFork(handlers, engine, fork);
  co_await support::checkCancellation();
  if (!response.matches(fork)) refuse("the fork response does not answer the request");
  co_await session_detail::requireSameGrant(session, tolm, granted);
  reply.bytes = encodeMessageBytes(response, Slashes::unescaped);
  reply.attemptID = fork.attemptID;
}

Task<void> UnaryRows::operator()(const ComposerOptionsRPC& options) const {
  co_await lookup();
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::composerOptions(handlers, engine, options, tolm);
}

Task<void> UnaryRows::operator()(const SessionCreationRPC& creation) const {
  if (!creation.isValid()) refuse("the session creation request is not valid");
  co_await lookup();
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::sessionCreation(handlers, engine, creation, tolm);
}

// Size, grant and message rules are checked first, then pictures are collected, then the engine is
// awaited, and the message is sent last. The refusals in this row come before the handler, so a
// message refused here is neither archived nor sent.
Task<void> UnaryRows::operator()(const MessageSendRPC& message) const {
  if (message.body.size() > MessageSendRPC::inlineTextBytes) refuse("a plain message over 4,096 bytes");
  const std::string granted = co_await lookup();
  if (!message.text()) refuse("the message is not valid");
  std::vector<history_images::IrohUploadedImage> pictures;
  // An empty list counts as no pictures, so such a message passes while uploads are off.
  if (message.images && !message.images->empty()) {
    if (!uploadsEnabled) refuse("pictures while uploads are off");
    history_images::IrohImageStaging::Scope scope{tolm, granted, message.agentID, message.messageID};
    std::vector<UploadedImageReference> references = *message.images;
    pictures = co_await shared.images->images(std::move(references), std::move(scope));
  }
  // The gate may hold the message up to its limit: the second lookup
  // comes after it, so a revocation meanwhile stops the message.
  const SharedPeerEngine engine = co_await business();
  co_await session_detail::requireSameGrant(session, tolm, granted);
  co_await support::checkCancellation();
  reply.bytes = co_await kiv_handlers::sendMessage(handlers, engine, message, tolm, std::move(pictures));
}

Task<void> UnaryRows::operator()(const ProjectCreationRequest& project) const {
  std::string granted = co_await lookup();
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::createProject(handlers, engine, project, tolm, std::move(granted));
  reply.attemptID = project.attemptID;
}

// The answer's own rules are checked before the grant, so a malformed one is refused without a
// lookup. The question, recovery, stop and session creation rows keep the same order.
Task<void> UnaryRows::operator()(const ApprovalResponseRPC& approval) const {
  if (!approval.isValid()) refuse("the approval answer is not valid");
  co_await lookup();
  steps("RequestAuthorized");
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::respondToApproval(handlers, engine, approval);
}

Task<void> UnaryRows::operator()(const QuestionResponseRPC& question) const {
  if (!question.isValid()) refuse("the question answer is not valid");
  co_await lookup();
  steps("RequestAuthorized");
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::respondToQuestion(handlers, engine, question, tolm);
}

Task<void> UnaryRows::operator()(const QuestionRecoveryRPC& recovery) const {
  if (!recovery.isValid()) refuse("the question recovery is not valid");
  co_await lookup();
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::recoverQuestion(handlers, engine, recovery, tolm);
}

Task<void> UnaryRows::operator()(const TurnInterruptRPC& stop) const {
  if (!stop.isValid()) refuse("the stop request is not valid");
  co_await lookup();
  steps("RequestAuthorized");
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::interrupt(handlers, engine, stop, tolm);
}

Task<void> UnaryRows::operator()(const HomeConversationsRequest&) const {
  co_await lookup();
  const SharedPeerEngine engine = co_await business();
  reply.bytes = co_await kiv_handlers::homeConversations(engine);
}

}  // namespace varn::peer_listener
