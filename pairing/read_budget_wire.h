#pragma once
// Read budgets: the connector's time allowance in milliseconds per kind of
// device read. Two documents carry them:
//
// - the "readBudget" document the connector sends to a device that announced
//   the "rb" capability: compact JSON with sorted keys, every number but "v"
//   written as decimal text, e.g.
//   {"agentModel":"600000","catalog":"12000","kind":"readBudget","revision":"7","v":1}
// - the production document, the body of the read-budgets file beside the
//   control socket: up to ten members, each a positive JSON integer or a
//   canonical decimal text, checked against fixed ranges.
//
// Layouts and ranges in pairing/WIRE.md. Nothing here throws: a malformed
// document gives no value, and the caller falls back to the production
// values. Values and pure functions; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/uuid.h"

namespace varn::pairing {

// Milliseconds per kind of read; absent means "not given".
struct ReadBudgetSnapshot {
  std::optional<std::uint64_t> catalog;
  std::optional<std::uint64_t> git;
  std::optional<std::uint64_t> agentModel;
  std::optional<std::uint64_t> creation;
  friend bool operator==(const ReadBudgetSnapshot&, const ReadBudgetSnapshot&) = default;
};

// Pool sizes of the host page cache.
struct ReadBudgetCapacities {
  std::int64_t gitQueue = 0;
  std::int64_t modelPrefetch = 0;
  std::int64_t gitIdle = 0;
  std::int64_t gitTotal = 0;
  std::int64_t modelIdle = 0;
  std::int64_t modelTotal = 0;
  friend bool operator==(const ReadBudgetCapacities&, const ReadBudgetCapacities&) = default;
};

struct ReadBudgetProductionDocument {
  ReadBudgetSnapshot timeouts;
  ReadBudgetCapacities capacities;
  friend bool operator==(const ReadBudgetProductionDocument&, const ReadBudgetProductionDocument&) = default;
};

namespace ReadBudgetWire {

inline constexpr std::string_view capability = "rb";
inline constexpr std::string_view kind = "readBudget";
inline constexpr std::uint64_t defaultReadTimeoutMilliseconds = 600000;
inline constexpr double defaultReadTimeoutSeconds = 600;
inline constexpr ReadBudgetSnapshot productionTimeoutFallback{600000, 600000, 600000, std::nullopt};
inline constexpr ReadBudgetCapacities productionCapacities{16, 8, 128, 256, 128, 256};
// The largest production document read; a longer file is refused unread.
inline constexpr std::size_t maximumProductionDocumentBytes = 65536;
// The largest "readBudget" document read.
inline constexpr std::size_t maximumDocumentBytes = 65536;

// Not empty, ASCII digits only, no leading 0, fits 64 bits unsigned (so at
// least 1).
std::optional<std::uint64_t> parseCanonicalMilliseconds(std::string_view text);
// The same, but "0" alone is allowed.
std::optional<std::uint64_t> parseCanonicalRevision(std::string_view text);

// The "readBudget" document. No value only if the JSON writer fails, which
// it does not for these inputs.
std::optional<support::Bytes> encode(std::uint64_t revision, const ReadBudgetSnapshot& snapshot,
                                     const std::optional<support::Uuid>& agentModelHelloID = std::nullopt,
                                     const std::vector<std::string>& businessOperations = {});

// The revision and budget of a "readBudget" document; no value for anything
// else (wrong kind, "v" other than the integer 1, numbers where texts
// belong, non-canonical texts).
std::optional<std::pair<std::uint64_t, ReadBudgetSnapshot>> decode(support::ByteView document);

// The production document with its defaults filled in and its ranges
// checked; no value when anything is out of place.
std::optional<ReadBudgetProductionDocument> productionStartup(support::ByteView document);
std::optional<ReadBudgetSnapshot> productionTimeouts(support::ByteView document);

// The four budget members of a document by the production value rule, with
// no ranges and no defaults (absent stays absent); no value for absent bytes,
// invalid JSON, a top level that is not an object or a bad member.
std::optional<ReadBudgetSnapshot> assembling(const std::optional<support::Bytes>& document);

}  // namespace ReadBudgetWire

}  // namespace varn::pairing
