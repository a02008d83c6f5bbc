#pragma once
// The git facts read on the agent/model lane: the "gitFacts" request a device
// sends (version 1), the "gitFactsResponse" the connector answers (version 2),
// and how a read's time budget is treated. The values carried are the git
// services' facts (git/git_facts.h). Byte tables in connector/model/WIRE.md.
//
// Writing: compact JSON, keys sorted at every level; optional keys are
// omitted when absent, and a flag that can only be true appears only when set.
// Reading follows the data plane's rules (connector/model/data_plane_codec.h);
// every refusal is `DataPlaneCodecError::badEnvelope` naming the part:
// "envelope", "eco", "requestID", "machineID", "directory", "read",
// "remainingMs".
//
// Stateless functions, safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "connector/model/ecosystem.h"
#include "git/git_facts.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/uuid.h"

namespace varn::connector::GitFactsWire {

inline constexpr std::int64_t requestVersion = 1;
inline constexpr std::int64_t responseVersion = 2;
inline constexpr std::string_view requestKind = "gitFacts";
inline constexpr std::string_view responseKind = "gitFactsResponse";

// A decoded "gitFacts" request.
struct Request {
  Ecosystem eco = Ecosystem::happy;
  std::string requestID;  // echoed in the response; may be empty
  std::string machineID;  // may be empty
  std::string directory;  // the absolute project directory; may be empty
  std::optional<git::GitFactsRead> read;   // absent or `force`
  std::optional<std::uint64_t> remainingMs;  // never 0
  friend bool operator==(const Request&, const Request&);
};

// {"directory","eco","kind":"gitFacts","machineID","read":"force" (only for
// `force`),"remainingMs" (only when present and not 0),"requestID","v":1}.
// Throws only the JSON writer's error.
support::Bytes encodeUplink(Ecosystem eco, std::string_view machineID, std::string_view directory,
                            std::string_view requestID, std::optional<git::GitFactsRead> read,
                            std::optional<std::uint64_t> remainingMs);

// The request in `bytes`. "v" must be the integer 1 and "kind" "gitFacts"
// ("envelope"); "read" absent or "force"; "remainingMs" absent or a positive
// integer token that fits 64 bits unsigned. Other keys are ignored.
Request decodeUplink(support::ByteView bytes);

// Whether `bytes` is a request that a git operation `requestID` may run: it
// decodes, its "requestID" is that id's UUID text (either case), it carries a
// budget, and it asks about an ecosystem whose git facts come from a creation
// source (happy or paseo). Never throws.
bool isOperationRequest(support::ByteView bytes, const support::Uuid& requestID);

// {"eco","facts","gitRevision" (the notice revision as a decimal string, when
// given),"kind":"gitFactsResponse","life" (when given),"requestID","v":2}.
// Throws only the JSON writer's error.
support::Bytes encodeDownlink(std::string_view requestID, Ecosystem eco, const git::GitFactsFacts& facts,
                              const std::optional<git::GitFactsLife>& life,
                              std::optional<std::uint64_t> noticeRevision);

// How a read's budget is treated.
namespace budget {
// The read may run until `deadline` on the monotonic clock.
struct Accepted {
  support::Instant deadline;
  friend bool operator==(const Accepted&, const Accepted&) = default;
};
// The request carried no budget.
struct Legacy {
  friend bool operator==(const Legacy&, const Legacy&) = default;
};
// The request's budget is not acceptable.
struct Rejected {
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
}  // namespace budget
using GitReadBudgetDecision = std::variant<budget::Accepted, budget::Legacy, budget::Rejected>;

// No budget: legacy, whatever was negotiated. Budgets not negotiated with the
// device, or a budget of 0: rejected. Otherwise accepted until `now` plus the
// budget (at most 2^63 - 1 ms); a deadline past the monotonic clock's range is
// its greatest instant.
GitReadBudgetDecision readBudgetDecision(std::optional<std::uint64_t> remainingMs, bool negotiated,
                                         support::Instant now);

}  // namespace varn::connector::GitFactsWire
