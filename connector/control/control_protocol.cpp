#include "connector/control/control_protocol.h"
#include "support/json_library.h"

#include "support/base64.h"
#include "support/json_codec.h"
#include "support/visit.h"

namespace varn::connector {

namespace {

using support::DecodeError;
using support::Json;
namespace act = control_action;

DecodeError keyed(DecodeError error, std::string_view key) {
  error.prependKey(key);
  return error;
}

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
    error.prependKey(key);
    throw;
  }
}

std::string requiredString(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) {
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
  return atKey(key, [&] {
    std::map<std::string, std::string> out;
    for (const auto& item : support::json::expectObject(*value)) {
      const Json& entry = item.second;
      out[item.first] = atKey(item.first, [&] { return support::json::expectString(entry); });
    }
    return out;
  });
}

ControlAction decodeAction(const Json& object, const std::string& name) {
  if (name == "status") return act::Status{};
  if (name == "pair") return act::Pair{};
  if (name == "devicesList") return act::DevicesList{};
  if (name == "ecoList") return act::EcoList{};
  if (name == "updateStatus") return act::UpdateStatus{};
  if (name == "semanticState") return act::SemanticState{};
  if (name == "reloadReadBudget") return act::ReloadReadBudget{};
  if (name == "pairInviteStatus") return act::PairInviteStatus{requiredString(object, "id")};
  if (name == "devicesRevoke") return act::DevicesRevoke{requiredString(object, "id")};
  if (name == "doctor") return act::Doctor{optionalString(object, "export"), optionalBool(object, "replace")};
  if (name == "ecoEnable") return act::EcoEnable{requiredString(object, "eco")};
  if (name == "ecoDisable") return act::EcoDisable{requiredString(object, "eco")};
  if (name == "updateCheck") return act::UpdateCheck{optionalBool(object, "background")};
  if (name == "openWindow") return act::OpenWindow{requiredString(object, "window")};
  if (name == "semanticAction") {
    act::SemanticAction action;
    action.idempotencyKey = requiredString(object, "idempotencyKey");
    action.kind = requiredString(object, "kind");
    action.params = requiredStringMap(object, "params");
    return action;
  }
  if (name == "semantic") return act::Semantic{optionalString(object, "device"), requiredString(object, "request")};
  if (name == "gitWatchFault") return act::GitWatchFault{requiredString(object, "mode")};
  DecodeError error = DecodeError::dataCorrupted("unknown action " + name);
  error.prependKey("action");
  throw error;
}

}  // namespace

std::string_view controlActionName(const ControlAction& action) {
  return std::visit(support::Overloaded{ [](const act::Status&) { return std::string_view("status"); },
      [](const act::Pair&) { return std::string_view("pair"); },
      [](const act::PairInviteStatus&) { return std::string_view("pairInviteStatus"); },
      [](const act::DevicesList&) { return std::string_view("devicesList"); },
      [](const act::DevicesRevoke&) { return std::string_view("devicesRevoke"); },
      [](const act::Doctor&) { return std::string_view("doctor"); },
      [](const act::EcoList&) { return std::string_view("ecoList"); },
      [](const act::EcoEnable&) { return std::string_view("ecoEnable"); },
      [](const act::EcoDisable&) { return std::string_view("ecoDisable"); },
      [](const act::UpdateStatus&) { return std::string_view("updateStatus"); },
      [](const act::UpdateCheck&) { return std::string_view("updateCheck"); },
      [](const act::OpenWindow&) { return std::string_view("openWindow"); },
      [](const act::SemanticState&) { return std::string_view("semanticState"); },
      [](const act::SemanticAction&) { return std::string_view("semanticAction"); },
      [](const act::Semantic&) { return std::string_view("semantic"); },
      [](const act::GitWatchFault&) { return std::string_view("gitWatchFault"); },
      [](const act::ReloadReadBudget&) { return std::string_view("reloadReadBudget"); }}, action);
}

ControlResponse ControlResponse::success(support::Bytes payload) {
  return ControlResponse{true, std::nullopt, std::nullopt, std::move(payload)};
}

ControlResponse ControlResponse::failure(std::string code, std::string message) {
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
  request.v = atKey("v", [&] { return support::json::expectInt64(*v, "Int64"); });
  const std::string name = requiredString(object, "action");
  request.action = decodeAction(object, name);
  return request;
}

std::string encodeControlRequest(const ControlRequest& request) {
  nlohmann::ordered_json out;
  out["v"] = request.v;
  out["action"] = std::string(controlActionName(request.action));
  std::visit(support::Overloaded{ [](const act::Status&) {}, [](const act::Pair&) {}, [](const act::DevicesList&) {},
      [](const act::EcoList&) {}, [](const act::UpdateStatus&) {}, [](const act::SemanticState&) {},
      [](const act::ReloadReadBudget&) {}, [&](const act::PairInviteStatus& a) { out["id"] = a.id; },
      [&](const act::DevicesRevoke& a) { out["id"] = a.id; },
      [&](const act::Doctor& a) {
        if (a.exportPath) out["export"] = *a.exportPath;
        if (a.replace) out["replace"] = true;
      },
      [&](const act::EcoEnable& a) { out["eco"] = a.eco; }, [&](const act::EcoDisable& a) { out["eco"] = a.eco; },
      [&](const act::UpdateCheck& a) {
        if (a.background) out["background"] = true;
      },
      [&](const act::OpenWindow& a) { out["window"] = a.window; },
      [&](const act::SemanticAction& a) {
        out["idempotencyKey"] = a.idempotencyKey;
        out["kind"] = a.kind;
        nlohmann::ordered_json params = nlohmann::ordered_json::object();
        for (const auto& [k, value] : a.params) params[k] = value;
        out["params"] = params;
      },
      [&](const act::Semantic& a) {
        if (a.device) out["device"] = *a.device;
        out["request"] = a.request;
      },
      [&](const act::GitWatchFault& a) { out["mode"] = a.mode; }}, request.action);
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encodeControlResponse(const ControlResponse& response) {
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
  if (!ok) throw DecodeError::keyNotFound("ok");
  response.ok = atKey("ok", [&] { return support::json::expectBool(*ok); });
  response.code = optionalString(object, "code");
  response.message = optionalString(object, "message");
  if (std::optional<std::string> payload = optionalString(object, "payload")) {
    std::optional<support::Bytes> bytes = support::base64Decode(*payload);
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
