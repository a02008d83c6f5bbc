#include "connector/model/downlink_trace.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "support/uuid.h"

namespace varn::connector {

using observability::public_;

namespace {

constexpr std::size_t traceWindowBytes = 256;

constexpr std::array<std::string_view, 3> tracedKinds{"gitFactsResponse", "creationOptionsResponse",
                                                      "threadCatalogResponse"};

// The first of the traced kinds that the window names as the "kind" member:
// `"kind":"` and the kind (its closing quote may lie past the window), the
// window searched once for all of them. Searching the raw bytes finds what a
// search of their UTF-8 repair would: the text searched for is ASCII, and a
// repair replaces no ASCII byte. The key is found by its 'k' and checked in
// place: a search for its first byte would stop at every quote of the JSON
// text, and a 'k' is rare in it.
std::optional<std::size_t> namedIn(support::ByteView window) {
  constexpr std::string_view key = "\"kind\":\"";
  if (window.size() < key.size()) return std::nullopt;
  const char* const begin = reinterpret_cast<const char*>(window.data());
  const char* const end = begin + window.size();
  // The last place a whole key's 'k' may be.
  const char* const lastK = end - key.size() + 1;
  std::size_t first = tracedKinds.size();
  for (const char* k = begin + 1; k <= lastK; ++k) {
    k = static_cast<const char*>(std::memchr(k, 'k', static_cast<std::size_t>(lastK - k) + 1));
    if (!k) break;
    if (std::memcmp(k - 1, key.data(), key.size()) != 0) continue;
    const char* const value = k - 1 + key.size();
    const std::string_view rest(value, static_cast<std::size_t>(end - value));
    for (std::size_t i = 0; i < first; ++i) {
      if (rest.starts_with(tracedKinds[i])) {
        first = i;
        break;
      }
    }
    if (first == 0) break;  // no kind comes before the first
  }
  if (first == tracedKinds.size()) return std::nullopt;
  return first;
}

std::optional<std::string_view> namedKind(support::ByteView plaintext) {
  const std::size_t window = std::min(plaintext.size(), traceWindowBytes);
  const std::optional<std::size_t> head = namedIn(plaintext.first(window));
  // A payload that fits in one window is its own tail: searched once.
  const std::optional<std::size_t> tail = window == plaintext.size() ? head : namedIn(plaintext.last(window));
  if (!head && !tail) return std::nullopt;
  return tracedKinds[std::min(head.value_or(tracedKinds.size()), tail.value_or(tracedKinds.size()))];
}

}  // namespace

std::optional<observability::LogFields> downlinkTraceFields(support::ByteView plaintext,
                                                            const std::optional<GitDownlinkTrace>& git,
                                                            const std::optional<DownlinkReadTrace>& read) {
  // Most replies are not traced: nothing is built for them.
  std::optional<std::string_view> kind;
  if (!read && !git) {
    kind = namedKind(plaintext);
    if (!kind && plaintext.size() <= downlinkLargeDataBytes) return std::nullopt;
  }
  observability::LogFields fields;
  fields.emplace("plaintextBytes", public_(std::to_string(plaintext.size())));
  if (read) {
    fields.emplace("kind", public_(read->kind));
    if (auto request = support::Uuid::parse(read->requestID)) {
      fields.emplace("request", public_(request->text().substr(0, 12)));
    }
    return fields;
  }
  if (git) {
    fields.emplace("kind", public_("gitFactsResponse"));
    fields.emplace("intent", public_(git->intent));
    fields.emplace("scope", public_(git->scope));
    fields.emplace("request", public_(git->request));
    fields.emplace("force", public_(git->force));
    return fields;
  }
  fields.emplace("kind", public_(kind ? std::string(*kind) : std::string("largeData")));
  return fields;
}

}  // namespace varn::connector
