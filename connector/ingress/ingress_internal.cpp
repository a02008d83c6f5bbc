/*
 * Turns decrypted plaintexts into JSON documents, picks string members out of them, and shortens
 * ids and measures time spans. Parsing takes two routes: parseShared fills a shared document with
 * the one-pass reader, which objectOf then narrows to an object, while parseObject and
 * decodedServiceHint call support::parseJson inside tryDecode. On either route, text that is not
 * JSON becomes an empty or default result rather than a decoding error.
 */
#include "connector/ingress/ingress_internal.h"
#include "support/json_library.h"

#include <chrono>
#include <cmath>

#include "connector/ingress/frame_document.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/task.h"

namespace varn::connector::ingress_detail {

std::string shortID(const support::Uuid& id) {
  // The text's first 12 characters, taken without the whole text: a short
  // string needs no allocation.
  return std::string(id.chars().data(), 12);
}

std::int64_t millisecondsBetween(support::Date from, support::Date to) {
  // Dates are doubles: a whole number of milliseconds must not come out one
  // short because of the representation.
  const double ms = to.secondsSince(from) * 1000.0;
  // The nudge follows the sign: 4.9999999 becomes 5.0000009 and gives 5, and -4.9999999 gives -5.
  return static_cast<std::int64_t>(std::trunc(ms + (ms >= 0 ? 1e-6 : -1e-6)));
}

std::int64_t millisecondsBetween(support::Instant from, support::Instant to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::shared_ptr<const support::Json> parseShared(support::ByteView plaintext) {
  auto document = std::make_shared<support::Json>();
  if (!readFrameDocument(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()),
                         *document)) {
    // The reader may have filled part of the document before refusing, so it is dropped here.
    return nullptr;
  }
  return document;
}

// The pointer is borrowed and stays valid only while some shared owner keeps the document.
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

ServiceHint decodedServiceHint(support::ByteView plaintext) {
  const std::optional<support::Json> parsed =
      support::tryDecode([&] { return support::parseJson(support::toString(plaintext)); });
  if (!parsed || !parsed->is_object()) return {"frame", std::nullopt};
  const support::Json& json = *parsed;
  std::optional<std::string> eco;
  // Read before the service is chosen, since each return below carries it.
  if (auto it = json.find("eco"); it != json.end() && it->is_string()) eco = it->get<std::string>();
  // An empty kind counts as absent, so {"kind":"","command":{"case":"x"}} goes on to name "x".
  if (auto kind = json.find("kind"); kind != json.end() && kind->is_string() && !kind->get<std::string>().empty()) {
    return {kind->get<std::string>(), eco};
  }
  if (auto command = json.find("command"); command != json.end() && command->is_object()) {
    auto c = command->find("case");
    if (c != command->end() && c->is_string() && !c->get<std::string>().empty()) return {c->get<std::string>(), eco};
  }
  return {"frame", eco};
}

}  // namespace varn::connector::ingress_detail
