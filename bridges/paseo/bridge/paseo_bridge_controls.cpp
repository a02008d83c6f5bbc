// The Paseo session controls that read and change an agent through raw
// session requests: the fork context up to a position, the Dodiv thread,
// Dodiv plan mode (read, guarded switch, plan exit) and thinking levels (the
// catalogue, the plain switch and the guarded exchange). Every change is
// confirmed by reading the agent again; an authorisation check handed in is
// asked again before each step that changes or reports a change.

#include <boost/asio/this_coro.hpp>
#include <cmath>

#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "support/json_library.h"
#include "support/uuid.h"

namespace varn::paseo {

using domain::ApprovalApplyOutcome;
using support::Json;
using support::Task;
namespace Thinking = domain::PaseoThinkingWire;
using PlanExit = domain::PaseoPlanExit::Outcome;

namespace {

// Bounds the whole fork-context exchange. forkContext adds it to the monotonic clock, so the
// deadline is fixed before the request goes out.
constexpr auto kForkContextBudget = std::chrono::seconds(12);
constexpr auto kDodivThreadBudget = std::chrono::seconds(3);
// Pause between the reads that confirm a thinking change. With kThinkingPollReads at 8, the last
// read comes after seven pauses, so about 1.4 seconds plus the time the reads take.
constexpr auto kThinkingPollInterval = std::chrono::milliseconds(200);
constexpr int kThinkingPollReads = 8;
// Compared for exact equality with the reply's error text in decode. A daemon that words it
// differently gets the generic unsupportedPayload error instead of invalidCursor.
constexpr std::string_view kPositionGone = "Selected timeline position is no longer available.";

// Each request carries a new id, and the reply readers here compare the echoed id with it, so an
// answer to another request is not taken for this one.
std::string freshID() { return support::Uuid::random().text(); }

// The plain "no" of setDodivPlanMode: either nothing was sent, or the daemon answered that it did
// not accept. A change that may have taken effect is raised as an error instead.
ApprovalApplyOutcome refused() { return domain::ApprovalApplyRejected{std::nullopt}; }

// An unset check counts as a refusal. Testing it first also keeps an empty check from being
// called.
bool entitled(const domain::AuthorizationCheck& authorized) { return authorized && authorized(); }

// A whole number within the signed 64-bit range.
std::optional<std::int64_t> wholeInt(const PaseoRawJSON* value) { return value ? value->integral() : std::nullopt; }

}  // namespace

// --- fork context and Dodiv thread --------------------------------------------------------------

namespace PaseoForkContextReply {

// Checks in a fixed order: first that the reply belongs to this request, agent and boundary, then
// whether the position is gone, then the attachment itself. The pointers look into reply, and the
// result copies the text out of it.
domain::PaseoForkContext decode(const PaseoJsonObject& reply, const std::string& requestID, const std::string& agentID,
                                const domain::TranscriptCoordinate& boundary) {
  const std::string* request = PaseoRawJSON::stringAt(reply, "requestId");
  const std::string* agent = PaseoRawJSON::stringAt(reply, "agentId");
  const PaseoJsonObject* cursor = PaseoRawJSON::objectAt(reply, "boundaryCursor");
  const std::string* epoch = cursor ? PaseoRawJSON::stringAt(*cursor, "epoch") : nullptr;
  const auto seq = cursor ? wholeInt(PaseoRawJSON::memberAt(*cursor, "seq")) : std::nullopt;
  // The daemon must echo both halves of the boundary. For a boundary of scope "e1" and value 40, a
  // cursor of "e1" and 41 is an identity conflict, as is a missing or non-integral seq.
  if (!request || *request != requestID || !agent || *agent != agentID || !epoch || *epoch != boundary.scope || !seq ||
      *seq != boundary.value) {
    support::raise(domain::TranscriptSyncError::identityConflict);
  }
  // Has to come before the general error test below, which would turn this one recoverable case
  // into unsupportedPayload.
  if (const std::string* error = PaseoRawJSON::stringAt(reply, "error"); error && *error == kPositionGone) {
    support::raise(domain::TranscriptSyncError::invalidCursor);
  }
  const PaseoJsonObject* attachment = PaseoRawJSON::objectAt(reply, "attachment");
  // Without an attachment every lookup gives null, so the combined test below rejects the reply
  // and needs no separate branch.
  const auto field = [&](std::string_view key) {
    return attachment ? PaseoRawJSON::stringAt(*attachment, key) : nullptr;
  };
  const std::string* text = field("text");
  const auto count = wholeInt(PaseoRawJSON::memberAt(reply, "itemCount"));
  const auto is = [](const std::string* value, std::string_view expected) { return value && *value == expected; };
  // Only non-empty plain text chat history with a positive item count passes. A count of 0 or
  // empty text is an error, not an empty context.
  if (!PaseoRawJSON::isNullAt(reply, "error") || !is(field("type"), "text") || !is(field("mimeType"), "text/plain") ||
      !is(field("contextKind"), "chat_history") || !text || text->empty() || !count || *count <= 0) {
    support::raise(PaseoBridgeError::unsupportedPayload, "invalid fork context");
  }
  return domain::PaseoForkContext{*text, *count};
}

}  // namespace PaseoForkContextReply

Task<domain::PaseoForkContext> PaseoBridge::forkContext(std::string agentID, domain::TranscriptCoordinate boundary) {
  if (isReplay() || state() != domain::ConnectionState::online) support::raise(PaseoBridgeError::notConnected);
  // Remembered before the request is sent, so that a reconnect during the wait can be noticed
  // afterwards even if the bridge is online again by then.
  const std::int64_t epoch = connectionEpoch();
  const std::string requestID = freshID();
  Json message = {{"type", "agent.fork_context.request"},
                  {"requestId", requestID},
                  {"agentId", agentID},
                  {"boundaryCursor", {{"epoch", boundary.scope}, {"seq", boundary.value}}}};
  // The caller's own cancellation reaches the request through its wait.
  PaseoRPCBudget budget{support::addSaturating(clock_->monotonicNow(), kForkContextBudget), [] { return false; }};
  const Json reply = co_await sendSessionPayload(std::move(message), std::move(budget));
  co_await support::checkCancellation();
  {
    // Epoch and state are read under one lock so that they describe the same moment. If the epoch
    // was 3 at the start and is 4 now, the reply is dropped with notConnected.
    std::lock_guard lock(mutex_);
    if (connectionEpoch_ != epoch || currentState_.get() != domain::ConnectionState::online) {
      support::raise(PaseoBridgeError::notConnected);
    }
  }
  co_return PaseoForkContextReply::decode(PaseoRawJSON::membersFromJson(reply), requestID, agentID, boundary);
}

// Gives nullopt for a reply that does not match or does not describe a usable Dodiv session. A
// failed exchange is not caught here and reaches the caller as an exception.
Task<std::optional<domain::PaseoDodivThread>> PaseoBridge::dodivThread(std::string agentID) {
  if (isReplay()) co_return std::nullopt;
  const std::string requestID = freshID();
  Json message = {{"type", "fetch_agent_request"}, {"requestId", requestID}, {"agentId", agentID}};
  PaseoRPCBudget budget{support::addSaturating(clock_->monotonicNow(), kDodivThreadBudget), [] { return false; }};
  const Json reply = co_await sendSessionPayload(std::move(message), std::move(budget));
  // Must stay alive to the end of the function, because the string and object pointers below point
  // into it.
  const PaseoJsonObject object = PaseoRawJSON::membersFromJson(reply);
  const std::string* request = PaseoRawJSON::stringAt(object, "requestId");
  const PaseoJsonObject* agent = PaseoRawJSON::objectAt(object, "agent");
  if (!request || *request != requestID || !agent) co_return std::nullopt;
  const std::string* id = PaseoRawJSON::stringAt(*agent, "id");
  const std::string* provider = PaseoRawJSON::stringAt(*agent, "provider");
  const PaseoJsonObject* persistence = PaseoRawJSON::objectAt(*agent, "persistence");
  const std::string* session = persistence ? PaseoRawJSON::stringAt(*persistence, "sessionId") : nullptr;
  const std::string* cwd = PaseoRawJSON::stringAt(*agent, "cwd");
  // The working directory must be absolute: "/srv/app" passes, "srv/app" gives nullopt. The id is
  // compared again because the agent object is separate from the request echo.
  if (!id || *id != agentID || !provider || *provider != "dodiv" || !session || !cwd || !cwd->starts_with('/')) {
    co_return std::nullopt;
  }
  // The session id is accepted only if it parses as a UUID, so callers never receive free text as
  // a thread id.
  const auto uuid = support::Uuid::parse(*session);
  if (!uuid) co_return std::nullopt;
  co_return domain::PaseoDodivThread{*uuid, *cwd};
}

// --- Dodiv plan mode ------------------------------------------------------------------------------

std::optional<bool> PaseoDodivPlanReply::enabled(const PaseoJsonObject& agent) {
  // The provider in runtimeInfo wins over the agent's own field, which is read only when the first
  // is missing or not a string. An agent whose runtime reports another provider is therefore not
  // treated as Dodiv.
  const std::string* provider = nullptr;
  if (const PaseoJsonObject* runtime = PaseoRawJSON::objectAt(agent, "runtimeInfo")) {
    provider = PaseoRawJSON::stringAt(*runtime, "provider");
  }
  if (!provider) provider = PaseoRawJSON::stringAt(agent, "provider");
  if (!provider || *provider != "dodiv") return std::nullopt;
  const PaseoRawJSON::Array* features = PaseoRawJSON::arrayAt(agent, "features");
  if (!features) return std::nullopt;
  const PaseoJsonObject* plan = nullptr;
  for (const PaseoRawJSON& element : *features) {
    const PaseoJsonObject* feature = element.objectValue();
    // One element that is not an object makes the whole list unreadable. The answer is then "not
    // known", which callers keep apart from "off".
    if (!feature) return std::nullopt;
    const std::string* id = PaseoRawJSON::stringAt(*feature, "id");
    // The first plan_mode entry wins, yet the loop runs on, so a malformed element after it still
    // voids the list.
    if (!plan && id && *id == "plan_mode") plan = feature;
  }
  if (!plan) return std::nullopt;
  const std::string* type = PaseoRawJSON::stringAt(*plan, "type");
  if (!type || *type != "toggle") return std::nullopt;
  // Stays empty when value is not a boolean, so a toggle of unknown position is not reported as
  // off.
  return PaseoRawJSON::boolAt(*plan, "value");
}

// Needs both the plan toggle and a valid approval mode id. setDodivPlanMode compares the two
// together, so half a state would be of no use to it.
std::optional<domain::PaseoDodivPlanState> PaseoDodivPlanReply::state(const PaseoJsonObject& agent) {
  const std::optional<bool> planOn = enabled(agent);
  const std::string* mode = PaseoRawJSON::stringAt(agent, "currentModeId");
  if (!planOn || !mode || !domain::ApprovalMode::isValidID(*mode)) return std::nullopt;
  return domain::PaseoDodivPlanState{*mode, *planOn};
}

namespace {

// True only when the status is idle or error and activeTurn reads as null. An idle status with a
// turn still recorded does not count as rest.
bool atRest(const PaseoJsonObject& agent) {
  const std::string* status = PaseoRawJSON::stringAt(agent, "status");
  return status && (*status == "idle" || *status == "error") && PaseoRawJSON::isNullAt(agent, "activeTurn");
}

}  // namespace

// Fetches the agent fresh from the daemon instead of from the sync state, which is what lets the
// plan methods use it both as a guard and as confirmation. Anything but a matching reply raises,
// so a returned object belongs to agentID.
Task<PaseoJsonObject> PaseoBridge::planAgent(std::string agentID) {
  const std::string requestID = freshID();
  Json message{{"type", "fetch_agent_request"}, {"requestId", requestID}, {"agentId", agentID}};
  const Json reply = co_await sendSessionPayload(std::move(message));
  const PaseoJsonObject object = PaseoRawJSON::membersFromJson(reply);
  const std::string* request = PaseoRawJSON::stringAt(object, "requestId");
  const PaseoJsonObject* agent = PaseoRawJSON::objectAt(object, "agent");
  const std::string* id = agent ? PaseoRawJSON::stringAt(*agent, "id") : nullptr;
  if (!request || *request != requestID || !id || *id != agentID) {
    support::raise(PaseoBridgeError::rpcFailure, "invalid Plan mode readback");
  }
  // Copies the agent out, since the pointer refers to the local reply object that ends with this
  // coroutine.
  co_return *agent;
}

// A returned false is a well-formed refusal by the daemon. A reply that does not match or has no
// boolean accepted raises, because then nothing is known about the change.
Task<bool> PaseoBridge::applyDodivPlanFeature(std::string agentID, bool enabled) {
  const std::string requestID = freshID();
  Json message{{"type", "set_agent_feature_request"},
               {"requestId", requestID},
               {"agentId", agentID},
               {"featureId", "plan_mode"},
               {"value", enabled}};
  const Json reply = co_await sendSessionPayload(std::move(message));
  const PaseoJsonObject object = PaseoRawJSON::membersFromJson(reply);
  const std::string* request = PaseoRawJSON::stringAt(object, "requestId");
  const std::string* agent = PaseoRawJSON::stringAt(object, "agentId");
  const auto accepted = PaseoRawJSON::boolAt(object, "accepted");
  if (!request || *request != requestID || !agent || *agent != agentID || !accepted) {
    support::raise(PaseoBridgeError::rpcFailure, "invalid Plan mode acknowledgement");
  }
  co_return *accepted;
}

// Nullopt covers cancellation, replay, being offline and an unreadable plan state alike. An
// invalid reply still raises from planAgent.
Task<std::optional<domain::PaseoDodivPlanState>> PaseoBridge::dodivPlanMode(std::string agentID) {
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled || isReplay() || state() != domain::ConnectionState::online) co_return std::nullopt;
  const PaseoJsonObject agent = co_await planAgent(agentID);
  co_return PaseoDodivPlanReply::state(agent);
}

// A compare-and-set: the caller passes the state it last saw, and the switch is sent only if a
// fresh read still shows it. Up to the daemon's acceptance a "no" is returned as rejected; after
// it, anything short of proof is raised, since the change may stand.
Task<ApprovalApplyOutcome> PaseoBridge::setDodivPlanMode(std::string agentID, bool enabled,
                                                         domain::PaseoDodivPlanState expected,
                                                         domain::AuthorizationCheck authorized) {
  // Asked anew after each wait, because permission can be withdrawn or the task cancelled while
  // the coroutine is suspended.
  const auto stillAllowed = [&]() -> Task<bool> {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    co_return !cancelled && entitled(authorized);
  };
  bool allowed = co_await stillAllowed();
  if (!allowed || isReplay() || state() != domain::ConnectionState::online) co_return refused();
  const PaseoJsonObject agent = co_await planAgent(agentID);
  allowed = co_await stillAllowed();
  if (!allowed) co_return refused();
  const std::optional<domain::PaseoDodivPlanState> current = PaseoDodivPlanReply::state(agent);
  if (!current || current->approvalModeID != expected.approvalModeID) co_return refused();
  // Refuses on a stale view and on a change that changes nothing. With expected off and enabled
  // true, a current state of on is refused; with expected on and enabled true, the second test
  // refuses.
  if (current->enabled != expected.enabled || expected.enabled == enabled) co_return refused();
  // Judged on the same read as the state above, so mode, toggle and rest all come from one answer
  // of the daemon.
  if (!atRest(agent)) co_return refused();
  const bool accepted = co_await applyDodivPlanFeature(agentID, enabled);
  if (!accepted) co_return refused();
  allowed = co_await stillAllowed();
  // The daemon has already accepted here, so returning refused() would wrongly say that nothing
  // changed.
  if (!allowed) support::raise(PaseoBridgeError::rpcFailure, "unconfirmed Plan mode change");
  const std::optional<domain::PaseoDodivPlanState> after = co_await dodivPlanMode(agentID);
  allowed = co_await stillAllowed();
  // Requires the new toggle position with an unchanged approval mode. If the mode moved along with
  // the toggle, the change counts as unconfirmed.
  if (!after || after->approvalModeID != expected.approvalModeID || after->enabled != enabled || !allowed) {
    support::raise(PaseoBridgeError::rpcFailure, "unconfirmed Plan mode change");
  }
  co_return domain::ApprovalApplyAccepted{};
}

// Switches plan mode off only while the named approval request is still pending. The outcome tells
// the caller whether the switch-off can have happened: unavailable and stale mean it was not sent,
// unknown means it may have taken effect.
Task<PlanExit> PaseoBridge::exitDodivPlan(std::string agentID, std::string requestID,
                                          domain::AuthorizationCheck authorized) {
  const auto stillAllowed = [&]() -> Task<bool> {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    co_return !cancelled && entitled(authorized);
  };
  // Set just before the sending call and read in the handler, which has no other way to tell on
  // which side of the send the exception arose.
  bool switchOffSent = false;
  try {
    bool allowed = co_await stillAllowed();
    if (!allowed || isReplay()) co_return PlanExit::unavailable;
    const PaseoJsonObject agent = co_await planAgent(agentID);
    const PaseoRawJSON::Array* pending = PaseoRawJSON::arrayAt(agent, "pendingPermissions");
    if (!pending) co_return PlanExit::stale;
    bool found = false;
    for (const PaseoRawJSON& element : *pending) {
      const PaseoJsonObject* request = element.objectValue();
      // A malformed entry makes the list unreliable, even after a match, so the exit is treated as
      // stale.
      if (!request) co_return PlanExit::stale;
      const std::string* id = PaseoRawJSON::stringAt(*request, "id");
      const std::string* name = PaseoRawJSON::stringAt(*request, "name");
      // Both the id and the request name must match, so the id of a different kind of permission
      // cannot end plan mode.
      if (!found && id && *id == requestID && name && *name == "DodivPlanApproval") found = true;
    }
    if (!found) co_return PlanExit::stale;
    allowed = co_await stillAllowed();
    if (!allowed) co_return PlanExit::unavailable;
    // Uses enabled() and not state(), so an unreadable approval mode id does not block the exit.
    const std::optional<bool> enabled = PaseoDodivPlanReply::enabled(agent);
    if (!enabled) co_return PlanExit::unavailable;
    // Plan mode is already off, so the goal is met without sending anything.
    if (!*enabled) co_return PlanExit::confirmed;
    switchOffSent = true;
    const bool accepted = co_await applyDodivPlanFeature(agentID, false);
    // An explicit refusal is a definite answer, which is why this is rejected and not unknown
    // although the request was sent.
    if (!accepted) co_return PlanExit::rejected;
    allowed = co_await stillAllowed();
    if (!allowed) co_return PlanExit::unknown;
    const PaseoJsonObject after = co_await planAgent(agentID);
    const std::optional<bool> still = PaseoDodivPlanReply::enabled(after);
    allowed = co_await stillAllowed();
    // An empty optional does not equal false, so an unreadable readback falls through to unknown
    // along with a toggle that is still on.
    if (still == false && allowed) co_return PlanExit::confirmed;
    co_return PlanExit::unknown;
  } catch (const std::exception& error) {
    // Never fails: a daemon exchange that fails, or the caller's
    // cancellation, is unavailable before the switch-off is sent and
    // unknown once it may have been.
    (void)error;
    co_return switchOffSent ? PlanExit::unknown : PlanExit::unavailable;
  }
}

// --- thinking levels -------------------------------------------------------------------------------

Task<PaseoBridge::ThinkingRead> PaseoBridge::readThinkingCatalog(std::string agentID) {
  // Holds one sync state across the waits below, so both agent reads come from the same object.
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  const std::optional<PaseoAgentEntry> first = co_await state->latestAgent(agentID);
  if (!first) co_return ThinkingRead{};
  std::optional<std::vector<PaseoModelOption>> options;
  const std::optional<std::string>& provider = first->composerConfiguration.provider;
  if (provider && !provider->empty()) {
    Json message = {{"type", "list_provider_models_request"}, {"requestId", freshID()}, {"provider", *provider}};
    // The directory is sent along only when known, and it is compared again after the wait because
    // the model list was asked for with it.
    if (first->cwd && !first->cwd->empty()) message["cwd"] = *first->cwd;
    try {
      const Json reply = co_await sendSessionPayload(std::move(message));
      options = PaseoCatalog::modelOptions(reply);
    } catch (const support::Error&) {
      // Leaves options empty, which later becomes a false available flag. The read still yields a
      // catalogue with the model id, but without levels.
      options.reset();
    }
  }
  const std::optional<PaseoAgentEntry> second = co_await state->latestAgent(agentID);
  // The model list took a round trip. If model, provider or directory changed meanwhile, the list
  // may belong to another configuration, so an empty read is returned instead of a mixed one.
  if (!second || second->composerConfiguration.model != first->composerConfiguration.model ||
      second->composerConfiguration.provider != first->composerConfiguration.provider || second->cwd != first->cwd) {
    co_return ThinkingRead{};
  }
  const std::optional<std::string>& model = second->composerConfiguration.model;
  const PaseoModelOption* option = nullptr;
  if (model && options) {
    for (const PaseoModelOption& candidate : *options) {
      if (candidate.id == *model) {
        option = &candidate;
        break;
      }
    }
  }
  domain::ThinkingCatalog catalog;
  catalog.modelID = model;
  if (option) {
    for (const PaseoThinkingOption& level : option->thinkingOptions) catalog.stops.push_back({level.id, level.label, false});
    catalog.modelTitle = option->title;
  } else {
    catalog.modelTitle = model;
  }
  const std::optional<std::string>& current = second->composerConfiguration.thinkingOptionID;
  // A current level is reported only if it is among the stops. With stops "low" and "medium" and a
  // current id of "high", currentID stays unset.
  if (current && std::any_of(catalog.stops.begin(), catalog.stops.end(),
                             [&](const domain::ThinkingStop& stop) { return stop.id == *current; })) {
    catalog.currentID = current;
  }
  // The flag separates "the models could not be read" from "the model has no levels"; both leave
  // the stops empty.
  co_return ThinkingRead{std::move(catalog), options.has_value()};
}

Task<domain::ThinkingCatalog> PaseoBridge::thinkingCatalog(std::string agentID) {
  ThinkingRead read = co_await readThinkingCatalog(agentID);
  co_return std::move(read.catalog);
}

// Only sends the change and passes on the acceptance or rejection. Confirmation by reading back is
// done in thinkingResponse.
Task<ApprovalApplyOutcome> PaseoBridge::applyThinkingOption(std::string agentID, std::string thinkingOptionID) {
  outbound::ConfigApply change{"config-" + freshID(), agentID, outbound::ConfigApplyThinking{thinkingOptionID}};
  co_return co_await configApply(agentID, std::move(change));
}

// Without an optionID this is a read that returns a snapshot; with one it is a guarded change. The
// change goes out only if the agent is idle, the caller's expected binding still holds and the
// level exists, and it is reported as applied only once the sync state shows it.
Task<Thinking::Response> PaseoBridge::thinkingResponse(Thinking::Request request, domain::AuthorizationCheck authorized) {
  using Outcome = Thinking::Outcome;
  const auto answer = [&](Outcome outcome, std::optional<Thinking::Snapshot> snapshot = std::nullopt) {
    return Thinking::Response(request, outcome, std::move(snapshot));
  };
  const auto stillAllowed = [&]() -> Task<bool> {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    co_return !cancelled && entitled(authorized);
  };
  // Splits failures in the handler below: before it is set they are unavailable, after it unknown,
  // because the daemon may have acted.
  bool changeSent = false;
  try {
    bool allowed = co_await stillAllowed();
    if (!request.isValid() || isReplay() || !allowed) co_return answer(Outcome::unavailable);
    const std::shared_ptr<PaseoSyncState> state = syncState_;
    const std::optional<PaseoAgentEntry> first = co_await state->latestAgent(request.agentID);
    if (!first || !first->composerConfiguration.provider || !first->composerConfiguration.model) {
      co_return answer(Outcome::unavailable);
    }
    const ThinkingRead read = co_await readThinkingCatalog(request.agentID);
    if (!read.available) co_return answer(Outcome::unavailable);
    const std::optional<PaseoAgentEntry> second = co_await state->latestAgent(request.agentID);
    // Compares with the read taken before the catalogue, so the binding and the stops describe the
    // same provider, model and directory.
    if (!second || !second->composerConfiguration.provider || !second->composerConfiguration.model ||
        second->composerConfiguration.provider != first->composerConfiguration.provider ||
        second->composerConfiguration.model != first->composerConfiguration.model || second->cwd != first->cwd) {
      co_return answer(Outcome::unavailable);
    }
    allowed = co_await stillAllowed();
    if (!allowed) co_return answer(Outcome::unavailable);
    Thinking::Snapshot snapshot;
    snapshot.binding = Thinking::Binding{*second->composerConfiguration.provider, *second->composerConfiguration.model,
                                         second->composerConfiguration.thinkingOptionID};
    snapshot.title = read.catalog.modelTitle.value_or(*second->composerConfiguration.model);
    snapshot.stops = read.catalog.stops;
    // A plain read ends here, before the idle and binding guards, so levels can be listed while
    // the agent is busy.
    if (!request.optionID) co_return answer(Outcome::snapshot, snapshot);
    const std::string& option = *request.optionID;
    if (!second->idleForConfiguration) co_return answer(Outcome::rejected);
    // A change must name the binding it was chosen from. If someone else switched the level or
    // model since, the choice was made on an old view and is rejected.
    if (!request.expected || !(*request.expected == snapshot.binding)) co_return answer(Outcome::rejected);
    if (std::none_of(snapshot.stops.begin(), snapshot.stops.end(),
                     [&](const domain::ThinkingStop& stop) { return stop.id == option; })) {
      co_return answer(Outcome::rejected);
    }
    allowed = co_await stillAllowed();
    if (!allowed) co_return answer(Outcome::rejected);
    // Already at the wanted level: answered as applied without sending. It comes after the guards,
    // so a stale binding is still rejected first.
    if (second->composerConfiguration.thinkingOptionID == option) co_return answer(Outcome::applied, snapshot);
    std::optional<ApprovalApplyOutcome> applied;
    // Set before the send, not after, since an exception out of the call leaves it open whether
    // the daemon acted.
    changeSent = true;
    try {
      applied = co_await applyThinkingOption(request.agentID, option);
    } catch (const support::Error&) {
      co_return answer(Outcome::unknown);
    }
    if (std::holds_alternative<domain::ApprovalApplyRejected>(*applied)) co_return answer(Outcome::rejected);
    // Acceptance alone is not proof; the new level has to appear in the sync state. Reads up to
    // eight times, pausing after each that does not show it, then gives up with unknown.
    for (int read = 1; read <= kThinkingPollReads; ++read) {
      const std::optional<PaseoAgentEntry> now = co_await state->latestAgent(request.agentID);
      // A different provider, model or directory means the level could no longer be credited to
      // this change, so polling stops with unknown.
      if (!now || !now->composerConfiguration.provider || !now->composerConfiguration.model ||
          now->composerConfiguration.provider != second->composerConfiguration.provider ||
          now->composerConfiguration.model != second->composerConfiguration.model || now->cwd != first->cwd) {
        co_return answer(Outcome::unknown);
      }
      allowed = co_await stillAllowed();
      if (!allowed) co_return answer(Outcome::unknown);
      if (now->composerConfiguration.thinkingOptionID == option) {
        // The stops and title still hold because provider and model were just found unchanged;
        // only the binding takes the new level.
        Thinking::Snapshot confirmed = snapshot;
        confirmed.binding = Thinking::Binding{*now->composerConfiguration.provider, *now->composerConfiguration.model, option};
        co_return answer(Outcome::applied, std::move(confirmed));
      }
      co_await clock_->sleep(kThinkingPollInterval);
    }
    co_return answer(Outcome::unknown);
  } catch (const std::exception& error) {
    // Never fails: a cancelled wait (or anything unforeseen) is an unknown
    // outcome once a change may have been sent, unavailable before.
    (void)error;
    co_return answer(changeSent ? Outcome::unknown : Outcome::unavailable);
  }
}

}  // namespace varn::paseo
