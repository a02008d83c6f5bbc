/*
 * Checks how JSON text from the agent daemon becomes typed records: events, the hello, the
 * snapshot, the config and questions. Fixtures are literal JSON, mostly turned into values by the
 * json() helper and handed to each record's make or from function. The tests share no state, so
 * they can run in any order. Much of what they pin is tolerance: a field of the wrong type is
 * usually dropped while its record survives, whereas a missing identity or cursor rejects the
 * record or throws.
 */
#include <gtest/gtest.h>

#include "bridges/happy/agent-socket/agent_bridge_error.h"
#include "bridges/happy/agent-socket/agent_records.h"

namespace varn::happy {
namespace agent_records_test {

// Throws on a fixture that does not parse, so a typo in a test's JSON shows up as an exception
// carrying the text rather than as a puzzling failed expectation.
AgentJSON json(std::string_view text) {
  std::optional<AgentJSON> parsed = AgentJSON::parse(text, kAgentDocument);
  if (!parsed) throw std::invalid_argument(std::string(text));
  return *parsed;
}

using Text = std::optional<std::string>;

// Integers go through a double-based range check, so the two ends differ: the largest int64 rounds
// up to 2^63 and is refused, while the smallest is exactly -2^63 and is kept. The string "12" is
// not converted.
TEST(AgentJSON, KeepsBooleansApartAndReadsIntegersWithinRange) {
  const AgentJSON value = json(R"({"b":true,"n":12,"f":1.5,"big":9223372036854775807,"neg":-9223372036854775808,"s":"12"})");
  EXPECT_EQ(value["b"]->boolValue(), true);
  EXPECT_FALSE(value["n"]->boolValue());
  EXPECT_EQ(value.integralAt("n", kAgentIntegers), 12);
  EXPECT_FALSE(value.integralAt("f", kAgentIntegers));
  EXPECT_FALSE(value.integralAt("big", kAgentIntegers));  // 2^63 as a double: out of range
  EXPECT_EQ(value.integralAt("neg", kAgentIntegers), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(value.integralAt("s", kAgentIntegers));
  EXPECT_FALSE(AgentJSON::parse("12", kAgentDocument));      // a bare scalar
  EXPECT_FALSE(AgentJSON::parse("{\"a\":", kAgentDocument));  // not JSON
  // Numbers compare by value, so 1 and 1.0 are equal however they were written.
  EXPECT_EQ(json("[1, 2.0]"), json("[1.0, 2]"));
}

// The body's type beats the event name, but only if it is a string: 7 falls back to "name", and
// with no name the event is refused. For the cursor the order is reversed, with the id argument
// first. A malformed occurredAt is dropped without losing the event, an absent payload becomes {},
// and an explicit null stays null.
TEST(AgentEventEnvelope, ReadsCursorTypeTimeAndPayloadByPrecedence) {
  const struct {
    Text id, type, data;
    std::optional<std::tuple<std::string, std::string, std::optional<std::int64_t>, std::string>> expected;
  } cases[] = {
      {"42", "message.created", "{}", std::make_tuple("42", "message.created", std::nullopt, "{}")},
      {"", "x", R"({"cursor":"c9"})", std::nullopt},  // an empty id wins over the body's cursor
      {std::nullopt, "x", R"({"cursor":"c9"})", std::make_tuple("c9", "x", std::nullopt, "{}")},
      {"1", "name", R"({"type":7})", std::make_tuple("1", "name", std::nullopt, "{}")},
      {"1", std::nullopt, R"({"type":7})", std::nullopt},
      {"1", "name", R"({"type":"body.type","payload":null})", std::make_tuple("1", "body.type", std::nullopt, "null")},
      {"1", "t", R"({"occurredAt":1.5})", std::make_tuple("1", "t", std::nullopt, "{}")},
      {"1", "t", R"({"occurredAt":"12"})", std::make_tuple("1", "t", std::nullopt, "{}")},
      {"1", "t", R"({"occurredAt":12,"payload":[1]})", std::make_tuple("1", "t", 12, "[1]")},
      {"1", "t", std::nullopt, std::nullopt},
      {"1", "t", "[1]", std::nullopt},
      {std::nullopt, "t", "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.value_or("<none>"));
    const auto envelope = AgentEventEnvelope::make(c.id, c.type, c.data);
    ASSERT_EQ(envelope.has_value(), c.expected.has_value());
    // The assertion above has shown that both sides agree, so past this point the expected tuple
    // is present and can be unpacked.
    if (!envelope) continue;
    const auto& [cursor, type, occurredAt, payload] = *c.expected;
    EXPECT_EQ(envelope->cursor, cursor);
    EXPECT_EQ(envelope->type, type);
    EXPECT_EQ(envelope->occurredAt, occurredAt);
    // json() accepts whole documents and a bare scalar is not one, so a null payload needs its own
    // check.
    if (payload == "null") {
      EXPECT_TRUE(envelope->payload.isNull());
    } else {
      EXPECT_EQ(envelope->payload, json(payload));
    }
  }
}

// The number 1 and the string "yes" do not count as true; each leaves its flag unset while the
// rest of the hello is still read. An empty object equals a default hello, but an array or empty
// text gives none at all.
TEST(AgentHello, TakesOnlyBooleansForItsFlags) {
  const auto hello = AgentHello::make(R"({"cursor":"c1","gap":1,"resumed":"yes","draining":true,"daemonId":"d"})");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->cursor, "c1");
  EXPECT_FALSE(hello->gap);
  EXPECT_FALSE(hello->resumed);
  EXPECT_EQ(hello->draining, true);
  EXPECT_EQ(hello->daemonID, "d");
  EXPECT_EQ(AgentHello::make("{}"), AgentHello{});
  EXPECT_FALSE(AgentHello::make("[]"));
  EXPECT_FALSE(AgentHello::make(""));
}

TEST(AgentSnapshot, CollectsAgentsFromContainersWithArchivedAndLaterAgentsWinning) {
  const AgentSnapshot snapshot = AgentSnapshot::from(json(R"({
    "cursor": "c5",
    "projects": [
      {"id": "p1", "name": "Project", "workspaceId": "w0",
       "agents": [{"id": "b", "title": "B", "status": "idle", "archivedAt": null, "version": 3,
                   "agents": [{"id": "nested", "archivedAt": false}]},
                  {"id": "", "title": "dropped"}],
       "workspaces": [{"id": "w1", "name": "One", "status": "paused"}]},
      {"name": "no id", "agents": [{"id": "a", "updatedAt": 7, "version": "v1", "pendingQuestionId": "q"}]},
      {"id": "c", "title": "Container"}
    ],
    "workspaces": [{"id": "w2"}],
    "bots": [{"id": "p1", "name": "late"}, {"id": "bot1", "name": "Bot"}],
    "archivedAgents": [{"id": "b", "archivedAt": 5}]
  })"));
  EXPECT_EQ(snapshot.cursor, "c5");
  std::vector<std::string> ids;
  for (const AgentSnapshotAgent& agent : snapshot.agents) ids.push_back(agent.id);
  // The order is by id, not by position in the document. Containers with an id appear beside real
  // agents, the entry with an empty id is gone, and "a" is kept although its project has no id.
  // The workspace w1, nested in p1, is not listed as an agent.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "bot1", "c", "nested", "p1", "w2"}));
  const auto find = [&](std::string_view id) {
    return *std::find_if(snapshot.agents.begin(), snapshot.agents.end(), [&](const auto& a) { return a.id == id; });
  };
  EXPECT_TRUE(find("b").archived);           // the archived list wins
  // The archived entry has no version, and the 3 from the project's entry for "b" must not show
  // through.
  EXPECT_FALSE(find("b").version);
  EXPECT_TRUE(find("nested").archived);      // "archivedAt": false is present
  EXPECT_EQ(find("a").updatedAt, 7);
  EXPECT_EQ(find("a").version, "v1");
  EXPECT_EQ(find("a").pendingQuestionID, "q");
  EXPECT_EQ(find("p1").containerKind, "projects");  // a later container never replaces
  EXPECT_EQ(find("p1").title, "Project");
  // The fixture gives p1 no status, so "idle" is the default for a container.
  EXPECT_EQ(find("p1").status, "idle");
  EXPECT_EQ(find("p1").workspaceID, "w0");
  EXPECT_EQ(find("bot1").containerKind, "bots");
  EXPECT_EQ(find("w2").containerKind, "workspaces");
  // Every project and workspace with an id is a workspace, nested ones too.
  ASSERT_EQ(snapshot.workspaces.size(), 4u);
  // Workspaces are sorted by id too. The name comes from "name" alone: "c" has just a title, so
  // its workspace stays unnamed.
  EXPECT_EQ(snapshot.workspaces[0], (AgentWorkspace{"c", std::nullopt, std::nullopt}));
  EXPECT_EQ(snapshot.workspaces[1], (AgentWorkspace{"p1", "Project", std::nullopt}));
  EXPECT_EQ(snapshot.workspaces[2].id, "w1");
  // A status of "paused" makes w1 inactive, while w2 has no status and counts as active.
  EXPECT_FALSE(snapshot.workspaces[2].isActive());
  EXPECT_TRUE(snapshot.workspaces[3].isActive());

  // An empty, a non-string and an absent cursor are all the same failure, and it throws instead of
  // returning a partial snapshot.
  for (const std::string_view text : {R"({"cursor":""})", R"({"cursor":7})", "{}"}) {
    try {
      AgentSnapshot::from(json(text));
      ADD_FAILURE() << text;
    } catch (const AgentBridgeError& error) {
      EXPECT_EQ(error, AgentBridgeError::malformed("bootstrap cursor missing"));
    }
  }
  EXPECT_TRUE(AgentSnapshot::from(json(R"({"cursor":"c"})")).agents.empty());
}

// When "config" is an object it is the sole root, so the outer providerId is ignored; when it is
// an array, as in the last check, the document itself is the root. Models come out in key order,
// "a" before "z", and "s" is skipped because it is not an object. Non-string efforts are dropped
// one by one, and an empty defaults object counts as none.
TEST(AgentConfig, ReadsTheRootModelsInOrderAndOnlyNonEmptyDefaults) {
  const AgentConfig config = AgentConfig::from(json(R"({
    "defaults": {"providerId": "outer"},
    "config": {"defaults": {"modelId": "m", "effort": 3},
               "models": {"z": {"name": "Zed"}, "a": {"efforts": ["low", 2, "high"], "serviceTiers": "x"},
                          "s": "not an object"}}})"));
  ASSERT_TRUE(config.defaults);
  EXPECT_EQ(config.defaults->modelID(), "m");
  EXPECT_FALSE(config.defaults->providerID());
  EXPECT_FALSE(config.defaults->effort());
  ASSERT_EQ(config.models.size(), 2u);
  EXPECT_EQ(config.models[0].modelID, "a");
  EXPECT_EQ(config.models[0].efforts, (std::vector<std::string>{"low", "high"}));
  EXPECT_TRUE(config.models[0].serviceTiers.empty());
  EXPECT_EQ(config.models[1].name, "Zed");
  EXPECT_FALSE(AgentConfig::from(json(R"({"defaults":{}})")).defaults);
  EXPECT_TRUE(AgentConfig::from(json(R"({"config":[],"defaults":{"providerId":"p"}})")).defaults);
}

// An empty id is refused for the question itself but kept for a sub-question. Entries that are not
// objects, or have no id, are skipped.
TEST(AgentQuestion, ListsTheIdsOfItsObjectQuestions) {
  const auto question = AgentQuestion::from(
      json(R"({"id":"q1","status":"pending","questions":[{"id":"a"},7,{"id":""},{"text":"x"}]})"));
  ASSERT_TRUE(question);
  EXPECT_EQ(question->subQuestionIDs, (std::vector<std::string>{"a", ""}));
  EXPECT_FALSE(AgentQuestion::from(json(R"({"id":""})")));
  EXPECT_TRUE(AgentQuestion::from(json(R"({"id":"q","questions":{}})"))->subQuestionIDs.empty());
}

}  // namespace agent_records_test
}  // namespace varn::happy
