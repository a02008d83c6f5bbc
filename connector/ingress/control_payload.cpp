/*
 * Sorts the bytes of a control frame into the variant that handleControl visits, and describes the
 * ones it could not read for the log. Classification tries the two dedicated parsers first and
 * then falls back to a flat JSON object with a known type. The shape function parses the payload
 * afresh and passes on only a fixed label and a restricted type token, so no other payload text
 * reaches the record.
 */
#include "connector/ingress/control_payload.h"
#include "support/json_library.h"

#include "support/error.h"
#include "support/json_fwd.h"

namespace varn::connector {

std::string controlTypeToken(std::string_view type) {
  // A type of 32 characters can still pass, one of 33 cannot; "foo-bar" fails in the loop below
  // because of its hyphen.
  if (type.empty() || type.size() > 32) return "opaque";
  for (const char c : type) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return "opaque";
  }
  return std::string(type);
}

ControlPayload classifyControlPayload(support::ByteView payload) {
  if (std::optional<std::string> named = RelaySignal::parsePeerClosed(payload)) {
    return control_payload::PeerClosed{std::move(*named)};
  }
  if (std::optional<RelaySignal::DeviceHello> hello = RelaySignal::parseHello(payload)) {
    return control_payload::Hello{std::move(*hello)};
  }
  const std::optional<support::Json> parsed = support::tryDecode([&] {
    return support::parseJson(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  });
  if (!parsed) return control_payload::Undecoded{};
  const support::Json& value = *parsed;
  if (!value.is_object()) return control_payload::Undecoded{};
  // One member that is not a string rejects the whole object: {"type":"ping","n":1} is Undecoded.
  // The check also guarantees that "type" is a string when its reference is taken below.
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) return control_payload::Undecoded{};
  }
  auto it = value.find("type");
  if (it == value.end()) return control_payload::Undecoded{};
  const std::string& type = it->get_ref<const std::string&>();
  if (type == "ping") return control_payload::Ping{};
  if (type == "pong") return control_payload::Pong{};
  if (type == "resync") return control_payload::Resync{};
  return control_payload::Undecoded{};
}

ControlPayloadShape controlPayloadShape(support::ByteView payload) {
  const std::optional<support::Json> parsed = support::tryDecode([&] {
    return support::parseJson(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  });
  if (!parsed) return ControlPayloadShape{"notJSON", std::nullopt};
  const support::Json& value = *parsed;
  if (!value.is_object()) return ControlPayloadShape{"notObject", std::nullopt};
  bool strings = true;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) strings = false;
  }
  ControlPayloadShape out{strings ? "stringMap" : "mixedValues", std::nullopt};
  auto it = value.find("type");
  if (it != value.end() && it->is_string()) out.type = controlTypeToken(it->get<std::string>());
  return out;
}

}  // namespace varn::connector
