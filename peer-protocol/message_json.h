#pragma once
// The JSON of peer messages: one compact object per body, keys sorted, "/"
// written "\/" unless a message says otherwise; readers take either form of
// the slash, members in any order, ignore unknown members, and read a missing
// optional member and null alike (support/json_fwd.h has the shared rules).
//
//   std::string text = encodeMessage(request);                      // {"attemptID":"…","method":"projects.list",…}
//   auto request = decodeMessage<ProjectCatalogRequest>(body);        // throws support::DecodeError
//
// A record's .cpp instantiates both for its type with
// VARN_DEFINE_PEER_MESSAGE (peer-protocol/message_json_impl.h), so the JSON
// library is compiled once per record, not in every caller.

#include <memory>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/json_fwd.h"
#include "support/json_hooks.h"

namespace varn::peer_protocol {

enum class Slashes { escaped, unescaped };

template <class T>
std::string encodeMessage(const T& record, Slashes slashes = Slashes::escaped);

template <class T>
T decodeMessage(std::string_view body);

template <class T>
T decodeMessage(support::ByteView body) {
  return decodeMessage<T>(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

template <class T>
support::Bytes encodeMessageBytes(const T& record, Slashes slashes = Slashes::escaped) {
  return support::toBytes(encodeMessage(record, slashes));
}

// A JSON document of another subsystem carried inside a message (a catalog, a
// directory group): kept as parsed JSON, compared by value. Immutable; copies
// share the parsed value.
class JsonDocument {
 public:
  JsonDocument();  // null
  explicit JsonDocument(const support::Json& value);
  // Throws support::DecodeError for text that is not JSON.
  static JsonDocument parse(std::string_view text);

  const support::Json& value() const { return *value_; }
  std::string text(Slashes slashes = Slashes::escaped) const;

  friend bool operator==(const JsonDocument& a, const JsonDocument& b);

 private:
  std::shared_ptr<const support::Json> value_;
};
VARN_DECLARE_JSON(JsonDocument)

}  // namespace varn::peer_protocol
