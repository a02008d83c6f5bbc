/*
 * Turns one decoded daemon message into a typed inbound session, choosing by its "type" text.
 * `parse` finds the type and payload, then builds the result itself or hands the payload to a
 * helper such as `timelineResponse` or `agentStream`. A message that has an unknown type or lacks
 * what its type requires becomes `Unknown` with the type text, while several others fill missing
 * fields with defaults. `requestId` later reads the id from the kinds of reply that carry one, so
 * that a reply can be matched with its request.
 */
#include "bridges/paseo/wire/paseo_inbound_session.h"
#include "support/json_library.h"

#include <array>
#include <cmath>

#include "support/error.h"
#include "support/text.h"
#include "support/utf8.h"
#include "support/uuid.h"
#include "support/whole_number.h"

namespace varn::paseo {

namespace {

using namespace inbound;

// Replies whose payload is passed on whole as a `RequestPayload`; the only thing read from them
// here is the request id. The array size must match the entries, since a larger one would leave
// empty names at the end.
constexpr std::array<std::string_view, 14> kGenericReplies = {
    "set_agent_model_response",     "fetch_workspaces_response",       "list_available_providers_response",
    "get_providers_snapshot_response", "list_provider_models_response", "list_provider_modes_response",
    "list_provider_features_response", "set_agent_feature_response",   "fetch_agent_response",
    "file_explorer_response",       "checkout_status_response",        "checkout.rename_branch.response",
    "project.create_directory.response", "agent.provider_subagents.timeline.get.response"};

// The keys of a fork context reply that survive `parse`; any other key in its payload is dropped.
constexpr std::array<std::string_view, 6> kForkContextKeys = {"requestId", "attachment", "agentId",
                                                              "boundaryCursor", "itemCount", "error"};

bool isGenericReply(std::string_view type) {
  for (const std::string_view reply : kGenericReplies) {
    if (reply == type) return true;
  }
  return false;
}

// The agent object of an agent list element or upsert, its "project" replaced
// by the one beside it (removed when there is none).
PaseoAgentEntry agentWithOuterProject(const PaseoJsonObject& agent, const PaseoJsonObject& outer) {
  // Works on a copy, since the message is const. The erase has to come first: `emplace` leaves an
  // existing key as it is, so the agent's own project would otherwise win over the outer one.
  PaseoJsonObject merged = agent;
  merged.erase("project");
  if (const PaseoRawJSON* project = PaseoRawJSON::memberAt(outer, "project")) merged.emplace("project", *project);
  return PaseoAgentEntry::read(merged);
}

std::optional<std::int64_t> cursorSeq(const PaseoJsonObject& payload, std::string_view cursorKey) {
  const PaseoJsonObject* cursor = PaseoRawJSON::objectAt(payload, cursorKey);
  return cursor ? PaseoRawJSON::integralAt(*cursor, "seq") : std::nullopt;
}

// True only for a flag that is present and false. A missing flag is an empty optional, which does
// not equal false, so absence never counts as proof.
bool isFalse(const PaseoJsonObject& payload, std::string_view key) {
  return PaseoRawJSON::boolAt(payload, key) == false;
}

// Strict on purpose, unlike the lenient reading in `timelineResponse`: a single missing or
// contradicting fact gives false. The epoch must be non-empty, and the three flags must be stated
// as false.
bool provesContinuity(const PaseoJsonObject& payload, const std::string& epoch) {
  if (epoch.empty() || !isFalse(payload, "gap") || !isFalse(payload, "staleCursor") || !isFalse(payload, "reset")) {
    return false;
  }
  for (const std::string_view key : {std::string_view("startCursor"), std::string_view("endCursor")}) {
    const PaseoJsonObject* cursor = PaseoRawJSON::objectAt(payload, key);
    const std::string* cursorEpoch = cursor ? PaseoRawJSON::stringAt(*cursor, "epoch") : nullptr;
    // Both cursors must name the epoch of the response; one from another epoch, or without any,
    // breaks the proof.
    if (!cursorEpoch || *cursorEpoch != epoch) return false;
  }
  if (const PaseoRawJSON::Array* entries = PaseoRawJSON::arrayAt(payload, "entries")) {
    for (const PaseoRawJSON& element : *entries) {
      const PaseoJsonObject* entry = element.objectValue();
      if (!entry) return false;
      const auto start = PaseoRawJSON::integralAt(*entry, "seqStart");
      const auto end = PaseoRawJSON::integralAt(*entry, "seqEnd");
      // Each entry needs a range with 0 <= seqStart <= seqEnd: 5 to 5 passes, 5 to 4 fails. An
      // empty list passes.
      if (!start || *start < 0 || !end || *end < *start) return false;
    }
  }
  return true;
}

// Gives an id only for a response that states it has no gap and nothing newer, reports no error,
// and describes a "dodiv" agent.
std::optional<support::Uuid> dodivThreadID(const PaseoJsonObject& payload) {
  if (!isFalse(payload, "gap") || !isFalse(payload, "hasNewer")) return std::nullopt;
  const PaseoRawJSON* error = PaseoRawJSON::memberAt(payload, "error");
  // An explicit null counts as no error, the same as a missing key.
  if (error && !error->isNull()) return std::nullopt;
  const std::string* agentId = PaseoRawJSON::stringAt(payload, "agentId");
  if (!agentId || agentId->empty()) return std::nullopt;
  const PaseoJsonObject* agent = PaseoRawJSON::objectAt(payload, "agent");
  if (!agent) return std::nullopt;
  const std::string* id = PaseoRawJSON::stringAt(*agent, "id");
  const std::string* provider = PaseoRawJSON::stringAt(*agent, "provider");
  // The nested agent must be the one the response is about, so a session id cannot be taken from a
  // different agent.
  if (!id || *id != *agentId || !provider || *provider != "dodiv") return std::nullopt;
  const PaseoJsonObject* persistence = PaseoRawJSON::objectAt(*agent, "persistence");
  const std::string* session = persistence ? PaseoRawJSON::stringAt(*persistence, "sessionId") : nullptr;
  if (!session) return std::nullopt;
  return support::Uuid::parse(*session);
}

// Reads leniently: missing texts become "", missing numbers 0 and missing flags false. Callers
// that need certainty use `provesCursorContinuity`, which does not accept such gaps.
PaseoInboundSession timelineResponse(const PaseoJsonObject& payload) {
  TimelineResponse out;
  out.requestId = PaseoRawJSON::stringAtOr(payload, "requestId", "");
  out.agentId = PaseoRawJSON::stringAtOr(payload, "agentId", "");
  out.epoch = PaseoRawJSON::stringAtOr(payload, "epoch", "");
  if (const PaseoRawJSON::Array* entries = PaseoRawJSON::arrayAt(payload, "entries")) {
    out.entries.reserve(entries->size());
    for (const PaseoRawJSON& element : *entries) {
      const PaseoJsonObject* entry = element.objectValue();
      // An element that is not an object is left out of the entries, but it also makes
      // `provesContinuity` fail, so the shortened list is not taken for a continuous one.
      if (!entry) continue;
      out.entries.push_back(PaseoTimelineEntry::read(*entry, PaseoRawJSON::integralAt(*entry, "seqEnd").value_or(0)));
    }
  }
  out.hasNewer = PaseoRawJSON::boolAt(payload, "hasNewer").value_or(false);
  const PaseoJsonObject* window = PaseoRawJSON::objectAt(payload, "window");
  // Without a window both `maxSeq` and `minSeq` are 0, whereas the cursor positions stay empty
  // optionals when their cursor is missing.
  out.maxSeq = window ? PaseoRawJSON::integralAt(*window, "maxSeq").value_or(0) : 0;
  out.paging.hasOlder = PaseoRawJSON::boolAt(payload, "hasOlder").value_or(false);
  out.paging.startSeq = cursorSeq(payload, "startCursor");
  out.paging.endSeq = cursorSeq(payload, "endCursor");
  out.paging.minSeq = window ? PaseoRawJSON::integralAt(*window, "minSeq").value_or(0) : 0;
  out.paging.staleCursor = PaseoRawJSON::boolAt(payload, "staleCursor").value_or(false);
  out.paging.reset = PaseoRawJSON::boolAt(payload, "reset").value_or(false);
  // Needs `out.epoch`, which must be read before this call; a missing epoch is "" and gives false.
  out.paging.provesCursorContinuity = provesContinuity(payload, out.epoch);
  out.paging.dodivThreadID = dodivThreadID(payload);
  return out;
}

PaseoInboundSession agentStream(const PaseoJsonObject& payload) {
  // A static empty object gives the `event` reference something that outlives the expression when
  // the payload has no event; the reads below then find no keys and take their defaults.
  static const PaseoJsonObject kEmpty;
  AgentStream out;
  const PaseoJsonObject* eventObject = PaseoRawJSON::objectAt(payload, "event");
  const PaseoJsonObject& event = eventObject ? *eventObject : kEmpty;
  const PaseoJsonObject* item = PaseoRawJSON::objectAt(event, "item");
  out.agentId = PaseoRawJSON::stringAtOr(payload, "agentId", "");
  out.eventType = PaseoRawJSON::stringAtOr(event, "type", "");
  out.turnId = PaseoRawJSON::optionalStringAt(event, "turnId");
  // Read as a double and then converted, not with `integral()` as the usage counts are. A sequence
  // that is missing or not a number leaves `seq` unset.
  if (const PaseoRawJSON* seq = PaseoRawJSON::memberAt(payload, "seq")) {
    if (const auto number = seq->doubleValue()) out.seq = support::truncatedInt64(*number);
  }
  if (item) {
    out.itemType = PaseoRawJSON::optionalStringAt(*item, "type");
    out.itemMessageId = PaseoRawJSON::optionalStringAt(*item, "messageId");
    out.itemText = PaseoRawJSON::optionalStringAt(*item, "text");
    // The title stands in only when there is no text at all.
    if (!out.itemText) out.itemText = PaseoRawJSON::optionalStringAt(*item, "title");
    out.tool = PaseoToolFacts::parse(*item);
    out.clientMessageId = PaseoRawJSON::optionalStringAt(*item, "clientMessageId");
  }
  if (const PaseoJsonObject* usage = PaseoRawJSON::objectAt(event, "usage")) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& [key, value] : *usage) {
      // Only whole counts are kept: {"input": 12, "model": "x"} gives one entry, input = 12. If
      // none remains, `usage` stays unset instead of holding an empty map.
      if (const auto count = value.integral()) counts.emplace(key, *count);
    }
    if (!counts.empty()) out.usage = std::move(counts);
  }
  // Called outside the `if (item)` block, so the argument is null for an event without an item.
  out.collab = PaseoCollabFields::read(item);
  out.epoch = PaseoRawJSON::optionalStringAt(payload, "epoch");
  return out;
}

PaseoInboundSession subagentList(const std::string& type, const PaseoJsonObject& payload) {
  const std::string* requestId = PaseoRawJSON::stringAt(payload, "requestId");
  const std::string* parent = PaseoRawJSON::stringAt(payload, "parentAgentId");
  // Both ids are required: one leads back to the request, the other names the agent the list
  // belongs to.
  if (!requestId || !parent) return Unknown{type};
  // `subagents` starts unset and is filled only when the error check below passes and there is an
  // array. An unset list thus differs from an empty one, which means the daemon listed none.
  ProviderSubagentList out{*requestId, *parent, std::nullopt};
  if (PaseoRawJSON::isNullAt(payload, "error")) {
    if (const PaseoRawJSON::Array* subagents = PaseoRawJSON::arrayAt(payload, "subagents")) {
      std::vector<ProviderSubagent> list;
      // The limit applies to the elements examined, not to those accepted, so refused elements use
      // it up as well and the list can end shorter than the limit.
      const std::size_t count = std::min(subagents->size(), PaseoInboundSession::kMaxSubagents);
      for (std::size_t i = 0; i < count; ++i) {
        const PaseoJsonObject* object = (*subagents)[i].objectValue();
        if (!object) continue;
        if (auto subagent = ProviderSubagent::read(*object)) list.push_back(std::move(*subagent));
      }
      out.subagents = std::move(list);
    }
  }
  return out;
}

PaseoInboundSession status(const PaseoJsonObject& payload) {
  std::string statusText = PaseoRawJSON::stringAtOr(payload, "status", "");
  if (statusText == "agent_created" || statusText == "agent_create_failed") {
    // The outcome of creating an agent arrives as a status, but it answers a request. As a
    // `RequestPayload` it is visible to `requestId()`, which a plain `Status` is not. Without a
    // request id it stays a status.
    if (const std::string* requestId = PaseoRawJSON::stringAt(payload, "requestId")) {
      return RequestPayload{*requestId, payload};
    }
  }
  return Status{std::move(statusText),
                PaseoInboundSession::sanitizedVersion(PaseoRawJSON::optionalStringAt(payload, "version"))};
}

}  // namespace

// The branches test the type one after another and return on a match. Those that need a payload
// check `payloadObject`, because `payload` is an empty object when there is none.
PaseoInboundSession PaseoInboundSession::parse(const PaseoRawJSON& message) {
  static const PaseoJsonObject kEmpty;
  const PaseoJsonObject* object = message.objectValue();
  const std::string* typeText = object ? PaseoRawJSON::stringAt(*object, "type") : nullptr;
  // Also covers a message that is no object: `typeText` is then null, so `*object` below is
  // reached only with a valid pointer.
  if (!typeText) return Unknown{"malformed"};
  const std::string& type = *typeText;
  const PaseoJsonObject* payloadObject = PaseoRawJSON::objectAt(*object, "payload");
  const PaseoJsonObject& payload = payloadObject ? *payloadObject : kEmpty;

  if (type == "status") return status(payload);
  if (isGenericReply(type)) {
    const std::string* requestId = PaseoRawJSON::stringAt(payload, "requestId");
    if (!requestId) return Unknown{type};
    return RequestPayload{*requestId, payload};
  }
  if (type == "agent.fork_context.response") {
    const std::string* requestId = payloadObject ? PaseoRawJSON::stringAt(payload, "requestId") : nullptr;
    if (!requestId) return Unknown{type};
    // Copies the known keys that are present, so a missing one stays missing and is not turned
    // into null.
    PaseoJsonObject kept;
    for (const std::string_view key : kForkContextKeys) {
      if (const PaseoRawJSON* value = PaseoRawJSON::memberAt(payload, key)) kept.emplace(std::string(key), *value);
    }
    return RequestPayload{*requestId, std::move(kept)};
  }
  if (type == "agent.provider_subagents.list.response") {
    if (!payloadObject) return Unknown{type};
    return subagentList(type, payload);
  }
  if (type == "agent.provider_subagents.update") {
    if (!payloadObject) return Unknown{type};
    const std::string* kind = PaseoRawJSON::stringAt(payload, "kind");
    const PaseoJsonObject* subagent = PaseoRawJSON::objectAt(payload, "subagent");
    // Only an upsert with a subagent object is understood; another kind, such as a removal, comes
    // out as `Unknown`.
    if (!kind || *kind != "upsert" || !subagent) return Unknown{type};
    auto read = ProviderSubagent::read(*subagent);
    if (!read) return Unknown{type};
    return ProviderSubagentUpdated{std::move(*read)};
  }
  if (type == "providers_snapshot_update") {
    // A snapshot with a "cwd" belongs to one directory, so it must not be passed on as the global
    // one.
    if (!payloadObject || PaseoRawJSON::memberAt(payload, "cwd") != nullptr) return Unknown{type};
    // The catalog decoder raises an error on a malformed snapshot. Catching it here turns a bad
    // push into `Unknown`, like other unusable messages, instead of an exception out of `parse`.
    try {
      return GlobalProviderSnapshot{PaseoCatalog::providerEntries(PaseoRawJSON::plainObject(payload))};
    } catch (const support::Error&) {
      return Unknown{type};
    }
  }
  if (type == "fetch_agents_response") {
    FetchAgentsResponse out;
    out.requestId = PaseoRawJSON::stringAtOr(payload, "requestId", "");
    if (const PaseoRawJSON::Array* entries = PaseoRawJSON::arrayAt(payload, "entries")) {
      for (const PaseoRawJSON& element : *entries) {
        const PaseoJsonObject* entry = element.objectValue();
        if (!entry) continue;
        const PaseoJsonObject* agent = PaseoRawJSON::objectAt(*entry, "agent");
        // An entry either wraps the agent beside its project or is the agent itself; the project
        // is replaced only in the wrapped form.
        out.entries.push_back(agent ? agentWithOuterProject(*agent, *entry) : PaseoAgentEntry::read(*entry));
      }
    }
    return out;
  }
  if (type == "agent_update") {
    const std::string* kind = PaseoRawJSON::stringAt(payload, "kind");
    const PaseoJsonObject* agent = PaseoRawJSON::objectAt(payload, "agent");
    const std::string* id = agent ? PaseoRawJSON::stringAt(*agent, "id") : nullptr;
    // An update needs the agent's own id, since the payload is not searched for another. The
    // "agent_status" branch below is looser and lets a missing id become "".
    if (!kind || *kind != "upsert" || !id) return Unknown{type};
    return AgentStatus{*id, agentWithOuterProject(*agent, payload)};
  }
  if (type == "agent_status") {
    const PaseoJsonObject* info = PaseoRawJSON::objectAt(payload, "info");
    return AgentStatus{PaseoRawJSON::stringAtOr(payload, "agentId", ""), PaseoAgentEntry::read(info ? *info : kEmpty)};
  }
  if (type == "agent_permission_request") {
    const PaseoJsonObject* request = PaseoRawJSON::objectAt(payload, "request");
    return PermissionRequest{PaseoRawJSON::stringAtOr(payload, "agentId", ""),
                             PaseoPermissionRequest::read(request ? *request : kEmpty)};
  }
  if (type == "agent_stream") return agentStream(payload);
  if (type == "project.update") return ProjectUpdate{};
  if (type == "fetch_agent_timeline_response") return timelineResponse(payload);
  if (type == "send_agent_message_response") {
    return SendMessageResponse{PaseoRawJSON::stringAtOr(payload, "requestId", ""),
                               PaseoRawJSON::boolAt(payload, "accepted").value_or(false),
                               PaseoRawJSON::optionalStringAt(payload, "error")};
  }
  if (type == "agent.config.apply.response") {
    ConfigApplyResponse out;
    out.requestId = PaseoRawJSON::stringAtOr(payload, "requestId", "");
    out.agentId = PaseoRawJSON::stringAtOr(payload, "agentId", "");
    out.accepted = PaseoRawJSON::boolAt(payload, "accepted").value_or(false);
    out.error = PaseoRawJSON::optionalStringAt(payload, "error");
    // `notice` is set only when the daemon sent a notice object; one without a message gives "".
    if (const PaseoJsonObject* notice = PaseoRawJSON::objectAt(payload, "notice")) {
      out.notice = PaseoRawJSON::stringAtOr(*notice, "message", "");
    }
    return out;
  }
  if (type == "rpc_error") {
    return RpcError{PaseoRawJSON::stringAtOr(payload, "requestId", ""),
                    PaseoRawJSON::stringAtOr(payload, "message", "rpc_error")};
  }
  // Keeps the type text, so the receiver can still tell which message was not understood.
  return Unknown{type};
}

// Returns the version unchanged or not at all; it is never shortened or repaired. "1.2.3-beta_1"
// has only permitted characters, while "1.2 beta" is refused for its space.
std::optional<std::string> PaseoInboundSession::sanitizedVersion(const std::optional<std::string>& version) {
  // The byte limit is a cheap bound before the text is walked: a UTF-8 scalar takes at most four
  // bytes. It does not replace the count below, as an ASCII text one character over the limit can
  // still pass it.
  if (!version || version->empty() || version->size() > 4 * kMaxVersionCharacters) return std::nullopt;
  bool allowed = true;
  // The callback cannot end the walk early, so it records a refusal in `allowed` and the rest of
  // the text is still visited.
  support::forEachScalar(*version, [&](char32_t scalar, std::size_t, std::size_t) {
    if (scalar == '.' || scalar == '_' || scalar == '+' || scalar == '-') return;
    if (!support::isAlphanumeric(scalar)) allowed = false;
  });
  if (!allowed || !support::isValidUtf8(*version) || support::graphemeCount(*version) > kMaxVersionCharacters) {
    return std::nullopt;
  }
  return version;
}

// The pointer leads into this object's `value`, so it is valid only while the session lives and
// `value` is not changed. It can point to an empty string, since some replies are parsed with ""
// for a missing id; null means that the kind of message has no id to match.
const std::string* PaseoInboundSession::requestId() const {
  return std::visit(
      [](const auto& message) -> const std::string* {
        using T = std::decay_t<decltype(message)>;
        // The choice is made at compile time, so `message.requestId` is not compiled for the
        // alternatives outside this list. A new reply type that carries a request id must be added
        // here, or it gives null.
        if constexpr (std::is_same_v<T, FetchAgentsResponse> || std::is_same_v<T, SendMessageResponse> ||
                      std::is_same_v<T, ConfigApplyResponse> || std::is_same_v<T, TimelineResponse> ||
                      std::is_same_v<T, RequestPayload> || std::is_same_v<T, ProviderSubagentList> ||
                      std::is_same_v<T, RpcError>) {
          return &message.requestId;
        } else {
          return nullptr;
        }
      },
      value);
}

}  // namespace varn::paseo
