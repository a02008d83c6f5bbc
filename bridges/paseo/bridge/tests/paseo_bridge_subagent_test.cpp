/*
 * Checks how a page of a subagent's history is read from the daemon's timeline reply and how that
 * page is requested. Most tests hand a JSON reply directly to PaseoHistoryReply::subagentPage, so
 * the parsing rules run without a link; the last test drives the same exchange through the bridge
 * and the scripted daemon. The small builders share fixed ids (request r1, parent p1, subagent s1,
 * epoch E), and a reply passes only while its ids match those the page helper expects. A test
 * therefore starts from a well-formed reply and varies the part it is about.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "domain/history_page.h"

namespace varn::paseo {
namespace paseo_bridge_subagent_test {

using namespace bridge_test_support;
using domain::HistoryPage;
using domain::HistoryRequest;
namespace availability = domain::availability;

// A row of a subagent page: an item of `type` with `text` in turn `turn`.
Json row(std::int64_t seq, const std::string& type, const std::string& text, std::optional<std::string> messageId = {},
         const std::string& turn = "t1") {
  // Without a message id the key is left out, not set to null. The row has no timestamp either,
  // which the clock check at the end of the last test relies on.
  Json item{{"type", type}, {"text", text}};
  if (messageId) item["messageId"] = *messageId;
  return Json{{"seq", seq}, {"turnId", turn}, {"item", std::move(item)}};
}

// Gives each row the next letter, so a joined text shows which rows were folded: seqs 3, 5, 6
// carry "a", "b", "c", and a result of "a" and "bc" means the first row stayed apart.
Json letters(std::initializer_list<std::int64_t> seqs) {
  Json rows = Json::array();
  char letter = 'a';
  for (const std::int64_t seq : seqs) rows.push_back(row(seq, "assistant_message", std::string(1, letter++)));
  return rows;
}

// The reply to request r1 of parent p1 for subagent s1.
Json reply(Json rows, bool hasOlder = false, const std::string& direction = "tail", const std::string& epoch = "E") {
  return Json{{"requestId", "r1"},   {"parentAgentId", "p1"}, {"subagentId", "s1"}, {"error", nullptr},
              {"direction", direction}, {"epoch", epoch},        {"rows", std::move(rows)}, {"hasOlder", hasOlder},
              {"staleCursor", false}, {"reset", false},         {"gap", false}};
}

// The agent id here is the subagent's; the parent's travels as a separate argument. No cursor
// means the newest rows (direction "tail"), a cursor means the rows before it.
HistoryRequest request(std::optional<std::string> cursor = std::nullopt) {
  HistoryRequest out;
  out.agentID = "s1";
  out.remoteCursor = std::move(cursor);
  out.limit = 20;
  return out;
}

HistoryPage page(const Json& answer, const HistoryRequest& asked = request()) {
  return PaseoHistoryReply::subagentPage(PaseoRawJSON::membersFromJson(answer), "p1", asked, "r1", support::Date{0});
}

// The error code the page of `answer` fails with ("" for none).
std::string refusal(const Json& answer, const HistoryRequest& asked = request()) {
  // The page itself is dropped, since only the error raised while building it matters.
  return wire_testing::errorCode([&] { page(answer, asked); });
}

// The texts of a page's messages, sorted.
std::vector<std::string> texts(const HistoryPage& served) {
  // Each text part yields one entry, so the number of entries equals the number of messages only
  // if every message has one text part. Sorting makes the comparisons independent of message
  // order, which these tests therefore do not check.
  std::vector<std::string> out;
  for (const domain::ChatMessage& message : served.messages) {
    for (const domain::MessagePart& part : message.parts) {
      if (const domain::TextPart* text = part.asText()) out.push_back(text->content);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PaseoBridgeSubagent, AReplyThatDoesNotAnswerItsRequestIsRefused) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::string code;
  };
  // In the cases below, orderUnavailable goes with a reply that is malformed or answers something
  // else. The code invalidCursor goes with the stale, reset and gap flags, with seqs that do not
  // rise, and with a promise of older rows when there is no row to build the next cursor from.
  const std::string order = "orderUnavailable";
  const std::string invalid = "invalidCursor";
  const std::vector<Case> cases = {
      {"another request", [](Json& r) { r["requestId"] = "r2"; }, order},
      {"another parent", [](Json& r) { r["parentAgentId"] = "p2"; }, order},
      {"another subagent", [](Json& r) { r["subagentId"] = "s2"; }, order},
      {"no error key", [](Json& r) { r.erase("error"); }, order},
      {"an error object", [](Json& r) { r["error"] = {{"code", "x"}}; }, order},
      {"another direction", [](Json& r) { r["direction"] = "before"; }, order},
      {"an empty epoch", [](Json& r) { r["epoch"] = ""; }, order},
      {"no rows", [](Json& r) { r.erase("rows"); }, order},
      {"hasOlder no boolean", [](Json& r) { r["hasOlder"] = 0; }, order},
      {"a stale cursor", [](Json& r) { r["staleCursor"] = true; }, invalid},
      {"no gap key", [](Json& r) { r.erase("gap"); }, invalid},
      {"reset as text", [](Json& r) { r["reset"] = "false"; }, invalid},
      {"a row that is no object", [](Json& r) { r["rows"] = Json::array({7}); }, order},
      {"an empty row", [](Json& r) { r["rows"] = Json::array({Json::object()}); }, order},
      {"a fractional seq", [](Json& r) { r["rows"] = Json::array({Json{{"seq", 2.5}, {"item", Json::object()}}}); }, order},
      {"a negative seq", [](Json& r) { r["rows"] = Json::array({row(-1, "assistant_message", "x")}); }, order},
      {"a row without item", [](Json& r) { r["rows"] = Json::array({Json{{"seq", 1}}}); }, order},
      {"two rows of one seq", [](Json& r) { r["rows"] = letters({2, 2}); }, invalid},
      {"seqs going back", [](Json& r) { r["rows"] = letters({3, 2}); }, invalid},
      {"older rows promised but none given", [](Json& r) { r["hasOlder"] = true; }, invalid},
  };
  for (const Case& c : cases) {
    // Every case edits a fresh reply, so no edit leaks into the next one.
    Json answer = reply(Json::array());
    c.edit(answer);
    EXPECT_EQ(refusal(answer), c.code) << c.name;
  }
  // The unedited reply is accepted as an empty, exhausted page, which shows that the refusals
  // above come from the edits.
  const HistoryPage empty = page(reply(Json::array()));
  EXPECT_TRUE(empty.messages.empty());
  EXPECT_EQ(empty.availability, domain::HistoryAvailability(availability::Exhausted{}));
}

TEST(PaseoBridgeSubagent, ConsecutiveRowsOfOneStreamedItemFoldIntoOne) {
  EXPECT_EQ(texts(page(reply(letters({3, 4, 5})))), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(page(reply(letters({3, 4, 5}))).messages.size(), 1u);
  // Folding needs adjoining seqs: the missing 4 keeps "a" apart, while 5 and 6 join.
  EXPECT_EQ(texts(page(reply(letters({3, 5, 6})))), (std::vector<std::string>{"a", "bc"}));
  // Puts a second row after a fixed one (seq 3, assistant text, turn t1, no message id). Each call
  // below keeps seq 4 adjoining and changes one other property, so that property alone must
  // prevent the fold.
  const auto two = [](Json second) { return texts(page(reply(Json::array({row(3, "assistant_message", "a"), second})))); };
  EXPECT_EQ(two(row(4, "reasoning", "b")).size(), 2u);
  EXPECT_EQ(two(row(4, "assistant_message", "b", std::nullopt, "t2")).size(), 2u);
  // The id rule is one-sided: a row that brings an id does not join a row without one, though the
  // reverse order folds, as the last check here shows.
  EXPECT_EQ(two(row(4, "assistant_message", "b", std::string("m2"))).size(), 2u);
  EXPECT_EQ(two(row(4, "user_message", "b")).size(), 2u);
  // Reasoning folds too, and a row without message id continues one that has it.
  EXPECT_EQ(texts(page(reply(Json::array({row(3, "reasoning", "a"), row(4, "reasoning", "b")})))),
            (std::vector<std::string>{"ab"}));
  EXPECT_EQ(texts(page(reply(Json::array({row(3, "assistant_message", "a", std::string("m1")),
                                          row(4, "assistant_message", "b", std::string("m1")),
                                          row(5, "assistant_message", "c")})))),
            (std::vector<std::string>{"abc"}));
}

TEST(PaseoBridgeSubagent, AnOlderPageStaysBelowItsCursorAndMovesBack) {
  // Cursor "E:10" stands for epoch E and seq 10, and the bound is exclusive: rows 4 to 9 are
  // accepted, but a page that includes row 10 is refused.
  const HistoryRequest before = request("E:10");
  const auto rows = [](std::int64_t from, std::int64_t to) {
    Json out = Json::array();
    // User messages are used because they stay separate even at adjoining seqs, so six rows give
    // six messages.
    for (std::int64_t seq = from; seq <= to; ++seq) out.push_back(row(seq, "user_message", std::to_string(seq)));
    return out;
  };
  const HistoryPage below = page(reply(rows(4, 9), true, "before"), before);
  EXPECT_EQ(below.messages.size(), 6u);
  // The next cursor is the reply's epoch with the lowest seq of the page, here 4. It is carried by
  // the availability, and nextOlder stays empty.
  EXPECT_EQ(below.availability, domain::HistoryAvailability(availability::More{"E:4"}));
  EXPECT_FALSE(below.nextOlder.has_value());
  EXPECT_EQ(refusal(reply(rows(4, 10), true, "before"), before), "invalidCursor");
  EXPECT_EQ(refusal(reply(rows(4, 9), true, "before", "F"), before), "invalidCursor");
  // No progress: the next cursor would be the one asked with.
  EXPECT_EQ(refusal(reply(rows(4, 9), true, "before"), request("E:4")), "invalidCursor");
  // An epoch may hold colons; the last one ends it.
  EXPECT_EQ(page(reply(rows(1, 2), false, "before", "a:b"), request("a:b:10")).availability,
            domain::HistoryAvailability(availability::Exhausted{}));
}

TEST(PaseoBridgeSubagent, ThePageIsAskedForWithItsCursorOrRefusedBeforeSending) {
  BridgeFixture f;
  // The bridge chooses its own request id, so the fixed r1 must be replaced by the id received.
  // The direction is echoed as well, since a reply with another direction would be refused.
  f.daemon.respond("agent.provider_subagents.timeline.get.request", [](const Json& r) -> std::vector<Json> {
    Json answer = reply(Json::array(), false, r["direction"]);
    answer["requestId"] = r["requestId"];
    return {Json{{"type", "agent.provider_subagents.timeline.get.response"}, {"payload", answer}}};
  });
  f.connect();
  // Reads the daemon's record again on each call, so counts taken before and after a read can be
  // compared.
  const auto sent = [&] { return f.daemon.sessionRequests("agent.provider_subagents.timeline.get.request"); };

  EXPECT_EQ(f.run(f.bridge->subagentHistory("p1", request())).availability,
            domain::HistoryAvailability(availability::Exhausted{}));
  const Json tail = sent().at(0);
  EXPECT_EQ(tail["direction"], "tail");
  EXPECT_EQ(tail["parentAgentId"], "p1");
  EXPECT_EQ(tail["subagentId"], "s1");
  EXPECT_EQ(tail["limit"], 20);
  EXPECT_FALSE(tail.contains("cursor"));

  // The seq goes out as a number, apart from its epoch: "a:b:42" splits at the last colon into
  // "a:b" and 42, and "E:+7" is sent as 7.
  for (const auto& [cursor, epoch, seq] : {std::tuple{"E:42", "E", 42}, std::tuple{"a:b:42", "a:b", 42},
                                            std::tuple{"E:+7", "E", 7}}) {
    const std::size_t before = sent().size();
    // Only completion is awaited, not success: the scripted reply always has epoch E, which does
    // not match the cursor "a:b:42". What is checked is the request that went out.
    auto reading = f.start(f.bridge->subagentHistory("p1", request(cursor)));
    ASSERT_TRUE(f.runUntil([&] { return reading.isDone(); }));
    ASSERT_EQ(sent().size(), before + 1) << cursor;
    EXPECT_EQ(sent().back()["direction"], "before") << cursor;
    EXPECT_EQ(sent().back()["cursor"], (Json{{"epoch", epoch}, {"seq", seq}})) << cursor;
  }

  // The count must be unchanged after the loop: a malformed cursor, such as one with no epoch, no
  // seq, no colon or a negative seq, has to fail before anything is sent.
  const std::size_t asked = sent().size();
  for (const std::string cursor : {":5", "E:", "E", "E:-1", "E:x", ""}) {
    auto refused = f.start(f.bridge->subagentHistory("p1", request(cursor)));
    ASSERT_TRUE(f.runUntil([&] { return refused.isDone(); }));
    EXPECT_TRUE(failedWith(f.failure(refused), domain::TranscriptSyncError::invalidCursor)) << cursor;
  }
  f.runUntil([] { return true; });
  EXPECT_EQ(sent().size(), asked);

  // A row that carries no timestamp of its own is dated by the bridge's clock.
  f.daemon.respond("agent.provider_subagents.timeline.get.request", [](const Json& r) -> std::vector<Json> {
    // This handler takes over from the empty one above and serves a single row, so there is a
    // message whose date can be checked.
    Json answer = reply(letters({1}), false, r["direction"]);
    answer["requestId"] = r["requestId"];
    return {Json{{"type", "agent.provider_subagents.timeline.get.response"}, {"payload", answer}}};
  });
  const HistoryPage dated = f.run(f.bridge->subagentHistory("p1", request()));
  ASSERT_EQ(dated.messages.size(), 1u);
  EXPECT_EQ(dated.messages.front().createdAt, f.clock->now());
}

}  // namespace paseo_bridge_subagent_test
}  // namespace varn::paseo
