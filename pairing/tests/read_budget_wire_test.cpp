/*
 * Checks the read budget message and the two ways of reading budgets from a settings document.
 * Encoding is compared with exact text, and decoding must return the same revision and snapshot or
 * no value at all. The settings tests contrast productionStartup, which fills gaps with defaults
 * and enforces ranges, with assembling, which does neither.
 */
#include <gtest/gtest.h>

#include "pairing/read_budget_wire.h"
#include "pairing/tests/wire_test_helpers.h"

namespace varn::pairing {
namespace read_budget_wire_test {

namespace Wire = ReadBudgetWire;
using support::Bytes;
using support::toBytes;

TEST(ReadBudgetWire, GoldenDocuments) {
  // The snapshot's fields are catalog, git, agentModel and creation, in that order, while the JSON
  // is sorted by key. Budgets and revision are written as decimal strings; only v is a number.
  const ReadBudgetSnapshot all{12000, 11000, 600000, 60000};
  EXPECT_EQ(testing::text(*Wire::encode(7, all)),
            R"({"agentModel":"600000","catalog":"12000","creation":"60000","git":"11000","kind":"readBudget",)"
            R"("revision":"7","v":1})");
  // Absent budgets are left out rather than written as null, and the id comes out in upper case
  // although it was parsed from lower case.
  EXPECT_EQ(testing::text(*Wire::encode(0, ReadBudgetSnapshot{}, testing::uuid("0f8fad5b-d9cb-469f-a165-70867728950e"),
                                        {"gitFacts", "a/b"})),
            R"({"agentModelHelloID":"0F8FAD5B-D9CB-469F-A165-70867728950E","businessOperations":["gitFacts","a/b"],)"
            R"("kind":"readBudget","revision":"0","v":1})");
}

TEST(ReadBudgetWire, DecodeRoundTripAndRefusals) {
  const ReadBudgetSnapshot some{12000, std::nullopt, 600000, std::nullopt};
  // The largest unsigned 64-bit revision must survive exactly. As a JSON number it could lose
  // digits in a reader that uses doubles, which the string form avoids.
  const auto decoded = Wire::decode(*Wire::encode(18446744073709551615u, some));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->first, 18446744073709551615u);
  EXPECT_EQ(decoded->second, some);
  EXPECT_EQ(Wire::decode(toBytes(R"({"kind":"readBudget","v":1,"revision":"0","extra":[1]})"))->first, 0u);

  // Revision and budgets must be plain decimal strings: no sign, space, fraction or leading zero.
  // Revision may be "0" but a budget may not. 18446744073709551616 is one past the unsigned 64-bit
  // range. v must be the integer token 1, so 1.0 and true fail too.
  const char* const refused[] = {
      R"({"kind":"readBudget","v":1,"revision":7})",
      R"({"kind":"readBudget","v":1,"revision":"07"})",
      R"({"kind":"readBudget","v":1,"revision":""})",
      R"({"kind":"readBudget","v":1,"revision":"18446744073709551616"})",
      R"({"kind":"readBudget","v":1.0,"revision":"1"})",
      R"({"kind":"readBudget","v":true,"revision":"1"})",
      R"({"kind":"readBudget","v":"1","revision":"1"})",
      R"({"kind":"readBudget","v":2,"revision":"1"})",
      R"({"kind":"readbudget","v":1,"revision":"1"})",
      R"({"v":1,"revision":"1"})",
      R"({"kind":"readBudget","v":1,"revision":"1","catalog":12000})",
      R"({"kind":"readBudget","v":1,"revision":"1","catalog":"0"})",
      R"({"kind":"readBudget","v":1,"revision":"1","git":"012000"})",
      R"({"kind":"readBudget","v":1,"revision":"1","agentModel":"+5"})",
      R"({"kind":"readBudget","v":1,"revision":"1","creation":"5.0"})",
      R"({"kind":"readBudget","v":1,"revision":"1","creation":" 5"})",
      R"({"kind":"readBudget","v":1,"revision":"1","creation":null})",
      R"(["readBudget"])",
      R"({"kind":"readBudget")",
  };
  for (const char* text : refused) EXPECT_FALSE(Wire::decode(toBytes(text))) << text;
  EXPECT_EQ(Wire::decode(toBytes(R"({"kind":"readBudget","v":1,"revision":"1","catalog":"12000"})"))->second.catalog,
            12000u);
}

TEST(ReadBudgetWire, ProductionDocument) {
  const auto defaults = Wire::productionStartup(toBytes("{}"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->timeouts, Wire::productionTimeoutFallback);
  EXPECT_EQ(defaults->capacities, Wire::productionCapacities);

  // Values may be integers or decimal strings here, and unknown members are ignored. Members not
  // given keep their defaults: git and agentModel stay at 600000 while catalog becomes 11500 and
  // creation 60000.
  const auto edited = Wire::productionStartup(toBytes(R"({"gitIdle":64,"gitTotal":"128","catalog":11500,)"
                                                      R"("creation":"60000","comment":"ignored"})"));
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->capacities, (ReadBudgetCapacities{16, 8, 64, 128, 128, 256}));
  EXPECT_EQ(edited->timeouts, (ReadBudgetSnapshot{11500, 600000, 600000, 60000}));
  EXPECT_EQ(Wire::productionTimeouts(toBytes(R"({"git":"11000"})")),
            (ReadBudgetSnapshot{600000, 11000, 600000, std::nullopt}));

  // One bad member refuses the whole document instead of falling back to its default. Catalog
  // fails at 11499 although 11500 passed above, and creation fails at 60001 although 60000 passed.
  const char* const refused[] = {
      R"({"catalog":11499})",   R"({"creation":54999})",   R"({"creation":60001})",   R"({"gitQueue":33})",
      R"({"modelPrefetch":7})", R"({"gitQueue":null})",    R"({"gitQueue":16.0})",    R"({"gitQueue":true})",
      R"({"gitQueue":"016"})",  R"({"gitQueue":-16})",     R"({"gitQueue":0})",       R"({"git":1e5})",
      R"({"modelTotal":[256]})", R"([])",                   "not json",
  };
  for (const char* text : refused) EXPECT_FALSE(Wire::productionStartup(toBytes(text))) << text;
  EXPECT_FALSE(Wire::productionStartup(Bytes(Wire::maximumProductionDocumentBytes + 1, ' ')));
}

TEST(ReadBudgetWire, Assembling) {
  EXPECT_EQ(Wire::assembling(std::nullopt), std::nullopt);
  EXPECT_EQ(Wire::assembling(toBytes("[]")), std::nullopt);
  // No range or default applies here: a catalog of 5 is kept, git and agentModel stay absent, and
  // gitQueue, which is no timeout, has no effect.
  EXPECT_EQ(Wire::assembling(toBytes(R"({"catalog":5,"creation":"99999999","gitQueue":1})")),
            (ReadBudgetSnapshot{5, std::nullopt, std::nullopt, 99999999}));
  EXPECT_EQ(Wire::assembling(toBytes(R"({"git":null})")), std::nullopt);
}

}  // namespace read_budget_wire_test
}  // namespace varn::pairing
