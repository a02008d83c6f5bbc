/*
 * Turns one plaintext message from a device into a typed request, or throws. The general entry
 * points take bytes or a parsed document and meet in `decodeParsedRequest`, which picks a decoder
 * by "kind"; a message without a textual kind is read as a command. Kinds bound to an ecosystem
 * are checked from the outside in, version, then ecosystem, then fields, so an early fault hides
 * later ones. The git requests and the lone credential skip that dispatch and pass through
 * `standaloneRequest` instead. No state is kept between calls.
 */
#include <utility>

#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_json.h"
#include "domain/approval_mode.h"
#include "support/json_codec.h"

namespace varn::connector::DataPlaneCodec {

using detail::Json;

namespace {

constexpr std::int64_t kDefaultHistoryLimit = 50;
constexpr std::int64_t kDefaultPaneLines = 40;

// Being `noreturn`, it can end a function that has a return type, and code after a failed check
// may dereference what was checked.
[[noreturn]] void badEnvelope(std::string_view part) { throw DataPlaneCodecError::badEnvelope(std::string(part)); }

// A record decoded from the whole message by its own JSON form (its own
// errors propagate), then held to its validity rule.
template <class Record>
Record decodeValidRecord(const Json& document, std::string_view label) {
  auto record = support::decodeJson<Record>(document);
  // The label is the message's kind, so a "pushControl" record that breaks its rule reports
  // `badEnvelope("pushControl")`.
  if (!record.isValid()) badEnvelope(label);
  return record;
}

// --- the selection of a new thread -----------------------------------------------------

domain::ThreadSelection decodeSelection(const Json& object) {
  domain::ThreadSelection selection;
  const std::string* mode = detail::stringMember(object, "mode");
  const auto workMode = mode ? support::enumFromRaw<domain::ThreadWorkMode>(*mode) : std::nullopt;
  // The mode is the only mandatory field; a missing, non-text and unknown mode all fail alike. The
  // optional texts below are lenient: "hostID": 7 reads as no host.
  if (!workMode) badEnvelope("selection mode");
  selection.mode = *workMode;
  selection.hostID = detail::optionalString(object, "hostID");
  selection.machineID = detail::optionalString(object, "machineID");
  selection.projectID = detail::optionalString(object, "projectID");
  selection.baseRef = detail::optionalString(object, "baseRef");
  selection.newBranchName = detail::optionalString(object, "newBranchName");
  selection.providerID = detail::optionalString(object, "providerID");
  selection.modelID = detail::optionalString(object, "modelID");
  // These three are checked when present at all: a value of another type fails.
  if (detail::member(object, "approvalModeID")) {
    // `member` also finds a JSON null, so "approvalModeID": null fails here instead of counting as
    // absent. The same holds for the two fields below.
    const std::string* id = detail::stringMember(object, "approvalModeID");
    if (!id || !domain::ApprovalMode::isValidID(*id)) badEnvelope("selection approvalModeID");
    selection.approvalModeID = *id;
  }
  if (detail::member(object, "thinkingOptionID")) {
    const std::string* id = detail::stringMember(object, "thinkingOptionID");
    if (!id || id->empty()) badEnvelope("selection thinkingOptionID");
    selection.thinkingOptionID = *id;
  }
  if (detail::member(object, "serviceTier")) {
    const std::string* tier = detail::stringMember(object, "serviceTier");
    const auto value = tier ? support::enumFromRaw<domain::SessionServiceTier>(*tier) : std::nullopt;
    if (!value) badEnvelope("selection serviceTier");
    selection.serviceTier = *value;
  }
  return selection;
}

request::ThreadCreate decodeThreadCreate(const Json& document, Ecosystem eco, std::int64_t version) {
  // Version 2 has passed the dispatcher for any ecosystem; here it is narrowed to paseo, before
  // the selection is looked at.
  if (version == 2 && eco != Ecosystem::paseo) throw DataPlaneCodecError::unsupportedVersion(2);
  const Json* object = detail::member(document, "selection");
  if (!object || !object->is_object()) badEnvelope("selection");
  domain::ThreadSelection selection = decodeSelection(*object);
  // The option and version 2 require each other: version 1 with a thinking option fails, and so
  // does version 2 without one.
  if (selection.thinkingOptionID.has_value() != (version == 2)) badEnvelope("selection thinkingOptionID");
  const bool paseoWithProvider = eco == Ecosystem::paseo && selection.providerID && !selection.providerID->empty();
  // An approval mode already demands paseo with a non-empty provider, so the service tier needs
  // its own check only when no approval mode is given. With both set and no provider, the error
  // names approvalModeID.
  if (selection.approvalModeID) {
    if (!paseoWithProvider) badEnvelope("selection approvalModeID");
  } else if (selection.serviceTier && !paseoWithProvider) {
    badEnvelope("selection serviceTier");
  }
  request::ThreadCreate create;
  create.eco = eco;
  create.operationID = detail::requiredString(document, "operationID");
  create.selection = std::move(selection);
  create.openCodeAgent = detail::optionalString(document, "agent");
  return create;
}

// --- catalog, history and timeline reads --------------------------------------------------

// Absent: no budget. Present: an integer token above zero (up to 2^64 - 1);
// null, Booleans, texts, fractions, exponents, zero and negatives all fail.
std::optional<std::uint64_t> catalogRemainingMilliseconds(const Json* value) {
  if (!value) return std::nullopt;
  // The parser stores a non-negative integer token as unsigned, so -5 and 5.0 miss this branch,
  // and 0 falls out of it; all three end in the throw below.
  if (value->is_number_unsigned()) {
    const auto milliseconds = value->get<std::uint64_t>();
    if (milliseconds > 0) return milliseconds;
  }
  badEnvelope("remainingMs");
}

request::ThreadCatalog decodeThreadCatalog(const Json& document, Ecosystem eco) {
  request::ThreadCatalog catalog;
  catalog.eco = eco;
  catalog.requestID = detail::requiredString(document, "requestID");
  const std::string* read = detail::stringMember(document, "read");
  // Any other text, another type or a missing "read" means an ordinary read, not an error.
  catalog.force = read && *read == "force";
  catalog.remainingMs = catalogRemainingMilliseconds(detail::member(document, "remainingMs"));
  return catalog;
}

std::optional<domain::TranscriptCoordinate> beforePosition(const Json& document) {
  const Json* position = detail::member(document, "beforePosition");
  // An incomplete position is dropped rather than refused: {"scope":"s","value":1.5} gives none,
  // because 1.5 is no integer token, and the page request still decodes.
  if (!position || !position->is_object()) return std::nullopt;
  const std::string* scope = detail::stringMember(*position, "scope");
  const auto value = detail::integerMember(*position, "value");
  if (!scope || !value) return std::nullopt;
  return domain::TranscriptCoordinate{*scope, *value};
}

request::HistoryPage decodeHistoryPage(const Json& document, Ecosystem eco) {
  request::HistoryPage page;
  page.eco = eco;
  page.request.beforePosition = beforePosition(document);
  page.requestID = detail::requiredString(document, "requestID");
  page.request.agentID = detail::requiredString(document, "agentID");
  page.request.beforeMessageID = detail::optionalString(document, "beforeMessageID");
  page.request.remoteCursor = detail::optionalString(document, "remoteCursor");
  // The default replaces only a missing or non-integer limit; an explicit 0 or -3 is passed on as
  // it is, so whoever uses the limit has to bound it.
  page.request.limit = detail::integerMember(document, "limit").value_or(kDefaultHistoryLimit);
  return page;
}

request::TimelineHead decodeTimelineHead(const Json& document, Ecosystem eco) {
  request::TimelineHead head;
  head.eco = eco;
  head.requestID = detail::requiredString(document, "requestID");
  head.agentID = detail::requiredString(document, "agentID");
  // Flags are lenient: a value of another type, such as 1, reads as false.
  head.snapshotOnly = detail::boolMember(document, "snapshotOnly").value_or(false);
  head.acceptsCompression = detail::boolMember(document, "acceptsCompressedSnapshot").value_or(false);
  // Without a text here the mode stays empty, which is distinct from any named mode.
  if (const std::string* mode = detail::stringMember(document, "timelineMode")) {
    head.mode = relay::relayTimelineHeadMode(*mode);
  }
  return head;
}

// --- kinds that need no ecosystem --------------------------------------------------------

DeviceRequest decodePushRequest(std::string_view kind, const Json& document) {
  // The dispatcher sends just two kinds here, and whatever is not "pushCapability" is read as an
  // app state, so another kind routed here needs its own branch.
  if (kind == "pushCapability") {
    request::PushCapability push;
    push.action = detail::requiredString(document, "action");
    if (push.action != "register" && push.action != "clear") throw DataPlaneCodecError::unsupportedCase(push.action);
    push.privacy = detail::optionalString(document, "privacy");
    // A privacy of the wrong type has already become absent and passes; a text outside the two
    // known values fails and is carried in the error.
    if (push.privacy && *push.privacy != "show" && *push.privacy != "hide") {
      throw DataPlaneCodecError::unsupportedCase(*push.privacy);
    }
    // This is the capability's own "version", separate from the envelope's "v"; any signed 64-bit
    // integer is accepted.
    const auto version = detail::integerMember(document, "version");
    if (!version) badEnvelope("version");
    push.version = *version;
    push.capabilityB64 = detail::optionalString(document, "capability");
    return push;
  }
  const std::string* state = detail::stringMember(document, "state");
  if (!state) badEnvelope("state");
  if (*state != "foreground" && *state != "background") throw DataPlaneCodecError::unsupportedCase(*state);
  return request::AppStateChanged{*state};
}

DeviceRequest decodeAuthDecision(const Json& document) {
  // A reference into the document, copied into the request only on return.
  const std::string& decision = detail::requiredString(document, "decision");
  if (decision != "approved" && decision != "declined") throw DataPlaneCodecError::unsupportedCase(decision);
  return request::AuthDecision{detail::requiredString(document, "requestID"), decision};
}

request::AuthCredential authCredential(const Json& document) {
  // Shared by the general dispatch and `decodeAuthCredential`, so both read the fields alike. When
  // the secret is missing, the error carries only the key's name.
  const std::string& requestID = detail::requiredString(document, "requestID");
  return request::AuthCredential{requestID, detail::requiredString(document, "secret")};
}

DeviceRequest decodeOrgStateSet(const Json& document) {
  // An empty optional compares unequal to 2, so a missing or non-integer "v" fails here too. The
  // check sits here because the dispatcher hands this kind over before its common version check.
  if (detail::integerMember(document, "v") != 2) badEnvelope("orgState version");
  const Json* key = detail::member(document, "key");
  // `requiredString` below reads inside the key and needs an object; without this test a text key
  // would raise the JSON library's type error instead of `badEnvelope`.
  if (!key || !key->is_object()) badEnvelope("key");
  const auto archived = detail::boolMember(document, "archived");
  if (!archived) badEnvelope("archived");
  const auto updatedAt = detail::integerMember(document, "updatedAt");
  if (!updatedAt) badEnvelope("updatedAt");
  OrgStateEntry entry;
  entry.key.hostID = detail::requiredString(*key, "hostID");
  entry.key.agentID = detail::requiredString(*key, "agentID");
  entry.archived = *archived;
  entry.updatedAt = *updatedAt;
  entry.deviceID = detail::requiredString(document, "deviceID");
  return request::OrgStateSet{std::move(entry)};
}

// --- kinds of one ecosystem --------------------------------------------------------------

std::optional<DeviceRequest> decodePaseoKind(std::string_view kind, const Json& document) {
  // An empty result means only that the kind is none of these four; a bad record of a matching
  // kind throws, so the caller can safely go on to test other kinds.
  if (kind == "paseoSessionModel") {
    return request::PaseoSessionModel{decodeValidRecord<domain::PaseoSessionModelWire::Request>(document, kind)};
  }
  if (kind == "paseoThinking") {
    return request::PaseoThinking{decodeValidRecord<domain::PaseoThinkingWire::Request>(document, kind)};
  }
  if (kind == "paseoServiceTier") {
    return request::PaseoServiceTier{decodeValidRecord<domain::PaseoServiceTierWire::Request>(document, kind)};
  }
  if (kind == "paseoPlanMode") {
    return request::PaseoPlanMode{decodeValidRecord<domain::PaseoPlanModeWire::Request>(document, kind)};
  }
  return std::nullopt;
}

DeviceRequest decodePaneKind(std::string_view kind, const Json& document, Ecosystem eco) {
  // A known but different ecosystem gives the same error as a missing one.
  if (eco != Ecosystem::herdr) badEnvelope("eco");
  const std::string& requestID = detail::requiredString(document, "requestID");
  // Returns before "paneID" is read, since a list needs no pane.
  if (kind == "paneList") return request::PaneList{eco, requestID};
  const std::string& paneID = detail::requiredString(document, "paneID");
  if (kind == "paneRead") {
    // 40 lines stand in for a missing or non-integer count; an explicit number is not bounded
    // here.
    return request::PaneRead{eco, requestID, paneID,
                             detail::integerMember(document, "lines").value_or(kDefaultPaneLines)};
  }
  // The caller admits three pane kinds, so what remains is "paneSendText". The text must be
  // present but may be empty.
  return request::PaneSendText{eco, requestID, paneID, detail::requiredString(document, "text")};
}

DeviceRequest decodeEcosystemKind(std::string_view kind, const Json& document, Ecosystem eco, std::int64_t version) {
  if (auto paseo = decodePaseoKind(kind, document)) return std::move(*paseo);
  if (kind == "turnInterrupt") {
    request::TurnInterrupt interrupt{eco, detail::requiredString(document, "agentID"),
                                     detail::requiredString(document, "turnID")};
    // A missing id has already thrown under its own key; an empty one is reported under the kind's
    // name.
    if (interrupt.agentID.empty() || interrupt.turnID.empty()) badEnvelope("turnInterrupt");
    return interrupt;
  }
  // Thread creation alone takes the version, since its rules differ between 1 and 2.
  if (kind == "threadCreate") return decodeThreadCreate(document, eco, version);
  if (kind == "threadCreationStatus") {
    return request::ThreadCreationStatus{eco, detail::requiredString(document, "operationID")};
  }
  if (kind == "threadCreationConfiguration") {
    return request::ThreadCreationConfiguration{CreationConfigurationWire::decodeRequestDocument(document)};
  }
  if (kind == "threadLookup") {
    return request::ThreadLookup{eco, detail::requiredString(document, "operationID"),
                                 detail::optionalString(document, "remoteID")};
  }
  if (kind == "threadCancel") {
    return request::ThreadCancel{eco, detail::requiredString(document, "operationID"),
                                 detail::optionalString(document, "remoteID")};
  }
  if (kind == "threadCatalog") return decodeThreadCatalog(document, eco);
  if (kind == "historyPage") return decodeHistoryPage(document, eco);
  if (kind == "timelineHead") return decodeTimelineHead(document, eco);
  if (kind == "paneList" || kind == "paneRead" || kind == "paneSendText") return decodePaneKind(kind, document, eco);
  if (kind == "provisioningRequest") {
    const std::string& grantType = detail::requiredString(document, "grantType");
    // The name is written back from the decoded enum, so it is a known raw value, not unchecked
    // text from the message.
    return request::Provisioning{std::string(support::rawValue(eco)), grantType,
                                 detail::requiredString(document, "payloadB64")};
  }
  // An unknown kind gets here only with "v" 1 and a valid ecosystem; with "v" 2 it is refused
  // earlier as an unsupported version, and without "eco" as a bad envelope.
  throw DataPlaneCodecError::unsupportedCase(std::string(kind));
}

// A command envelope read as a device request: its agent name comes from the
// body of any case.
DeviceRequest decodeCommandRequest(const Json* document) {
  // Has to run first: `document` may be null or an array here, and the dereferences of the
  // document and of its "command" member below rely on this call having thrown for such input.
  CommandEnvelope envelope = detail::decodeCommandDocument(document);
  request::Command command{envelope.eco, std::move(envelope.command), std::nullopt};
  const Json* body = detail::member(*document, "command");
  // The body may be of any JSON type and a member lookup needs an object, so a command given as
  // plain text simply has no agent.
  if (body->is_object()) command.openCodeAgent = detail::optionalString(*body, "agent");
  return command;
}

}  // namespace

namespace {

// A request from its parsed plaintext (null: not an object or an array),
// read in place.
DeviceRequest decodeParsedRequest(const Json* document);

}  // namespace

DeviceRequest decodeDeviceRequest(support::ByteView bytes) {
  // The parsed document is a local that lives until the request is built, which the in-place reads
  // depend on.
  const std::optional<Json> document = detail::parseDocument(bytes);
  return decodeParsedRequest(detail::documentOf(document));
}

DeviceRequest decodeDeviceRequestDocument(const support::Json& parsed) {
  // A scalar such as 5 becomes null, just as `parseDocument` gives no value for it, so both entry
  // points treat it alike.
  return decodeParsedRequest(parsed.is_object() || parsed.is_array() ? &parsed : nullptr);
}

namespace {

DeviceRequest decodeParsedRequest(const Json* document) {
  const std::string* kindText =
      document && document->is_object() ? detail::stringMember(*document, "kind") : nullptr;
  // Invalid JSON, an array, a missing kind and a kind that is not a text, such as 7, all take the
  // command path, whose envelope checks then decide the error.
  if (!kindText) return decodeCommandRequest(document);
  const std::string_view kind = *kindText;
  // This kind and the next two leave before the common version and ecosystem checks: the first
  // tests "v" itself, the others answer to their record's validity rule.
  if (kind == "orgStateSet") return decodeOrgStateSet(*document);
  if (kind == "pushControl") {
    return request::PushControl{decodeValidRecord<pairing::PushControlWire::Request>(*document, kind)};
  }
  if (kind == "hostSetupMutation") {
    return request::HostSetupMutation{decodeValidRecord<pairing::HostSetupWire::Mutation>(*document, kind)};
  }
  const auto version = detail::integerMember(*document, "v");
  if (!version) badEnvelope("envelope");
  // Version 2 exists for two kinds only: "threadCatalog" with "v" 2 throws
  // `unsupportedVersion(2)`, as does any kind with "v" 3, carrying 3.
  const bool admitted =
      *version == 1 || (*version == 2 && (kind == "threadCreate" || kind == "threadCreationConfiguration"));
  if (!admitted) throw DataPlaneCodecError::unsupportedVersion(*version);
  // These four kinds are settled before "eco" is read, so they decode without one. Moving the
  // ecosystem check up would refuse them.
  if (kind == "pushCapability" || kind == "appStateChanged") return decodePushRequest(kind, *document);
  if (kind == "authDecision") return decodeAuthDecision(*document);
  if (kind == "authCredential") return authCredential(*document);
  const auto eco = detail::ecosystemMember(*document);
  if (!eco) badEnvelope("eco");
  return decodeEcosystemKind(kind, *document, *eco, *version);
}

}  // namespace

namespace {

// The object of a stand-alone request: "v" the integer 1 and "kind" exactly
// `kind`, else "envelope".
const Json& standaloneRequest(const std::optional<Json>& document, std::string_view kind) {
  // The order matters: the object test guards the member lookup, which needs an object. A missing
  // "v" is an empty optional and so unequal to 1.
  if (!document || !document->is_object() || detail::integerMember(*document, "v") != 1) badEnvelope("envelope");
  const std::string* found = detail::stringMember(*document, "kind");
  if (!found || *found != kind) badEnvelope("envelope");
  // The reference points into the caller's optional, so callers keep the parsed document in a
  // named local for as long as they read from it.
  return *document;
}

Ecosystem requiredEcosystem(const Json& document) {
  const auto eco = detail::ecosystemMember(document);
  if (!eco) badEnvelope("eco");
  return *eco;
}

GitDiffQuery gitDiffQuery(const Json& document) {
  const Json* query = detail::member(document, "query");
  // Two shapes are accepted: the text "summary", or an object with a textual "file", so
  // {"file":"src/a.cpp"} asks for that path. Other keys in the object are ignored; "all" or
  // {"file":3} fails.
  if (query && query->is_string() && query->get_ref<const std::string&>() == "summary") {
    return git_diff_query::Summary{};
  }
  if (query && query->is_object()) {
    if (const std::string* file = detail::stringMember(*query, "file")) return git_diff_query::File{*file};
  }
  badEnvelope("query");
}

}  // namespace

GitDiffRequest decodeGitDiffRequest(support::ByteView bytes) {
  const std::optional<Json> parsed = detail::parseDocument(bytes);
  const Json& document = standaloneRequest(parsed, "gitDiffRequest");
  GitDiffRequest request;
  // Ecosystem and query are checked before the ids, so a message lacking both "query" and
  // "threadKey" reports the query.
  request.eco = requiredEcosystem(document);
  request.query = gitDiffQuery(document);
  request.operationID = detail::requiredString(document, "operationID");
  request.threadKey = detail::requiredString(document, "threadKey");
  return request;
}

GitBranchCatalogRequest decodeGitBranchCatalogRequest(support::ByteView bytes) {
  const std::optional<Json> parsed = detail::parseDocument(bytes);
  const Json& document = standaloneRequest(parsed, "gitBranchCatalogRequest");
  GitBranchCatalogRequest request;
  request.eco = requiredEcosystem(document);
  request.operationID = detail::requiredString(document, "operationID");
  // Must be present as a text; an empty directory passes this decoder.
  request.directory = detail::requiredString(document, "directory");
  return request;
}

request::AuthCredential decodeAuthCredential(support::ByteView bytes) {
  const std::optional<Json> parsed = detail::parseDocument(bytes);
  // Unlike the general dispatch, any other kind is refused here as a bad envelope, so a caller
  // expecting a credential cannot receive another request.
  return authCredential(standaloneRequest(parsed, "authCredential"));
}

}  // namespace varn::connector::DataPlaneCodec
