/*
 * Tests the index that is kept beside a message list and answers lookups by id, tool call,
 * position, inline image, seed grade and identity merge. Every change to the list has to go
 * through the index, or be followed by a rebuild, because the index stores offsets that shift on
 * insert and erase. The first tests pin single behaviours with small lists whose offsets can be
 * followed by hand. The last one runs random operations and compares the index with answers worked
 * out by scanning the list, with TranscriptOrdering as the reference for order.
 */
#include "store/local_message_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "domain/tests/transcript_builders.h"
#include "domain/transcript_ordering.h"

namespace varn::store {
namespace local_message_index_test {

using namespace testing;

std::vector<std::string> ids(const MessageList& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id);
  return out;
}

// Text messages do not count as inline images, so a file part with an inline presentation is added
// to give the index something to file under the agent.
ChatMessage inlineImageMessage(std::string id, std::string agent) {
  ChatMessage m = message(std::move(id), std::move(agent), MessageRole::user);
  FilePart file;
  file.name = "photo.jpg";
  file.presentation = FilePresentation::inlineSquare;
  m.parts.push_back(MessagePart::file(file));
  return m;
}

// A valid live-stream merge "seg-<lower>" over [lower, upper] in scope "s".
TranscriptIdentityMerge liveMerge(std::string agent, std::int64_t lower, std::int64_t upper) {
  // The lower bound does triple duty as the number in the canonical id, the canonical position and
  // the start of the range. For 10 and 12 the canonical id is "seg-10" at position 10, and the
  // merge names seg-10, seg-11 and seg-12.
  TranscriptIdentityMerge merge;
  merge.agentID = std::move(agent);
  merge.canonicalMessageID = "seg-" + std::to_string(lower);
  merge.canonicalPosition = at("s", lower);
  merge.sourceIDPrefix = "seg-";
  merge.sourceRanges = {{lower, upper}};
  return merge;
}

// A valid provider-replay merge of record `record`: canonical in scope "ep",
// replayed copies in the given other scopes.
TranscriptIdentityMerge replayMerge(const std::string& record, const std::vector<std::string>& scopes) {
  // The scope is written with its length in front. Scope "e3" and record "r1" give
  // "p:2:a1:2:e3:id:r1", the id looked up in the merge test below.
  auto prefix = [](const std::string& scope) { return "p:2:a1:" + std::to_string(scope.size()) + ":" + scope + ":"; };
  TranscriptIdentityMerge merge;
  merge.agentID = "a1";
  merge.canonicalMessageID = prefix("ep") + "id:" + record;
  merge.canonicalPosition = at("ep", 5);
  merge.providerReplay = TranscriptIdentityMerge::ProviderReplay{};
  for (const auto& scope : scopes) merge.providerReplay->positions[prefix(scope) + "id:" + record] = at(scope, 7);
  return merge;
}

TEST(LocalMessageIndex, RebuildKeepsTheLaterOfARepeatedID) {
  LocalMessageIndex index;
  MessageList repeated = {message("a"), message("b"), message("a")};
  index.rebuild(repeated);
  // The list holds "a" at offsets 0 and 2, and the rebuild lets the last one win.
  EXPECT_EQ(index.find("a"), 2u);
  EXPECT_EQ(index.find("b"), 1u);
  EXPECT_EQ(index.find("c"), std::nullopt);
  // Canonically equal ids are one id.
  const MessageList composed = {message("caf\xC3\xA9")};
  index.rebuild(composed);
  // The stored id has the single code point for the accented e, and the query spells it as e plus
  // a combining accent. The bytes differ, yet both must reach offset 0.
  EXPECT_EQ(index.find("cafe\xCC\x81"), 0u);
}

TEST(LocalMessageIndex, StreamingLookupPrefersTheNewestWindow) {
  MessageList messages;
  for (int i = 0; i < 40; ++i) messages.push_back(message("m" + std::to_string(i)));
  LocalMessageIndex index;
  index.rebuild(messages);
  // Second copies of ids (which the store never makes) show which route
  // answered: the window, oldest first, wins over the index.
  messages[35].id = "m3";
  // The id was changed in the list behind the index, which still maps "m3" to 3. The answer 35 can
  // therefore come only from scanning the window. It also shows that offset 3 is outside the
  // window, since an oldest-first scan would otherwise stop there.
  EXPECT_EQ(index.streamingMessageIndex(messages, "m3"), 35u);
  messages[25].id = "m39";
  // Offsets 25 and 39 now both carry "m39". Getting 25 shows that the window reaches back at least
  // that far and is scanned from its older end.
  EXPECT_EQ(index.streamingMessageIndex(messages, "m39"), 25u);
  EXPECT_EQ(index.streamingMessageIndex(messages, "m5"), 5u);  // older than the window: through the index
  EXPECT_EQ(index.streamingMessageIndex(messages, "zz"), std::nullopt);
}

TEST(LocalMessageIndex, InsertMatchesTranscriptOrderingAndShiftsLaterOffsets) {
  MessageList messages = {positioned("t1", "t", 1), positioned("s2", "s", 2), positioned("s4", "s", 4),
                                       positioned("s7", "s", 7)};
  LocalMessageIndex index;
  index.rebuild(messages);
  // Equal positions keep arrival order: the new message goes behind "s4" and in front of "s7",
  // whose offset moves from 3 to 4.
  EXPECT_EQ(index.insert(messages, positioned("s4b", "s", 4)), 3u);
  EXPECT_EQ(ids(messages), (std::vector<std::string>{"t1", "s2", "s4", "s4b", "s7"}));
  EXPECT_EQ(index.find("s7"), 4u);
  // Position 0 sorts before everything in scope "s", but the message may not pass "t1", which
  // belongs to another scope, so it lands at 1 and not at 0.
  EXPECT_EQ(index.insert(messages, positioned("s0", "s", 0)), 1u);  // never before the tail
  // A message without a position goes to the end, and from then on it separates what came before
  // from what follows. That is why "s9" lands after it, at 7.
  EXPECT_EQ(index.insert(messages, message("u")), 6u);
  EXPECT_EQ(index.insert(messages, positioned("s9", "s", 9)), 7u);  // the tail for s is empty after u
  EXPECT_TRUE(index.isSorted());
}

TEST(LocalMessageIndex, EraseWithdrawsEveryListedIDAndClosesTheList) {
  MessageList messages = {positioned("s3", "s", 3), message("u"), positioned("s1", "s", 1)};
  LocalMessageIndex index;
  index.rebuild(messages);
  // Position 3 before position 1 still counts as sorted here, because the unpositioned message
  // between them splits the list into two runs.
  EXPECT_TRUE(index.isSorted());
  EXPECT_EQ(index.erase(messages, {"nope"}), 0u);
  // The result counts messages actually removed, so the unknown id adds nothing to it.
  EXPECT_EQ(index.erase(messages, {"u", "nope"}), 1u);
  EXPECT_EQ(ids(messages), (std::vector<std::string>{"s3", "s1"}));
  EXPECT_EQ(index.find("s1"), 1u);
  EXPECT_EQ(index.find("u"), std::nullopt);
  // Erasing does not reorder the list. The index has to notice that removing an element from
  // between two others can break the order by itself.
  EXPECT_FALSE(index.isSorted());  // the two runs became one, out of order
}

TEST(LocalMessageIndex, MergeLookupsFindEveryNamingAndOverlappingMerge) {
  MessageList messages;
  // The ranges are deliberately not in ascending order and leave gaps, so a lookup that relied on
  // list order would miss some. Their offsets are 0 to 3, and the replay merge follows at 4.
  for (const auto& [lower, upper] : std::vector<std::pair<int, int>>{{10, 12}, {20, 29}, {100, 100}, {0, 3}}) {
    ChatMessage carrier = positioned("seg-" + std::to_string(lower), "s", lower);
    carrier.identityMerge = liveMerge("a1", lower, upper);
    messages.push_back(carrier);
  }
  ChatMessage replayCarrier = message("p:2:a1:2:ep:id:r1");
  replayCarrier.identityMerge = replayMerge("r1", {"e2", "e3"});
  messages.push_back(replayCarrier);
  LocalMessageIndex index;
  index.rebuild(messages);
  ASSERT_EQ(index.identityMerges().size(), 5u);

  auto naming = [&](const std::string& id) {
    std::vector<std::size_t> offsets;
    for (const auto& ref : index.mergesNaming(id)) {
      // Each returned reference is confirmed against its merge, so the expectations are about
      // which merges must be found: a lookup that skips one fails here, while a surplus candidate
      // is filtered out.
      if (ref.merge->sourcePosition(id)) offsets.push_back(ref.offset);
    }
    return offsets;
  };
  EXPECT_EQ(naming("seg-11"), std::vector<std::size_t>{0});
  EXPECT_EQ(naming("seg-25"), std::vector<std::size_t>{1});
  EXPECT_EQ(naming("seg-0"), std::vector<std::size_t>{3});
  EXPECT_EQ(naming("seg-100"), std::vector<std::size_t>{2});
  // The padded number is not a valid spelling of a source id, and 13 itself lies in the gap
  // between 12 and 20, as the next line checks.
  EXPECT_TRUE(naming("seg-013").empty());
  EXPECT_TRUE(naming("seg-13").empty());
  EXPECT_EQ(naming("p:2:a1:2:e3:id:r1"), std::vector<std::size_t>{4});

  auto overlapping = [&](const TranscriptIdentityMerge& merge) {
    std::vector<std::size_t> offsets;
    for (const auto& ref : index.mergesOverlapping(merge)) {
      if (merge.overlaps(*ref.merge)) offsets.push_back(ref.offset);
    }
    return offsets;
  };
  // The range 12 to 25 shares just the number 12 with the first carrier and 20 to 25 with the
  // second. The range 13 to 19 fits exactly into the gap and must find nothing.
  EXPECT_EQ(overlapping(liveMerge("a1", 12, 25)), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(overlapping(liveMerge("a1", 13, 19)).empty());
  EXPECT_EQ(overlapping(replayMerge("r1", {"e3"})), std::vector<std::size_t>{4});
}

// The carriers named by an id are found by the prefix before its number
// whether an ASCII id is matched against a few prefixes or every split of
// its digits is looked up among many: canonically equal prefixes (a Kelvin
// sign stands for K), a negative number after a dash, an empty prefix.
TEST(LocalMessageIndex, NamingMergesFindsCanonicalPrefixesWithFewAndManyPrefixes) {
  // A carrier names the ids made of its prefix and a number from lower to upper. The id field is
  // the message's own id, used to report which carrier was found.
  struct Carrier {
    std::string id;
    std::string prefix;
    std::int64_t lower;
    std::int64_t upper;
  };
  const std::vector<Carrier> carriers = {{"kelvin", "\xE2\x84\xAA-", 1, 9},
                                         {"cafe", "caf\xC3\xA9-", 1, 9},
                                         {"negative", "n", -9, -1},
                                         {"bare", "", 0, 99}};
  auto indexOf = [](const std::vector<Carrier>& all) {
    MessageList messages;
    for (const auto& c : all) {
      // All carriers share one agent and one position, so prefix and range are what tells them
      // apart.
      ChatMessage carrier = positioned(c.id, "s", 1);
      TranscriptIdentityMerge merge;
      merge.agentID = "a1";
      merge.canonicalMessageID = c.id;
      merge.canonicalPosition = at("s", 1);
      merge.sourceIDPrefix = c.prefix;
      merge.sourceRanges = {{c.lower, c.upper}};
      carrier.identityMerge = merge;
      messages.push_back(carrier);
    }
    return messages;
  };
  // An id counts when some split into prefix and number fits. "n-4" is "n" with -4, inside -9 to
  // -1, while "n4" gives +4 and falls outside. "K-10" exceeds the upper bound 9. "n-04" and "042"
  // fail because of the leading zero, although -4 and 42 would be in range.
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"K-5", {"kelvin"}},       {"\xE2\x84\xAA-5", {"kelvin"}}, {"K-10", {}},
      {"caf\xC3\xA9-3", {"cafe"}}, {"cafe\xCC\x81-3", {"cafe"}},    {"cafe-3", {}},
      {"n-4", {"negative"}},     {"n-04", {}},                    {"n4", {}},
      {"42", {"bare"}},          {"042", {}},                     {"x", {}}};
  std::vector<Carrier> many = carriers;
  for (int i = 0; i < 12; ++i) {  // more prefixes than are matched one by one
    // The filler prefixes match none of the queried ids. They raise the number of prefixes from 4
    // to 16, so the same expectations have to hold on the other lookup route.
    many.push_back({"filler-" + std::to_string(i), "z" + std::to_string(i) + "-", 1, 9});
  }
  const std::vector<Carrier>* sets[] = {&carriers, &many};
  for (const auto* all : sets) {
    SCOPED_TRACE(all->size());
    MessageList messages = indexOf(*all);
    LocalMessageIndex index;
    index.rebuild(messages);
    for (const auto& [id, expected] : cases) {
      std::set<std::string> named;
      // Unlike in the previous test the references are taken unfiltered, so a candidate outside
      // its range, such as kelvin for "K-10", would fail here.
      for (const auto& ref : index.mergesNaming(id)) named.insert(messages[ref.offset].id);
      EXPECT_EQ(named, expected) << id;
    }
  }
}

// Random operations against a model that derives everything by scanning.
class IndexModel {
 public:
  // List and index are changed together by the random test, and check() recomputes every answer
  // from the list alone.
  MessageList messages;
  LocalMessageIndex index;
  CanonicalIDSet seeds;  // graded ids, stored or not: a grade goes by name

  void check(const char* step) const {
    SCOPED_TRACE(step);
    const std::vector<std::string> graded = index.seedGradedIDs();
    // Compared as sets, so the order in which graded ids are returned does not matter. Ids that
    // are graded but not stored must be present too.
    EXPECT_EQ(CanonicalIDSet(graded.begin(), graded.end()), seeds);
    std::vector<std::size_t> gradedOffsets;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(index.seedGraded(messages[i].id), seeds.contains(messages[i].id)) << messages[i].id;
      if (seeds.contains(messages[i].id)) gradedOffsets.push_back(i);
    }
    // Offsets exist for stored messages only and are expected in ascending order, so a grade on an
    // absent id must not show up here.
    EXPECT_EQ(index.seedGradedOffsets(), gradedOffsets);
    std::map<std::string, std::size_t> model;
    for (std::size_t i = 0; i < messages.size(); ++i) model[messages[i].id] = i;
    ASSERT_EQ(index.size(), model.size());
    for (const auto& [id, offset] : model) ASSERT_EQ(index.find(id), offset) << id;
    const std::vector<ChatMessage> listed(messages.begin(), messages.end());
    // The list counts as sorted exactly when sorting it changes nothing, and equal positions must
    // therefore stay where they are.
    EXPECT_EQ(index.isSorted(), TranscriptOrdering::sorted(listed) == listed);

    std::vector<TranscriptIdentityMerge> merges;
    std::map<std::string, std::vector<std::size_t>> calls, images;
    std::map<std::string, std::string> positions;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const ChatMessage& m = messages[i];
      if (m.identityMerge) merges.push_back(*m.identityMerge);
      if (const auto* call = LocalMessageIndex::indexedCallID(m)) calls[*call].push_back(i);
      if (m.hasInlineImage()) images[m.agentID].push_back(i);
      // When two messages of one agent share a position the later one overwrites the earlier, so
      // the index must report the last holder.
      if (m.position) positions[LocalMessageIndex::positionKey(m.agentID, *m.position)] = m.id;
    }
    EXPECT_EQ(index.identityMerges(), merges);
    for (const auto& [call, offsets] : calls) EXPECT_EQ(index.toolCallOffsets(call), offsets);
    for (const auto& [agent, offsets] : images) EXPECT_EQ(index.inlineImageOffsets(agent), offsets);
    for (const auto& [key, id] : positions) EXPECT_EQ(index.positionHolder(key), id);
    std::map<std::string, std::set<std::string>> scopes;  // agent -> position scopes in use
    for (const ChatMessage& m : messages) {
      if (m.position) scopes[m.agentID].insert(m.position->scope);
    }
    std::vector<std::string> mixed;
    for (const auto& [agent, used] : scopes) {
      if (used.size() > 1) mixed.push_back(agent);
    }
    // The map yields agents in ascending order, and the index has to return them in that order as
    // well. An agent with positions in a single scope is not mixed.
    EXPECT_EQ(index.mixedScopeAgents(), mixed);
    EXPECT_TRUE(index.toolCallOffsets("call-none").empty());
  }
};

TEST(LocalMessageIndex, RandomOperationsAgreeWithAModel) {
  // The seed is fixed, so a failing step can be reached again by running the same build.
  std::mt19937 random(20261217);
  // Yields 0 to n - 1. n must be positive, which is why every draw from the list comes behind a
  // check that it is not empty.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int nextID = 0;
  auto makeMessage = [&]() {
    const std::string id = "m" + std::to_string(nextID++);
    ChatMessage m;
    switch (pick(4)) {
      case 0:
        m = toolMessage(id, toolCall("call-" + std::to_string(pick(5)), "shell", ToolCallState::running));
        break;
      case 1:
        m = inlineImageMessage(id, "a" + std::to_string(pick(2)));
        break;
      default:
        m = message(id, "a" + std::to_string(pick(2)));
    }
    if (pick(5) != 0) m.position = at(pick(3) == 0 ? "t" : "s", pick(30));
    // The lower bound is 0 to 19 and the upper 20 to 24, so a range can never be inverted.
    if (pick(6) == 0) m.identityMerge = liveMerge(m.agentID, pick(20), 20 + pick(5));
    return m;
  };

  IndexModel model;
  for (int step = 0; step < 2000; ++step) {
    // Grades change beside every operation, of stored ids and of others.
    if (!model.messages.empty() && pick(2) == 0) {
      // One draw in four picks a number up to nextID + 4, which may belong to an erased message or
      // to one not made yet. A grade can thus be set before its message arrives and must apply
      // once it does.
      const std::string id = pick(4) == 0 ? "m" + std::to_string(pick(nextID + 5))
                                          : model.messages[pick(static_cast<int>(model.messages.size()))].id;
      const bool graded = pick(3) != 0;
      model.index.setSeedGraded(id, graded);
      if (graded) {
        model.seeds.insert(id);
      } else {
        model.seeds.erase(id);
      }
    }
    // An empty list allows only an insert. Otherwise 0 to 3 inserts, 4 to 6 replaces, 7 and 8
    // erase, and 9 sorts and rebuilds.
    const int op = model.messages.empty() ? 0 : pick(10);
    if (op < 4) {
      ChatMessage m = makeMessage();
      // The reference result is computed first, because the insert below both changes the list and
      // moves the message away.
      const auto expected =
          TranscriptOrdering::inserting(m, std::vector<ChatMessage>(model.messages.begin(), model.messages.end()));
      const std::size_t at = model.index.insert(model.messages, std::move(m));
      ASSERT_EQ(at, expected.at);
      ASSERT_EQ(model.messages, MessageList(expected.array.begin(), expected.array.end()));
    } else if (op < 7) {
      const auto at = static_cast<std::size_t>(pick(static_cast<int>(model.messages.size())));
      ChatMessage m = makeMessage();
      m.id = model.messages[at].id;  // a newer copy of the same message
      // The new copy may have another position, call, image or merge, so the index must withdraw
      // the old entries. It may also leave the list out of order, and later inserts must still
      // match the reference on such a list.
      model.index.replace(model.messages, at, std::move(m));
    } else if (op < 9) {
      CanonicalIDSet gone;
      for (int n = pick(4); n >= 0; --n) gone.insert(model.messages[pick(static_cast<int>(model.messages.size()))].id);
      gone.insert("never-stored");
      const std::size_t before = model.messages.size();
      // Repeated draws collapse in the set, and the id that was never stored is the one
      // subtracted, so the count is exact. The grades of erased ids stay in the model, since
      // erasing a message does not withdraw its grade.
      ASSERT_EQ(model.index.erase(model.messages, gone), gone.size() - 1);
      ASSERT_EQ(model.messages.size(), before - (gone.size() - 1));
    } else {
      const std::vector<ChatMessage> sorted =
          TranscriptOrdering::sorted(std::vector<ChatMessage>(model.messages.begin(), model.messages.end()));
      model.messages.assign(sorted.begin(), sorted.end());
      model.index.rebuild(model.messages);  // the list holds no grades
      // A rebuild starts from the messages alone and drops every grade, so the model has to forget
      // them too.
      model.seeds.clear();
    }
    // A full check scans everything, so it runs every 25 steps, and at each step while the list is
    // short and edge cases such as an emptied list are likely.
    if (step % 25 == 0 || model.messages.size() < 8) model.check(("step " + std::to_string(step)).c_str());
    // A failed ASSERT inside check() leaves only that function. Without this test the loop would
    // go on with a model that has already diverged.
    if (::testing::Test::HasFatalFailure()) return;
  }
  model.check("end");
}

}  // namespace local_message_index_test
}  // namespace varn::store
