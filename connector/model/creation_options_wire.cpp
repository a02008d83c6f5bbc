#include "connector/model/creation_options_wire.h"
#include "support/json_library.h"

#include "connector/model/data_plane_codec_error.h"
#include "connector/model/options_read_budget.h"
#include "support/error.h"

namespace varn::connector {

bool operator==(const CreationOptionsLife& a, const CreationOptionsLife& b) {
  return a.processInstance == b.processInstance && a.sourceID == b.sourceID && a.resolverEpoch == b.resolverEpoch &&
         a.scope == b.scope && a.entryID == b.entryID && a.successVersion == b.successVersion &&
         a.readRevision == b.readRevision && a.verification == b.verification && a.ageMs == b.ageMs &&
         a.remainingMs == b.remainingMs && a.refresh == b.refresh && a.authority == b.authority &&
         a.forceExecuted == b.forceExecuted;
}

bool operator==(const CreationOptionsRequest& a, const CreationOptionsRequest& b) {
  return a.eco == b.eco && a.requestID == b.requestID && a.provider == b.provider && a.directory == b.directory &&
         a.read == b.read && a.remainingMs == b.remainingMs;
}

namespace CreationOptionsWire {

namespace {

using support::Json;

[[noreturn]] void refuse(std::string word) { throw DataPlaneCodecError::badEnvelope(std::move(word)); }

const Json* find(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
  const Json* value = find(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) refuse(key);
  return value->get<std::string>();
}

support::Bytes bytesOf(const Json& value) {
  const std::string text = support::writeJson(value);
  return support::Bytes(text.begin(), text.end());
}

Json optionObject(const CreationOption& option) {
  Json out = {{"id", option.id}};
  if (option.title) out["title"] = *option.title;
  if (option.detail) out["detail"] = *option.detail;
  if (option.isDefault) out["isDefault"] = true;
  if (!option.thinkingOptions.empty()) {
    Json stops = Json::array();
    for (const auto& stop : option.thinkingOptions) {
      Json object = {{"id", stop.id}, {"label", stop.label}};
      if (stop.isDefault) object["isDefault"] = true;
      stops.push_back(std::move(object));
    }
    out["thinkingOptions"] = std::move(stops);
  }
  return out;
}

Json optionsObject(const CreationOptionsPayload& payload) {
  if (const auto* unavailable = std::get_if<creation_options_payload::Unavailable>(&payload)) {
    return Json{{"case", "unavailable"}, {"reason", unavailable->reason}};
  }
  Json list = Json::array();
  for (const auto& option : std::get<creation_options_payload::Options>(payload).options) {
    list.push_back(optionObject(option));
  }
  return list;
}

}  // namespace

bool acceptsScope(std::string_view scope, const std::optional<std::string>& entryID) {
  if (scope == "provider") return !entryID || *entryID == "providers";
  if (scope == "model") return !entryID || (!entryID->empty() && *entryID != "providers");
  return false;
}

Json lifeObject(const CreationOptionsLife& life) {
  Json out = {{"processInstance", life.processInstance},
              {"sourceID", life.sourceID},
              {"resolverEpoch", life.resolverEpoch},
              {"scope", life.scope},
              {"successVersion", life.successVersion},
              {"readRevision", life.readRevision},
              {"verification", life.verification},
              {"refresh", life.refresh},
              {"authority", std::string(support::rawValue(life.authority))},
              {"forceExecuted", life.forceExecuted}};
  if (life.entryID) out["entryID"] = *life.entryID;
  if (life.ageMs) out["ageMs"] = *life.ageMs;
  if (life.remainingMs) out["remainingMs"] = *life.remainingMs;
  return out;
}

CreationOptionsRequest decodeUplink(support::ByteView bytes) {
  const std::optional<Json> parsed = support::tryDecode([&] {
    return support::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
  if (!parsed || !parsed->is_object()) refuse("envelope");
  const Json& document = *parsed;
  const Json* version = find(document, "v");
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 1) refuse("envelope");
  const Json* kind = find(document, "kind");
  if (!kind || !kind->is_string() || kind->get<std::string>() != "creationOptions") refuse("envelope");
  CreationOptionsRequest request;
  const Json* eco = find(document, "eco");
  const auto ecosystem = eco && eco->is_string() ? ecosystemFromRaw(eco->get<std::string>()) : std::nullopt;
  if (!ecosystem) refuse("eco");
  request.eco = *ecosystem;
  const Json* requestID = find(document, "requestID");
  if (!requestID || !requestID->is_string()) refuse("requestID");
  request.requestID = requestID->get<std::string>();
  try {
    request.remainingMs = OptionsReadBudget::remainingMilliseconds(find(document, "remainingMs"));
  } catch (const support::Error&) {
    refuse("remainingMs");
  }
  request.provider = optionalText(document, "provider");
  request.directory = optionalText(document, "directory");
  if (!readField(find(document, "read"), request.read)) refuse("read");
  return request;
}

support::Json uplinkObject(std::string_view kind, Ecosystem eco, const std::string& requestID,
                           const std::optional<CreationOptionsRead>& read,
                           const std::optional<std::uint64_t>& remainingMs) {
  Json out = {{"v", 1}, {"kind", kind}, {"eco", std::string(support::rawValue(eco))}, {"requestID", requestID}};
  if (read) out["read"] = std::string(support::rawValue(*read));
  if (remainingMs && *remainingMs > 0) out["remainingMs"] = *remainingMs;
  return out;
}

bool readField(const support::Json* value, std::optional<CreationOptionsRead>& read) {
  if (!value) return true;
  read = value->is_string() ? support::enumFromRaw<CreationOptionsRead>(value->get<std::string>()) : std::nullopt;
  return read.has_value();
}

support::Bytes encodeUplink(const CreationOptionsRequest& request) {
  Json out = uplinkObject("creationOptions", request.eco, request.requestID, request.read, request.remainingMs);
  if (request.provider) out["provider"] = *request.provider;
  if (request.directory) out["directory"] = *request.directory;
  return bytesOf(out);
}

support::Bytes encodeDownlink(const std::string& requestID, Ecosystem eco, const CreationOptionsPayload& payload,
                              const std::optional<CreationOptionsLife>& life) {
  Json out = {{"v", 2},
              {"eco", std::string(support::rawValue(eco))},
              {"kind", "creationOptionsResponse"},
              {"requestID", requestID},
              {"options", optionsObject(payload)}};
  if (life) {
    if (!acceptsScope(life->scope, life->entryID)) refuse("life");
    out["life"] = lifeObject(*life);
  }
  return bytesOf(out);
}

}  // namespace CreationOptionsWire

}  // namespace varn::connector
