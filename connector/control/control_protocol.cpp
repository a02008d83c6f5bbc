/*
 * Turns control requests and responses into single JSON lines and back. Decoding a request checks
 * that the line is an object, reads "v" and "action", finds the name in a table built at compile
 * time from the alternatives of `ControlAction`, and lets that entry's decoder read the keys its
 * record declares. Encoding visits the variant and walks the same field list, so both directions
 * follow one description. Failures travel as `DecodeError`, gaining their keys on the way out. The
 * table is constant and the functions work on their arguments, so calls share no mutable state.
 */
#include "connector/control/control_protocol.h"
#include "support/json_library.h"

#include <array>
#include <type_traits>
#include <utility>

#include "support/base64.h"
#include "support/json_codec.h"

namespace varn::connector {

namespace {

using support::DecodeError;
using support::Json;

DecodeError keyed(DecodeError error, std::string_view key) {
  error.prependKey(key);
  return error;
}

// Folds an absent key and an explicit null into nullptr; a caller that must tell them apart asks
// `contains` afterwards. The pointer aims into `object` and is good only while that lives.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Reads one key, prefixing a failure with where it happened.
template <class F>
auto atKey(std::string_view key, F&& read) {
  try {
    return read();
  } catch (DecodeError& error) {
    // The error is caught by reference and the bare throw passes on the same object, so nested
    // calls build the path from the inside out: a bad text at "x" within "params" gets "x" first,
    // then "params" ahead of it.
    error.prependKey(key);
    throw;
  }
}

std::string requiredString(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) {
    // For {"id":null} the key exists but holds no value, and `keyed` adds its name; for {} the
    // name is already the argument of `keyNotFound`.
    if (object.contains(key)) throw keyed(DecodeError::valueNotFound("String"), key);
    throw DecodeError::keyNotFound(key);
  }
  return atKey(key, [&] { return support::json::expectString(*value); });
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  return atKey(key, [&] { return support::json::expectString(*value); });
}

bool optionalBool(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return false;
  return atKey(key, [&] { return support::json::expectBool(*value); });
}

std::map<std::string, std::string> requiredStringMap(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) {
    if (object.contains(key)) throw keyed(DecodeError::valueNotFound("Dictionary"), key);
    throw DecodeError::keyNotFound(key);
  }
  // The map is returned only when each entry has been read, so a failure leaves the member being
  // filled untouched.
  return atKey(key, [&] {
    std::map<std::string, std::string> out;
    for (const auto& item : support::json::expectObject(*value)) {
      const Json& entry = item.second;
      out[item.first] = atKey(item.first, [&] { return support::json::expectString(entry); });
    }
    return out;
  });
}

// How a key is read, by the kind of the member it fills.
void readKey(const Json& object, std::string_view key, std::string& into) { into = requiredString(object, key); }
void readKey(const Json& object, std::string_view key, std::optional<std::string>& into) {
  into = optionalString(object, key);
}
void readKey(const Json& object, std::string_view key, bool& into) { into = optionalBool(object, key); }
void readKey(const Json& object, std::string_view key, std::map<std::string, std::string>& into) {
  into = requiredStringMap(object, key);
}

// How a key is written, by the kind of the member it comes from.
void writeKey(nlohmann::ordered_json& out, std::string_view key, const std::string& value) {
  out[std::string(key)] = value;
}
void writeKey(nlohmann::ordered_json& out, std::string_view key, const std::optional<std::string>& value) {
  if (value) out[std::string(key)] = *value;
}
// False is left out because the reader takes absence as false. A char pointer passed as the value
// would pick this overload, since pointer to bool is a standard conversion and beats the one to
// `std::string`.
void writeKey(nlohmann::ordered_json& out, std::string_view key, bool value) {
  if (value) out[std::string(key)] = true;
}
void writeKey(nlohmann::ordered_json& out, std::string_view key, const std::map<std::string, std::string>& value) {
  // Made an object explicitly: a default value is null, so an empty map would be written as null,
  // which `requiredStringMap` refuses.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, text] : value) object[name] = text;
  out[std::string(key)] = std::move(object);
}

template <class Action>
concept HasRequestFields = requires { Action::requestFields(); };

// The action of a request object whose "action" names `Action`: its keys read
// in the order of its fields, so the first that fails is the one reported.
template <class Action>
ControlAction decodeAs(const Json& object) {
  Action action;
  if constexpr (HasRequestFields<Action>) {
    // The comma fold runs left to right, which is what makes the declared field order the reading
    // order. A record without `requestFields()` skips this and is returned default-constructed.
    support::applyFields([&](const auto&... fields) { (readKey(object, fields.key, action.*(fields.member)), ...); },
                         Action::requestFields());
  }
  return action;
}

template <class Action>
void encodeKeys(nlohmann::ordered_json& out, const Action& action) {
  if constexpr (HasRequestFields<Action>) {
    support::applyFields([&](const auto&... fields) { (writeKey(out, fields.key, action.*(fields.member)), ...); },
                         Action::requestFields());
  }
}

struct ActionEntry {
  // Views a static constant of the record, so it stays valid for the whole run, also in the lists
  // of names handed to callers.
  std::string_view name;
  ControlAction (*decode)(const Json& object);
  bool forTools;
};

template <class A>
constexpr bool forTools() {
  if constexpr (requires { A::kForTools; }) {
    return A::kForTools;
  } else {
    return false;
  }
}

// Expands to one entry for each alternative of the variant, at the same index: `Status` is entry
// 0, `Pair` entry 1. A new alternative thus enters the table without an edit here.
template <std::size_t... I>
constexpr std::array<ActionEntry, sizeof...(I)> entriesOf(std::index_sequence<I...>) {
  return {ActionEntry{std::variant_alternative_t<I, ControlAction>::kAction,
                      &decodeAs<std::variant_alternative_t<I, ControlAction>>,
                      forTools<std::variant_alternative_t<I, ControlAction>>()}...};
}

// The table's actions by name, in its order.
constexpr auto kActions = entriesOf(std::make_index_sequence<std::variant_size_v<ControlAction>>{});

constexpr bool namesAreDistinct() {
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    for (std::size_t j = i + 1; j < kActions.size(); ++j) {
      if (kActions[i].name == kActions[j].name) return false;
    }
  }
  return true;
}
// `decodeAction` stops at the first match, so a second record with the same name could never be
// decoded; the build stops instead.
static_assert(namesAreDistinct(), "two actions of the table have one name");

ControlAction decodeAction(const Json& object, const std::string& name) {
  for (const ActionEntry& entry : kActions) {
    if (entry.name == name) return entry.decode(object);
  }
  DecodeError error = DecodeError::dataCorrupted("unknown action " + name);
  error.prependKey("action");
  throw error;
}

}  // namespace

std::string_view controlActionName(const ControlAction& action) {
  // `decltype(a)` is a const reference, through which `kAction` cannot be named, hence the
  // stripping.
  return std::visit([](const auto& a) { return std::remove_cvref_t<decltype(a)>::kAction; }, action);
}

std::vector<std::string_view> controlActionNames() {
  std::vector<std::string_view> names;
  for (const ActionEntry& entry : kActions) names.push_back(entry.name);
  return names;
}

std::vector<std::string_view> controlUserActionNames() {
  std::vector<std::string_view> names;
  for (const ActionEntry& entry : kActions) {
    if (!entry.forTools) names.push_back(entry.name);
  }
  return names;
}

ControlResponse ControlResponse::success(support::Bytes payload) {
  return ControlResponse{true, std::nullopt, std::nullopt, std::move(payload)};
}

ControlResponse ControlResponse::failure(std::string code, std::string message) {
  // Filled by position: ok, code, message, payload. Code and message have the same type, so
  // swapping those two members in the struct would still compile and exchange them.
  return ControlResponse{false, std::move(code), std::move(message), std::nullopt};
}

ControlRequest decodeControlRequest(std::string_view line) {
  const Json document = support::parseJson(line);
  const Json& object = document;
  if (!object.is_object()) {
    throw DecodeError::typeMismatch("Expected to decode Dictionary but found " +
                                    std::string(support::json::typeDescription(object)) + " instead.");
  }
  ControlRequest request;
  const Json* v = member(object, "v");
  if (!v) {
    if (object.contains("v")) throw keyed(DecodeError::valueNotFound("Int64"), "v");
    throw DecodeError::keyNotFound("v");
  }
  // Read before the action, so a request with both at fault reports "v". The number is carried and
  // not compared with 1 here.
  request.v = atKey("v", [&] { return support::json::expectInt64(*v, "Int64"); });
  const std::string name = requiredString(object, "action");
  request.action = decodeAction(object, name);
  return request;
}

std::string encodeControlRequest(const ControlRequest& request) {
  nlohmann::ordered_json out;
  out["v"] = request.v;
  out["action"] = std::string(controlActionName(request.action));
  std::visit([&](const auto& action) { encodeKeys(out, action); }, request.action);
  // An indent of -1 keeps the text on one line, and line feeds inside strings are escaped. Invalid
  // UTF-8 becomes the replacement character instead of making `dump` throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encodeControlResponse(const ControlResponse& response) {
  // A failure with code "busy" and message "wait" becomes
  // {"code":"busy","message":"wait","ok":false}; without a payload that key does not appear.
  Json out = Json::object();
  out["ok"] = response.ok;
  if (response.code) out["code"] = *response.code;
  if (response.message) out["message"] = *response.message;
  if (response.payload) out["payload"] = support::base64Encode(*response.payload);
  return support::writeJson(out);
}

ControlResponse decodeControlResponse(std::string_view line) {
  const Json object = support::parseJson(line);
  if (!object.is_object()) throw DecodeError::typeMismatch("Expected to decode Dictionary");
  ControlResponse response;
  const Json* ok = member(object, "ok");
  // A null "ok" is reported as a missing key too, unlike the required keys of a request.
  if (!ok) throw DecodeError::keyNotFound("ok");
  response.ok = atKey("ok", [&] { return support::json::expectBool(*ok); });
  response.code = optionalString(object, "code");
  response.message = optionalString(object, "message");
  if (std::optional<std::string> payload = optionalString(object, "payload")) {
    std::optional<support::Bytes> bytes = support::base64Decode(*payload);
    // `base64Decode` answers with none for a bad text, so the error and its key are made here. An
    // absent "payload" leaves the member without a value rather than with empty bytes.
    if (!bytes) {
      DecodeError error = DecodeError::dataCorrupted("payload is not Base64");
      error.prependKey("payload");
      throw error;
    }
    response.payload = std::move(*bytes);
  }
  return response;
}

ControlResponse badRequestResponse(std::string_view description) {
  return ControlResponse::failure("badRequest", "request is not a valid ControlRequest: " + std::string(description));
}

}  // namespace varn::connector
