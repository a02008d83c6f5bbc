/*
 * Holds embedded JSON documents behind a shared pointer to a constant value, and passes that value
 * through unchanged when a message is encoded or decoded.
 */
#include "peer-protocol/message_json_impl.h"

namespace varn::peer_protocol {

JsonDocument::JsonDocument() : value_(std::make_shared<const support::Json>()) {}

JsonDocument::JsonDocument(const support::Json& value) : value_(std::make_shared<const support::Json>(value)) {}

JsonDocument JsonDocument::parse(std::string_view text) { return JsonDocument(support::parseJson(text)); }

std::string JsonDocument::text(Slashes slashes) const { return support::writeJson(*value_, messageStyle(slashes)); }

// Compares the parsed values, so separately parsed documents can be equal.
bool operator==(const JsonDocument& a, const JsonDocument& b) { return *a.value_ == *b.value_; }

support::Json varnToJson(const JsonDocument& value, const support::JsonOptions&) { return value.value(); }

void varnFromJson(const support::Json& json, JsonDocument& value, const support::JsonOptions&) {
  value = JsonDocument(json);
}

}  // namespace varn::peer_protocol
