#include "connector/model/downlink_trace.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "support/uuid.h"

namespace varn::connector {

using observability::public_;

namespace {

constexpr std::size_t traceWindowBytes = 256;

// Whether the window names the kind as the "kind" member: `"kind":"` and the
// kind (its closing quote may lie past the window). Searching the raw bytes
// finds what a search of their UTF-8 repair would: the text searched for is
// ASCII, and a repair replaces no ASCII byte.
bool windowNames(support::ByteView window, std::string_view kind) {
  constexpr std::string_view key = "\"kind\":\"";
  const std::string_view text(reinterpret_cast<const char*>(window.data()), window.size());
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    if (text.substr(at + key.size()).starts_with(kind)) return true;
  }
  return false;
}

std::optional<std::string_view> namedKind(support::ByteView plaintext) {
  static constexpr std::array<std::string_view, 3> kinds{"gitFactsResponse", "creationOptionsResponse",
                                                         "threadCatalogResponse"};
  const std::size_t window = std::min(plaintext.size(), traceWindowBytes);
  const support::ByteView head = plaintext.first(window);
  const support::ByteView tail = plaintext.last(window);
  for (std::string_view kind : kinds) {
    if (windowNames(head, kind) || windowNames(tail, kind)) return kind;
  }
  return std::nullopt;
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
