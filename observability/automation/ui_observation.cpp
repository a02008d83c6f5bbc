/*
 * Turns UI observations into JSON text and back, with hand-made coding for theme tokens, whose
 * value is a string or a number. Writing follows the alternative that the variant holds; reading
 * decodes the kind first and then takes the value as the type that kind calls for. The token and
 * the bare value share the same helpers, so their rules stay alike.
 */
#include "observability/automation/ui_observation.h"

#include <utility>

#include "observability/automation/wire_json.h"
#include "support/visit.h"

namespace varn::observability {
namespace {

using support::Json;
using support::JsonOptions;

// The payload alone picks string or number here; a token's own `kind` is not consulted, so whoever
// builds a token must keep the two in step.
Json tokenValueJson(const UIObservationTheme::TokenValue& value) {
  return std::visit(support::Overloaded{[](const std::string& color) { return Json(color); },
                                        [](double length) { return Json(length); }},
                    value.payload);
}

// The value under "value" of `object`, of the case that `kind` picks.
UIObservationTheme::TokenValue tokenValueFrom(const Json::object_t& object, UIObservationTheme::TokenKind kind,
                                              const JsonOptions& options) {
  constexpr auto policy = support::FieldPolicy::standard;
  if (kind == UIObservationTheme::TokenKind::length) {
    double length = 0;
    support::json::decodeMember<double>(object, "value", policy, length, nullptr, options);
    return UIObservationTheme::TokenValue::length(length);
  }
  // Reached for every kind but length, so a kind added to the enum would be read as a string until
  // it gets its own branch.
  std::string color;
  support::json::decodeMember<std::string>(object, "value", policy, color, nullptr, options);
  return UIObservationTheme::TokenValue::color(std::move(color));
}

UIObservationTheme::TokenKind tokenKindFrom(const Json::object_t& object, const JsonOptions& options) {
  auto kind = UIObservationTheme::TokenKind::color;
  support::json::decodeMember<UIObservationTheme::TokenKind>(object, "kind", support::FieldPolicy::standard, kind, nullptr, options);
  return kind;
}

}  // namespace

Json varnToJson(const UIObservationTheme::TokenValue& value, const JsonOptions&) {
  Json out = Json::object();
  out["value"] = tokenValueJson(value);
  return out;
}

void varnFromJson(const Json& json, UIObservationTheme::TokenValue& value, const JsonOptions& options) {
  const auto& object = support::json::expectObject(json);
  // Kind and value are both looked up in this one object. The result is assigned only after both
  // are decoded, so a throw leaves `value` unchanged.
  value = tokenValueFrom(object, tokenKindFrom(object, options), options);
}

// A length token holding 8.5 yields "kind": "length" and "value": 8.5 side by side, with no nested
// object for the value.
Json varnToJson(const UIObservationTheme::Token& token, const JsonOptions&) {
  Json out = Json::object();
  out["path"] = token.path;
  out["kind"] = std::string(support::rawValue(token.kind));
  out["value"] = tokenValueJson(token.value);
  return out;
}

void varnFromJson(const Json& json, UIObservationTheme::Token& token, const JsonOptions& options) {
  const auto& object = support::json::expectObject(json);
  support::json::decodeMember<std::string>(object, "path", support::FieldPolicy::standard, token.path, nullptr, options);
  // Must come before the value, since the next line chooses string or number from it. Members are
  // filled one by one, so a throw here leaves the new path in `token`.
  token.kind = tokenKindFrom(object, options);
  token.value = tokenValueFrom(object, token.kind, options);
}

VARN_DEFINE_FIELDS_JSON(UIObservationSnapshot)

std::string UIObservationSnapshot::wireJSON() const { return wire::text(*this); }

UIObservationSnapshot UIObservationSnapshot::fromWireJSON(std::string_view text) {
  return wire::fromText<UIObservationSnapshot>(text);
}

}  // namespace varn::observability
