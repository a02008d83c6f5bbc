// What an opened lane plaintext asks for, and the fuzzer's corpus replayed.

#include <gtest/gtest.h>

#include "connector/lane/serving/fuzz/lane_request_check.h"
#include "connector/lane/serving/lane_request.h"
#include "support/tests/fuzz_corpus.h"

namespace lane_request_test {

using namespace varn;
using namespace varn::connector;

std::string classOf(const std::string& text) {
  const auto result = classifyLaneRequest(support::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (const auto* refusal = std::get_if<LaneRequestRefusal>(&result)) return std::string(support::rawValue(*refusal));
  return std::string(support::rawValue(std::get<LaneRequest>(result).requestClass));
}

TEST(LaneRequest, IsClassifiedInOrderOrRefused) {
  const std::string id = R"("agentModelHelloID":"6F9619FF-8B86-4011-B42D-00C04FC964FF")";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"kind":"agentModelHello","v":1,)" + id + "}", "hello"},
      {R"({"kind":"agentModelHello","v":2,)" + id + "}", "invalidReadOrBudget"},
      {R"({"kind":"agentModelHello","v":"1",)" + id + "}", "invalidReadOrBudget"},
      {R"({"kind":"agentModelHello","v":1,"agentModelHelloID":"x"})", "invalidReadOrBudget"},
      {R"({"kind":"readBudgetRequest","v":1})", "budgetRequest"},
      {R"({"v":1,"kind":"readBudgetRequest"})", "invalidReadOrBudget"},  // byte for byte only
      {R"({"kind":"operationRequest"})", "command"},                      // decoded later
      {R"({"kind":"operationCancel","remainingMs":5})", "command"},
      {R"({"kind":"gitFacts","remainingMs":1})", "read"},
      {R"({"kind":"threadCatalog","remainingMs":600000})", "read"},
      {R"({"kind":"creationOptions","remainingMs":0})", "invalidReadOrBudget"},
      {R"({"kind":"providerStatus","remainingMs":-1})", "invalidReadOrBudget"},
      {R"({"kind":"providerStatus","remainingMs":1.5})", "invalidReadOrBudget"},
      {R"({"kind":"providerStatus","remainingMs":"100"})", "invalidReadOrBudget"},
      {R"({"kind":"providerStatus","remainingMs":true})", "invalidReadOrBudget"},
      {R"({"kind":"providerStatus","remainingMs":null})", "invalidReadOrBudget"},
      {R"({"kind":"providerStatus"})", "invalidReadOrBudget"},
      {R"({"kind":"historyPage","remainingMs":10})", "invalidReadOrBudget"},
      {R"({"kind":3})", "invalidEnvelope"},
      {R"(["kind"])", "invalidEnvelope"},
      {"", "invalidEnvelope"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(classOf(text), expected) << text;
  const std::string hello = R"({"kind":"agentModelHello","v":1,"businessOperations":"1",)" + id + "}";
  const auto request = std::get<LaneRequest>(
      classifyLaneRequest(support::ByteView(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size())));
  EXPECT_TRUE(request.businessOperations);
  EXPECT_EQ(request.helloID->text(), "6F9619FF-8B86-4011-B42D-00C04FC964FF");
}

TEST(LaneRequest, TheFuzzCorpusIsClassifiedCleanly) {
  support::testing::replayCorpus("connector/lane/serving/fuzz/corpus/lane_request", fuzz::laneRequest, 12);
}

}  // namespace lane_request_test
