#include "connector/model/downlink_trace.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "support/uuid.h"

namespace varn::connector {

using observability::public_;

namespace {

constexpr std::size_t traceWindowBytes = 256;

// Whether the window holds the kind as a JSON string ("kind" quoted).
bool windowNames(support::ByteView window, std::string_view kind) {
  const std::string quoted = "\"" + std::string(kind) + "\"";
  const std::string_view text(reinterpret_cast<const char*>(window.data()), window.size());
  return text.find(quoted) != std::string_view::npos;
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
  if (auto kind = namedKind(plaintext)) {
    fields.emplace("kind", public_(std::string(*kind)));
    return fields;
  }
  if (plaintext.size() > downlinkLargeDataBytes) {
    fields.emplace("kind", public_("largeData"));
    return fields;
  }
  return std::nullopt;
}

}  // namespace varn::connector
