/*
 * Reads an error body into an optional code and reason, choosing the nested or the flat shape by
 * the JSON type of "error".
 */
#include "connector/transport/relay_error_body.h"
#include "support/json_library.h"

#include "support/json_fwd.h"
#include "support/text.h"

namespace varn::connector {

namespace {

std::optional<std::string> cleanMember(const support::Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  // The view points into the parsed JSON, so the result is copied out before that document goes
  // away.
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

RelayErrorBody RelayErrorBody::parse(support::ByteView body) {
  const std::optional<support::Json> parsed =
      support::tryDecode([&] { return support::parseJson(support::toString(body)); });
  if (!parsed || !parsed->is_object()) return {};
  const support::Json& json = *parsed;
  // An object under "error" settles the shape: if its code is missing, the outer "reason" is not
  // consulted, though an inner reason is still returned.
  if (const auto inner = json.find("error"); inner != json.end() && inner->is_object()) {
    return RelayErrorBody{cleanMember(*inner, "code"), cleanMember(*inner, "reason")};
  }
  auto code = cleanMember(json, "error");
  if (!code) return {};
  return RelayErrorBody{std::move(code), cleanMember(json, "reason")};
}

}  // namespace varn::connector
