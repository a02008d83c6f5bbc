#pragma once
// What the downlink logs about one payload it sends: the fields of a traced
// payload, decided from its length and at most its first and last 256 bytes
// (never parsed).

#include <optional>
#include <string>
#include <utility>

#include "connector/model/git_notice_scope.h"
#include "observability/log_record.h"
#include "support/bytes.h"

namespace varn::connector {

// Plaintexts above this many bytes are traced as "largeData".
inline constexpr std::size_t downlinkLargeDataBytes = 524288;

// A read reply's kind and request id, as the reply's handler names them.
struct DownlinkReadTrace {
  std::string kind;
  std::string requestID;
  friend bool operator==(const DownlinkReadTrace&, const DownlinkReadTrace&) = default;
};

// The log fields of a traced payload, or none for one not worth tracing:
// - a read trace: "kind", "plaintextBytes" and, when the request id is a
//   UUID, "request" (its first 12 characters);
// - otherwise "kind" and "plaintextBytes" when a git trace is given (kind
//   "gitFactsResponse", plus "intent", "scope", "request", "force"), when the
//   first or last 256 bytes name "gitFactsResponse", "creationOptionsResponse"
//   or "threadCatalogResponse" as a JSON string, or when the plaintext is
//   larger than 524,288 bytes ("largeData").
std::optional<observability::LogFields> downlinkTraceFields(support::ByteView plaintext,
                                                            const std::optional<GitDownlinkTrace>& git,
                                                            const std::optional<DownlinkReadTrace>& read);

}  // namespace varn::connector
