#include "connector/ingress/ingress_internal.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

#include "connector/ingress/frame_document.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/task.h"

namespace varn::connector::ingress_detail {

std::string shortID(const support::Uuid& id) {
  // The text's first 12 characters (six bytes' digits and the first dash),
  // written without the whole text: a short string needs no allocation.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char out[12];
  std::size_t at = 0;
  for (std::size_t i = 0; at < sizeof out; ++i) {
    if (i == 4) out[at++] = '-';
    out[at++] = kDigits[id.bytes[i] >> 4];
    if (at < sizeof out) out[at++] = kDigits[id.bytes[i] & 15];
  }
  return std::string(out, sizeof out);
}

std::int64_t millisecondsBetween(support::Date from, support::Date to) {
  // Dates are doubles: a whole number of milliseconds must not come out one
  // short because of the representation.
  const double ms = to.secondsSince(from) * 1000.0;
  return static_cast<std::int64_t>(std::trunc(ms + (ms >= 0 ? 1e-6 : -1e-6)));
}

std::int64_t millisecondsBetween(support::Instant from, support::Instant to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::shared_ptr<const support::Json> parseShared(support::ByteView plaintext) {
  auto document = std::make_shared<support::Json>();
  if (!readFrameDocument(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()),
                         *document)) {
    return nullptr;
  }
  return document;
}

const support::Json* objectOf(const std::shared_ptr<const support::Json>& document) {
  return document && document->is_object() ? document.get() : nullptr;
}

std::optional<support::Json> parseObject(support::ByteView plaintext) {
  std::optional<support::Json> value = support::tryDecode([&] {
    return support::parseJson(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  });
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> stringMember(const support::Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace varn::connector::ingress_detail
