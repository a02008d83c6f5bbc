/*
 * Reads server JSON into the bridge's records and brings v2 events and messages into their v1
 * shapes. The public readers parse a text and hand the tree to support::decodeJson, with
 * hand-written conversions here for sessions and part types, whose rules go beyond a plain field
 * list. A DecodeError starts at the innermost value, and each enclosing level puts its own key or
 * index in front before rethrowing, so the path reads from the outside in. Events keep their
 * properties both as text, which gives them their value, and as a parsed tree, which saves parsing
 * again.
 */
#include "bridges/opencode/wire/opencode_records.h"
#include "support/json_library.h"

#include "support/base64.h"
#include "support/json_codec.h"

namespace varn::opencode {

namespace {

using support::DecodeError;
using support::Json;

// Folds a missing key into null, so callers test one condition for both. The reference points into
// the object or at the shared static null, so the object must outlive it.
const Json& member(const Json& object, std::string_view key) {
  static const Json null;
  const auto it = object.find(std::string(key));
  return it == object.end() ? null : *it;
}

// Missing and null fail differently: a missing key gives keyNotFound, which carries the key
// itself, while the null and wrong-type errors know only the value and get the key prepended here.
std::string requiredString(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  if (it == object.end()) throw DecodeError::keyNotFound(key);
  if (it->is_null()) {
    auto error = DecodeError::valueNotFound("String");
    error.prependKey(key);
    throw error;
  }
  if (!it->is_string()) {
    auto error = DecodeError::typeMismatch("Expected to decode String but found another value.");
    error.prependKey(key);
    throw error;
  }
  return it->get<std::string>();
}

// A string member that may be missing or null (then `fallback`).
std::string optionalString(const Json& object, std::string_view key, std::string fallback) {
  const Json& value = member(object, key);
  if (value.is_null()) return fallback;
  if (!value.is_string()) {
    auto error = DecodeError::typeMismatch("Expected to decode String but found another value.");
    error.prependKey(key);
    throw error;
  }
  return value.get<std::string>();
}

// Returns its own argument, so a check can sit inside a larger expression; the reference lives
// only as long as what was passed in.
const Json& expectObject(const Json& json) {
  if (!json.is_object()) throw DecodeError::typeMismatch("Expected to decode Dictionary but found another value.");
  return json;
}

template <class T>
T decodeText(std::string_view text) {
  return support::decodeJson<T>(support::parseJson(text));
}

// Shared shape of the v2 listings: "data" must be present, "cursor" may be missing or null. One
// bad element fails the whole page.
template <class T>
OCListPage<T> decodePage(std::string_view text) {
  const Json json = support::parseJson(text);
  expectObject(json);
  OCListPage<T> page;
  const auto data = json.find("data");
  if (data == json.end()) throw DecodeError::keyNotFound("data");
  try {
    page.data = support::decodeJson<std::vector<T>>(*data);
  } catch (DecodeError& error) {
    // The error is caught by non-const reference and rethrown with a bare throw, so the added key
    // travels on with the same exception object.
    error.prependKey("data");
    throw;
  }
  try {
    // member() gives null for a missing cursor, which the optional reads as absent.
    page.cursor = support::decodeJson<std::optional<OCCursor>>(member(json, "cursor"));
  } catch (DecodeError& error) {
    error.prependKey("cursor");
    throw;
  }
  return page;
}

// Pairs come in the order the JSON object iterates its members. One unreadable status fails the
// whole list, with its session id in the path.
std::vector<std::pair<std::string, OCSessionStatus>> statusesOf(const Json& json) {
  std::vector<std::pair<std::string, OCSessionStatus>> statuses;
  for (const auto& [id, value] : expectObject(json).items()) {
    try {
      statuses.emplace_back(id, support::decodeJson<OCSessionStatus>(value));
    } catch (DecodeError& error) {
      error.prependKey(id);
      throw;
    }
  }
  return statuses;
}

// The v1 properties of an execution event: {"sessionID"?, "status":{"type"}}.
Json executionProperties(const Json& data, std::string_view statusType) {
  Json out = Json::object();
  out["status"] = Json{{"type", std::string(statusType)}};
  // A missing or non-string sessionID is left out instead of failing the event. With
  // {"sessionID":"s1"} and "busy" the result is {"sessionID":"s1","status":{"type":"busy"}}.
  if (data.is_object() && !data.empty()) {
    const auto session = data.find("sessionID");
    if (session != data.end() && session->is_string()) out["sessionID"] = *session;
  }
  return out;
}

}  // namespace

// HTTP Basic splits the pair at the first colon, so the username must not contain one; the
// password may. inUse() is not consulted here, so that choice stays with the caller.
std::string BasicAuth::authorizationValue() const { return "Basic " + support::base64Encode(username + ":" + password); }

std::optional<std::string> SessionIDEnvelope::resolved() const {
  // Presence decides, not content: an empty top-level "sessionID" still wins over the one in
  // "info".
  if (sessionID) return sessionID;
  if (info && info->sessionID) return info->sessionID;
  return std::nullopt;
}

// --- OCSession ---------------------------------------------------------------------

Json varnToJson(const OCSession& value, const support::JsonOptions& options) {
  Json out = Json::object();
  out["id"] = value.id;
  // Slug and version are written even when empty, so a session read without them gains both keys
  // here yet reads back as an equal value.
  out["slug"] = value.slug;
  out["version"] = value.version;
  out["projectID"] = value.projectID;
  out["directory"] = value.directory;
  out["title"] = value.title;
  out["time"] = support::encodeJson(value.time, options);
  return out;
}

void varnFromJson(const Json& json, OCSession& value, const support::JsonOptions& options) {
  expectObject(json);
  // Filled in a local and moved out at the end, so a throw halfway leaves the caller's value
  // untouched.
  OCSession session;
  session.id = requiredString(json, "id");
  session.slug = optionalString(json, "slug", "");
  session.version = optionalString(json, "version", "");
  session.projectID = requiredString(json, "projectID");
  // Only a missing or null "directory" falls through to "location". One of the wrong type fails in
  // requiredString, even if "location" holds a usable directory.
  if (!member(json, "directory").is_null()) {
    session.directory = requiredString(json, "directory");
  } else {
    const auto location = json.find("location");
    if (location == json.end()) throw DecodeError::keyNotFound("location");
    try {
      session.directory = requiredString(expectObject(*location), "directory");
    } catch (DecodeError& error) {
      error.prependKey("location");
      throw;
    }
  }
  session.title = requiredString(json, "title");
  const auto time = json.find("time");
  if (time == json.end()) throw DecodeError::keyNotFound("time");
  try {
    session.time = support::decodeJson<OCSessionTime>(*time, options);
  } catch (DecodeError& error) {
    error.prependKey("time");
    throw;
  }
  value = std::move(session);
}

// --- part types ----------------------------------------------------------------------

OCMessagePartType OCMessagePartType::of(std::string_view name) {
  // Known names leave unknownName empty, which the defaulted equality relies on. Anything else
  // keeps its text, so "foo" becomes unknown with "foo" and name() gives "foo" back.
  if (name == "text") return {Kind::text, {}};
  if (name == "tool") return {Kind::tool, {}};
  if (name == "step") return {Kind::step, {}};
  if (name == "reasoning") return {Kind::reasoning, {}};
  if (name == "patch") return {Kind::patch, {}};
  return {Kind::unknown, std::string(name)};
}

std::string OCMessagePartType::name() const {
  switch (kind) {
    case Kind::text: return "text";
    case Kind::tool: return "tool";
    case Kind::step: return "step";
    case Kind::reasoning: return "reasoning";
    case Kind::patch: return "patch";
    case Kind::unknown: return unknownName;
  }
  return unknownName;
}

Json varnToJson(const OCMessagePartType& value, const support::JsonOptions&) { return value.name(); }

void varnFromJson(const Json& json, OCMessagePartType& value, const support::JsonOptions&) {
  if (!json.is_string()) throw DecodeError::typeMismatch("Expected to decode String but found another value.");
  value = OCMessagePartType::of(json.get_ref<const std::string&>());
}

// --- events ----------------------------------------------------------------------------

std::optional<OCEventType> v2EventTypeOf(std::string_view name) {
  // All four execution names share one type; decodeOCEvent tells started from the rest by the name
  // itself and puts busy or idle into the properties.
  if (name == "session.execution.started" || name == "session.execution.succeeded" ||
      name == "session.execution.failed" || name == "session.execution.interrupted") {
    return OCEventType::sessionStatus;
  }
  if (name == "session.text.ended") return OCEventType::messagePartUpdated;
  if (name == "permission.asked") return OCEventType::permissionAsked;
  return std::nullopt;
}

OCEvent decodeOCEvent(const Json& json) {
  expectObject(json);
  const auto properties = json.find("properties");
  // The presence of "properties" alone picks the v1 form, even when its value is null, and no "id"
  // is then asked for.
  if (properties != json.end()) {
    OCEvent event;
    const auto type = json.find("type");
    if (type == json.end()) throw DecodeError::keyNotFound("type");
    try {
      event.type = support::decodeJson<OCEventType>(*type);
    } catch (DecodeError& error) {
      error.prependKey("type");
      throw;
    }
    event.properties = support::writeJson(*properties);
    event.parsed = std::make_shared<const Json>(*properties);
    return event;
  }
  // Called for its check only: a v2 event without a string id is rejected, and the id itself is
  // not kept.
  requiredString(json, "id");
  const std::string name = requiredString(json, "type");
  std::optional<OCEventType> type = v2EventTypeOf(name);
  // Names outside the v2 table may still be v1 names, such as "session.created"; they then take
  // their type from the enumeration and their data unchanged.
  if (!type) type = support::enumFromRaw<OCEventType>(name);
  if (!type) {
    auto error = DecodeError::dataCorrupted("v2 事件名无内部映射:" + name);
    error.prependKey("type");
    throw error;
  }
  const auto data = json.find("data");
  if (data == json.end()) throw DecodeError::keyNotFound("data");
  OCEvent event{*type, {}, {}};
  Json chosen;
  if (name == "session.execution.started") {
    chosen = executionProperties(*data, "busy");
  } else if (name == "session.execution.succeeded" || name == "session.execution.failed" ||
             name == "session.execution.interrupted") {
    // Success, failure and interruption all end as idle, so the outcome can't be told from the
    // resulting event.
    chosen = executionProperties(*data, "idle");
  } else {
    chosen = *data;
  }
  // The text must be written before the tree is moved into the shared pointer on the next line.
  event.properties = support::writeJson(chosen);
  event.parsed = std::make_shared<const Json>(std::move(chosen));
  return event;
}

OCEvent decodeOCEventText(std::string_view text) { return decodeOCEvent(support::parseJson(text)); }

std::string encodeOCEvent(const OCEvent& event) {
  Json out = Json::object();
  out["type"] = std::string(support::rawValue(event.type));
  // Works from the text, not the cached tree, so text that is not valid JSON throws here.
  out["properties"] = support::parseJson(event.properties);
  return support::writeJson(out);
}

// --- normalisation ---------------------------------------------------------------------

std::optional<OCMessageEntry> V2MessageEntry::normalized(const std::string& sessionID) const {
  const bool user = type == "user";
  if (!user && type != "assistant") return std::nullopt;
  // Absent text drops a user entry, while an empty string counts as text and keeps it.
  if (user && !text) return std::nullopt;
  OCMessageEntry entry;
  entry.info.id = id;
  entry.info.role = user ? "user" : "assistant";
  entry.info.sessionID = sessionID;
  entry.info.time = {time.created, time.completed};
  entry.info.cost = cost;
  entry.info.tokens = tokens;
  if (user) {
    OCMessagePart part;
    // A user entry has exactly one part, which takes the message's own id.
    part.id = id;
    part.type = OCMessagePartType::of("text");
    part.text = text;
    part.messageID = id;
    part.sessionID = sessionID;
    entry.parts.push_back(std::move(part));
    return entry;
  }
  entry.info.agent = agent.value_or("");
  // The two Model types list their members in opposite order: here the provider comes first, then
  // the model's id.
  if (model) entry.info.model = OCMessage::Model{model->providerID, model->id};
  if (content) {
    for (std::size_t i = 0; i < content->size(); ++i) {
      const Content& element = (*content)[i];
      OCMessagePart part;
      // An element without an id gets one from its position: the third element of message "m1"
      // becomes "m1-content-2". The same element keeps that id across readings only while its
      // index stays the same.
      part.id = element.id.value_or(id + "-content-" + std::to_string(i));
      if (element.type == "text" || element.type == "tool" || element.type == "reasoning") {
        part.type = OCMessagePartType::of(element.type);
      } else {
        // Skips of() on purpose of the result: a v2 "step" or "patch" stays unknown under its
        // name, whereas of() would give it the known kind, and the two do not compare equal.
        part.type = {OCMessagePartType::Kind::unknown, element.type};
      }
      part.text = element.text;
      part.messageID = id;
      part.sessionID = sessionID;
      entry.parts.push_back(std::move(part));
    }
  }
  return entry;
}

// --- readers ------------------------------------------------------------------------------

OCHealth decodeOCHealth(std::string_view text) { return decodeText<OCHealth>(text); }
std::vector<OCSession> decodeOCSessions(std::string_view text) { return decodeText<std::vector<OCSession>>(text); }
OCSession decodeOCSession(std::string_view text) { return decodeText<OCSession>(text); }

OCSession decodeOCSessionEnvelope(std::string_view text) {
  const Json json = support::parseJson(text);
  expectObject(json);
  const auto data = json.find("data");
  if (data == json.end()) throw DecodeError::keyNotFound("data");
  try {
    return support::decodeJson<OCSession>(*data);
  } catch (DecodeError& error) {
    error.prependKey("data");
    throw;
  }
}

std::vector<std::pair<std::string, OCSessionStatus>> decodeOCSessionStatuses(std::string_view text) {
  return statusesOf(support::parseJson(text));
}

std::vector<std::pair<std::string, OCSessionStatus>> decodeV2ActiveEnvelope(std::string_view text) {
  const Json json = support::parseJson(text);
  expectObject(json);
  const auto data = json.find("data");
  if (data == json.end()) throw DecodeError::keyNotFound("data");
  try {
    return statusesOf(*data);
  } catch (DecodeError& error) {
    error.prependKey("data");
    throw;
  }
}

std::vector<OCProject> decodeOCProjects(std::string_view text) { return decodeText<std::vector<OCProject>>(text); }
std::vector<OCProjectDirectory> decodeOCProjectDirectories(std::string_view text) {
  return decodeText<std::vector<OCProjectDirectory>>(text);
}
std::vector<OCMessageEntry> decodeOCMessageEntries(std::string_view text) {
  return decodeText<std::vector<OCMessageEntry>>(text);
}
std::vector<OCPermissionRequest> decodeOCPermissionRequests(std::string_view text) {
  return decodeText<std::vector<OCPermissionRequest>>(text);
}
OCListPage<OCSession> decodeOCSessionPage(std::string_view text) { return decodePage<OCSession>(text); }
OCListPage<V2MessageEntry> decodeV2MessagePage(std::string_view text) { return decodePage<V2MessageEntry>(text); }
OCListPage<V2PermissionWire> decodeV2PermissionPage(std::string_view text) {
  return decodePage<V2PermissionWire>(text);
}

// Success is simply not throwing. Only a string "id" in each element is checked, and an empty
// array passes.
void decodeV2ProbeEnvelope(std::string_view text) {
  const Json json = support::parseJson(text);
  expectObject(json);
  const auto data = json.find("data");
  if (data == json.end()) throw DecodeError::keyNotFound("data");
  if (!data->is_array()) throw DecodeError::typeMismatch("Expected to decode Array but found another value.");
  for (std::size_t i = 0; i < data->size(); ++i) {
    try {
      requiredString(expectObject((*data)[i]), "id");
    } catch (DecodeError& error) {
      // Index first, then key, since each call puts its part in front: a null id in the third
      // element gives the path data, 2, id.
      error.prependIndex(i);
      error.prependKey("data");
      throw;
    }
  }
}

const Json& OCEvent::propertiesJson() const {
  // Fills the mutable cache on first use despite const. Once set, the tree is returned without
  // looking at the text, so code that changes properties must also reset parsed. Copies of an
  // event made after that share one tree.
  if (!parsed) parsed = std::make_shared<const Json>(support::parseJson(properties));
  return *parsed;
}

std::optional<std::string> sessionIDOfEvent(const OCEvent& event) {
  // Goes through the cached tree, unlike sessionIDOfProperties, which parses its text on each
  // call. A failed decode reads as no session.
  const auto envelope = support::tryDecode([&] { return support::decodeJson<SessionIDEnvelope>(event.propertiesJson()); });
  if (!envelope) return std::nullopt;
  return envelope->resolved();
}

std::optional<std::string> sessionIDOfProperties(std::string_view properties) {
  const auto envelope = support::tryDecode([&] { return decodeText<SessionIDEnvelope>(properties); });
  if (!envelope) return std::nullopt;
  return envelope->resolved();
}

std::string decodeFailureText(const std::exception& error) {
  // Only a DecodeError knows where it happened; other exceptions, such as a parser's own, show
  // their plain what().
  if (const auto* decode = dynamic_cast<const DecodeError*>(&error)) {
    const std::string path = decode->pathText();
    return path.empty() ? decode->description() : decode->description() + " (at " + path + ")";
  }
  return error.what();
}

}  // namespace varn::opencode
