/*
 * Pins the text layout of row ids, which start with an agent and a scope, each preceded by its
 * byte length, and end in a sequence number or a record name. The first test compares the builders
 * with a literal prefix per case; the second passes finished ids back to the reader for one fixed
 * agent and scope.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain/paseo_row_id.h"

namespace varn::domain {
namespace paseo_row_id_test {

// Every form from one agent and scope; lengths are bytes, so a two-byte
// character counts 2.
TEST(PaseoRowID, FormsOfOneAgentAndScope) {
  struct Case {
    std::string agent;
    std::string scope;
    std::string prefix;
  };
  // The lengths mark where each part ends even when it holds the separator: "a:b" and "x:y" give
  // "p:3:a:b:3:x:y:". An empty scope still takes its place, as "0::".
  const Case cases[] = {
      {"a1", "s", "p:2:a1:1:s:"},
      {"a1", "e7", "p:2:a1:2:e7:"},
      {"\xC3\xA9", "", "p:2:\xC3\xA9:0::"},
      {"a:b", "x:y", "p:3:a:b:3:x:y:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(PaseoRowID::prefix(c.agent, c.scope), c.prefix);
    // The scope key is the prefix without its leading "p:" and final colon, such as "2:a1:1:s".
    EXPECT_EQ("p:" + PaseoRowID::scopeKey(c.agent, c.scope) + ":", c.prefix);
    EXPECT_EQ(PaseoRowID::sequenceID(c.agent, c.scope, 7), c.prefix + "seq:7");
    EXPECT_EQ(PaseoRowID::sequencePrefix(c.agent, c.scope) + "12", c.prefix + "seq:12");
    EXPECT_EQ(PaseoRowID::toolID(c.agent, c.scope, "c9"), c.prefix + "id:tool:c9");
    EXPECT_EQ(PaseoRowID::recordID(c.agent, c.scope, "m9"), c.prefix + "id:m9");
    EXPECT_EQ(PaseoRowID::messagePrefix(c.agent, c.scope), c.prefix + "id:msg_");
  }
  EXPECT_EQ(PaseoRowID::agentPrefix("a1"), "p:2:a1:");
  EXPECT_EQ(PaseoRowID::sequenceID("a1", "s", -3), "p:2:a1:1:s:seq:-3");
}

TEST(PaseoRowID, RecordOfReadsOnlyItsOwnForm) {
  struct Case {
    std::string id;
    std::optional<std::string> record;
  };
  // The result is the text after "id:", so a tool row keeps its "tool:" part.
  const Case cases[] = {
      {"p:2:a1:1:s:id:tool:c9", "tool:c9"},
      {"p:2:a1:1:s:id:msg_x", "msg_x"},
      {"p:2:a1:1:s:id:", std::nullopt},       // names no record
      {"p:2:a1:1:s:seq:7", std::nullopt},     // a sequence row
      {"p:2:a1:1:t:id:m", std::nullopt},      // another scope
      {"p:2:a2:1:s:id:m", std::nullopt},      // another agent
      {"p:3:a1:1:s:id:m", std::nullopt},      // a wrong length
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto record = PaseoRowID::recordOf(c.id, "a1", "s");
    ASSERT_EQ(record.has_value(), c.record.has_value());
    // The ASSERT above ends the test on a mismatch, so both optionals hold a value here.
    if (record) {
      EXPECT_EQ(std::string(*record), *c.record);
    }
  }
}

}  // namespace paseo_row_id_test
}  // namespace varn::domain
