/*
 * Classifies the input twice, requires both results to be equal, and then, for an accepted
 * request, checks the fields that its class promises to later code; a refused input ends the check
 * there, since it carries no request to look at.
 */
#pragma once
// The properties the lane request fuzzer checks for any opened plaintext;
// also run on the corpus by tests/lane_request_test.cpp.

#include "connector/lane/serving/lane_request.h"
#include "pairing/agent_model_lane_wire.h"
#include "pairing/business_operation_wire.h"
#include "support/tests/fuzz_property.h"

namespace varn::connector::fuzz {

inline void laneRequest(support::ByteView input) {
  using support::testing::require;
  const auto first = classifyLaneRequest(input);
  require(first == classifyLaneRequest(input), "the same bytes are classified the same way");
  const auto* request = std::get_if<LaneRequest>(&first);
  if (!request) return;
  switch (request->requestClass) {
    case LaneRequestClass::command:
      require(pairing::BusinessOperationWire::isCommand(request->kind), "a command has an operation kind");
      break;
    case LaneRequestClass::hello:
      require(request->kind == pairing::AgentModelLaneWire::helloKind && request->helloID.has_value(),
              "a hello has its kind and an id");
      break;
    case LaneRequestClass::budgetRequest:
      // The whole input is compared, length included, so a prefix of the text or one extra
      // trailing byte in this class fails.
      require(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()) ==
                  pairing::AgentModelLaneWire::budgetRequest,
              "the budget request is one exact text");
      break;
    case LaneRequestClass::read:
      // The presence test comes first because it guards the dereference. A budget of 1 passes,
      // while 0 or a missing one fails.
      require(request->remainingMs.has_value() && *request->remainingMs > 0, "a read has a positive budget");
      require(request->kind == "threadCatalog" || request->kind == "gitFacts" || request->kind == "creationOptions" ||
                  request->kind == "providerStatus",
              "a read is one of four kinds");
      break;
  }
}

}  // namespace varn::connector::fuzz
