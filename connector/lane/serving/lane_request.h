#pragma once
// What an opened lane frame asks for. The plaintext must be a JSON object
// with a string "kind"; it is then, tried in this order:
//   - a business operation command (an operation kind);
//   - the lane hello ("agentModelHello", "v" the integer 1, and a UUID in
//     "agentModelHelloID"; "businessOperations" "1" asks for operations);
//   - the read-budget request, byte for byte {"kind":"readBudgetRequest","v":1};
//   - a read ("threadCatalog", "gitFacts", "creationOptions",
//     "providerStatus") with a positive integer "remainingMs".
// Anything else is refused: not an object with a kind ("invalidEnvelope"),
// or none of the four ("invalidReadOrBudget"), so a read without a usable
// budget (absent, null, 0, negative, fractional, text, Boolean) is refused.
//
// Pure; reads at most the plaintext it is given. Never throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/uuid.h"

namespace varn::connector {

VARN_ENUM(LaneRequestClass, command, hello, budgetRequest, read)
// The raw values are the rejection reasons of the lane's log.
VARN_ENUM(LaneRequestRefusal, invalidEnvelope, invalidReadOrBudget)

struct LaneRequest {
  LaneRequestClass requestClass = LaneRequestClass::read;
  std::string kind;
  std::optional<support::Uuid> helloID;
  bool businessOperations = false;          // a hello asking for business operations
  std::optional<std::uint64_t> remainingMs;  // a read's budget
  std::optional<std::string> requestID;      // for the routing record
  friend bool operator==(const LaneRequest&, const LaneRequest&);
};

std::variant<LaneRequest, LaneRequestRefusal> classifyLaneRequest(support::ByteView plaintext);

// "threadCatalog" and "gitFacts", the reads that share the project cap.
bool isProjectRead(std::string_view kind);

}  // namespace varn::connector
