/*
 * Runs a DisplayStore through its calls and checks both the resulting order and entries and what
 * each call cost in writes and tellings. Two levels are watched: the store's own members, through
 * orderWrites and StoreWatch, and a single entry's members, through its displayWrites, its
 * revealWrites and an observer of its own. The counters add up over a whole test, so an expected
 * number depends on the calls made before it. Fixture supplies a store on a manual clock, so time
 * passes only when a test advances it.
 */
#include "renderer/display_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "support/clock.h"

namespace display_store_test {

using namespace varn;
using namespace std::chrono_literals;
using domain::ChatMessage;
using renderer::DisplayEntry;
using renderer::DisplayStore;

// The message has exactly one part, so its content is read back as display node 0, and part 0 is
// the one that cuts and reveals address.
ChatMessage text(std::string id, std::string content, domain::MessageState state = domain::MessageState::done) {
  ChatMessage m;
  m.id = std::move(id);
  m.agentID = "agent";
  m.role = domain::MessageRole::agent;
  m.state = state;
  m.parts.push_back(domain::MessagePart::text(std::move(content)));
  return m;
}

// Counts what the store tells, by member, and checks at every telling that
// the order and the entries agree.
struct StoreWatch {
  // The callback captures this and is not unobserved, so a watch must stay at its address and the
  // store must tell nothing after the watch is gone. The tests declare it after the Fixture, which
  // makes it go first.
  explicit StoreWatch(DisplayStore& store) : store(store) {
    store.observe([this](DisplayStore::Member member) {
      ++told[member];
      this->store.forEachEntry([this](const DisplayEntry& entry) {
        // The check runs one way: every entry needs a place in the order, while an ordered id may
        // lack an entry, as trim leaves it. Once false, the flag stays false, so a single bad
        // moment between two writes is still seen at the end of the test.
        consistent = consistent && std::find(this->store.order().begin(), this->store.order().end(), entry.id()) !=
                                       this->store.order().end();
      });
    });
  }
  int count(DisplayStore::Member member) const {
    // A member that was never told has no key, and operator[] would insert one and not compile in
    // a const method.
    const auto found = told.find(member);
    return found == told.end() ? 0 : found->second;
  }
  int total() const {
    int sum = 0;
    for (const auto& [member, n] : told) sum += n;
    return sum;
  }
  DisplayStore& store;
  std::map<DisplayStore::Member, int> told;
  bool consistent = true;
};

struct Fixture {
  // Declared before the store because members are initialized in this order and the store's
  // initializer takes the clock.
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  DisplayStore store{clock};
};

TEST(DisplayStore, UpsertAppendsNewIdsAndRefreshesOnlyTheEntry) {
  Fixture f;
  StoreWatch watch(f.store);
  f.store.upsert(text("a", "one"), {});
  f.store.upsert(text("b", "two"), {});
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.store.orderWrites(), 2);
  EXPECT_TRUE(watch.consistent);

  const auto a = f.store.entry("a");
  // The observer joins after the entry was made and the store's total is saved here, so both
  // comparisons below see only the later upserts.
  int entryTold = 0;
  a->observe([&](DisplayEntry::Member) { ++entryTold; });
  const int storeTold = watch.total();

  f.store.upsert(text("a", "one"), {});  // unchanged display form
  EXPECT_EQ(a->displayWrites(), 0);
  EXPECT_EQ(entryTold, 0);

  f.store.upsert(text("a", "one more"), {});
  EXPECT_EQ(a->displayWrites(), 1);
  EXPECT_EQ(entryTold, 2);  // display and its counter
  EXPECT_EQ(f.store.entry("a"), a);  // the same entry, refreshed in place
  EXPECT_EQ(watch.total(), storeTold);  // neither order nor entries written
  EXPECT_EQ(f.store.orderWrites(), 2);
}

TEST(DisplayStore, ReorderAppliesOnlyPermutations) {
  Fixture f;
  for (const char* id : {"a", "b", "c"}) f.store.upsert(text(id, id), {});
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    bool applied;
  };
  // Each refused list fails for its own reason. The repeated id matters most: {"a", "a", "b"} has
  // the right length and only known ids, so comparing sizes and looking up ids would not be
  // enough. The same order is a permutation too, but costs no write.
  const Case cases[] = {
      {"same order", {"a", "b", "c"}, false},
      {"one missing", {"a", "b"}, false},
      {"an extra id", {"a", "b", "c", "d"}, false},
      {"an unknown id in place of one", {"a", "b", "d"}, false},
      {"a repeated id", {"a", "a", "b"}, false},
      {"a permutation", {"c", "a", "b"}, true},
  };
  // All cases share one store, so the order and the count are read again on each pass; the count
  // stays at 3 until the last case makes it 4.
  for (const Case& c : cases) {
    const auto before = f.store.order();
    const auto writes = f.store.orderWrites();
    f.store.reorder(c.ids);
    EXPECT_EQ(f.store.order(), c.applied ? c.ids : before) << c.name;
    EXPECT_EQ(f.store.orderWrites(), writes + (c.applied ? 1 : 0)) << c.name;
  }
}

TEST(DisplayStore, RemoveDropsEntriesAndTheirPlaces) {
  Fixture f;
  for (const char* id : {"a", "b", "c"}) f.store.upsert(text(id, id), {});
  StoreWatch watch(f.store);
  // Neither id is known. The entries are still told once per id, but the order is not written and
  // keeps the 3 writes of the upserts.
  f.store.remove({"x", "y"});
  EXPECT_EQ(f.store.orderWrites(), 3);
  EXPECT_EQ(watch.count(DisplayStore::Member::entries), 2);  // every id is one write
  EXPECT_EQ(watch.count(DisplayStore::Member::order), 0);

  // One known and one unknown id together cost a single order write, from 3 to 4.
  f.store.remove({"b", "x"});
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(f.store.orderWrites(), 4);
  EXPECT_EQ(f.store.entry("b"), nullptr);
  EXPECT_TRUE(watch.consistent);

  // The id may come back later, at the end.
  f.store.upsert(text("b", "again"), {});
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(DisplayStore, TrimKeepsTheOrderAndARecreatedEntryKeepsItsPlace) {
  Fixture f;
  for (const char* id : {"a", "b", "c"}) f.store.upsert(text(id, id), {});
  // The list names the ids to keep, not the ones to drop, so b is the one that loses its entry.
  f.store.trim({"a", "c"});
  EXPECT_EQ(f.store.entry("b"), nullptr);
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(f.store.orderWrites(), 3);

  // The order still holds b, so this makes an entry without appending: b stays in the middle and
  // the count stays at 3.
  f.store.upsert(text("b", "back"), {});
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(f.store.orderWrites(), 3);
  const auto b = f.store.entry("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->displayWrites(), 0);  // a fresh entry
  EXPECT_TRUE(b->reveals().empty());
}

// A trimmed id keeps its place in the order, for reorders too, until the
// order itself lets it go: a replacement without it, or its removal.
TEST(DisplayStore, ATrimmedIdStaysOrderedUntilTheOrderLetsItGo) {
  Fixture f;
  for (const char* id : {"a", "b", "c"}) f.store.upsert(text(id, id), {});
  f.store.trim({"a", "c"});
  // A permutation is judged against the order, not against the entries: b has no entry here but
  // must be in the list.
  f.store.reorder({"b", "c", "a"});
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"b", "c", "a"}));

  // There is no entry left to drop, but the place goes all the same, which is why the next upsert
  // of b appends it at the end.
  f.store.remove({"b"});
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"c", "a"}));
  f.store.upsert(text("b", "new"), {});
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"c", "a", "b"}));

  f.store.trim({"a"});
  f.store.replace({text("a", "a")});
  f.store.upsert(text("c", "new"), {});  // trimmed before, gone with the replacement: new again
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"a", "c"}));
  // The length matches the order {"a", "c"}, so only the unknown b makes the store ignore this
  // list.
  f.store.reorder({"b", "a"});  // b left the order with the replacement
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"a", "c"}));
}

TEST(DisplayStore, ReplaceMirrorsTheListAndShowsEveryMessageWhole) {
  Fixture f;
  // The last argument cuts part 0 after 3 units, so "streamed text" shows as "str" until something
  // lifts the cut.
  f.store.upsert(text("a", "streamed text", domain::MessageState::streaming), {{0, 3}});
  f.store.upsert(text("b", "two"), {});
  const auto a = f.store.entry("a");
  EXPECT_EQ(a->display().nodes[0].asTextBlock()->content, "str");
  // Gives the entry a reveal and a live mark, so that the checks after the replace show them being
  // cleared and not merely absent.
  a->setReveal(0, "str");
  a->markLiveRefresh();

  f.store.replace({text("a", "streamed text", domain::MessageState::streaming), text("b", "two")});
  EXPECT_EQ(f.store.orderWrites(), 2);  // the same order
  EXPECT_EQ(f.store.entry("a"), a);
  EXPECT_EQ(a->display().nodes[0].asTextBlock()->content, "streamed text");
  EXPECT_TRUE(a->reveals().empty());
  EXPECT_FALSE(a->liveRefreshTime());
  EXPECT_FALSE(a->takeLiveRefresh());

  // One list adds c, keeps a and drops b, yet counts as one order write, from 2 to 3.
  f.store.replace({text("c", "three"), text("a", "streamed text")});
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(f.store.entry("b"), nullptr);
  EXPECT_EQ(f.store.orderWrites(), 3);
  // The id dropped from the order is a new id again.
  f.store.upsert(text("b", "two"), {});
  EXPECT_EQ(f.store.order(), (std::vector<std::string>{"c", "a", "b"}));

  StoreWatch watch(f.store);
  f.store.replace({});
  EXPECT_TRUE(f.store.order().empty());
  EXPECT_EQ(f.store.entryCount(), 0u);
  // The count was 3 after the last list; the upsert of b made it 4 and the emptying 5. Emptying an
  // empty store writes nothing more.
  EXPECT_EQ(f.store.orderWrites(), 5);
  EXPECT_TRUE(watch.consistent);
  f.store.replace({});
  EXPECT_EQ(f.store.orderWrites(), 5);
  // After emptying, a known id counts as new.
  f.store.upsert(text("a", "x"), {});
  EXPECT_EQ(f.store.order(), std::vector<std::string>{"a"});
}

// The entries' index reads the ids their entries hold, not the caller's: the
// messages of a load may go at once. An id listed twice in a load shows its
// last message.
TEST(DisplayStore, EntriesOutliveTheMessagesTheyWereMadeFrom) {
  Fixture f;
  const std::string longID(40, 'a');  // held out of line, unlike a short id
  {
    // The inner scope destroys the load before any lookup. Three messages with two distinct ids
    // leave two entries.
    const std::vector<ChatMessage> load{text(longID, "first"), text("b", "two"), text(longID, "last")};
    f.store.replace(load);
  }
  ASSERT_NE(f.store.entry(longID), nullptr);
  EXPECT_EQ(f.store.entry(longID)->display().nodes[0].asTextBlock()->content, "last");
  EXPECT_EQ(f.store.entryCount(), 2u);
  {
    // The new id begins with the whole of the dropped one, so a lookup has to compare complete ids
    // to tell them apart.
    const std::vector<ChatMessage> load{text("b", "two"), text(longID + "-2", "new")};
    f.store.replace(load);
  }
  EXPECT_EQ(f.store.entry(longID), nullptr);
  ASSERT_NE(f.store.entry(longID + "-2"), nullptr);
  {
    const ChatMessage back = text(longID, "back");
    f.store.upsert(back, {});
  }
  ASSERT_NE(f.store.entry(longID), nullptr);
  EXPECT_EQ(f.store.entry(longID)->display().nodes[0].asTextBlock()->content, "back");
  // Compares addresses, so each id must lead back to the very entry that holds it, not to an equal
  // one.
  f.store.forEachEntry([&](const DisplayEntry& entry) { EXPECT_EQ(f.store.entry(entry.id()).get(), &entry); });
}

TEST(DisplayStore, RevealsAreCountedOnlyWhenTheyChange) {
  Fixture f;
  f.store.upsert(text("a", "abc"), {});
  const auto a = f.store.entry("a");
  // Only the first of these three calls writes: the second repeats the text and the third names an
  // id without an entry, which is ignored.
  f.store.reveal("a", 0, "ab");
  f.store.reveal("a", 0, "ab");
  f.store.reveal("missing", 0, "ab");
  EXPECT_EQ(a->revealWrites(), 1);
  f.store.reveal("a", 0, "abc");
  EXPECT_EQ(a->revealWrites(), 2);
  EXPECT_EQ(a->reveals().at(0), "abc");
  // Finalizing empties the reveals without counting a write, so the count stays at 2.
  f.store.finalize("a");
  EXPECT_TRUE(a->reveals().empty());
  EXPECT_EQ(a->revealWrites(), 2);
}

TEST(DisplayStore, LiveRefreshIsReportedOnceWithinASecond) {
  Fixture f;
  f.store.upsert(text("a", "abc"), {});
  const auto a = f.store.entry("a");
  EXPECT_FALSE(a->takeLiveRefresh());

  a->markLiveRefresh();
  // One millisecond short of the limit is still reported. Taking the mark also clears it, so
  // asking again gives false.
  f.clock->advance(999ms);
  EXPECT_TRUE(a->takeLiveRefresh());
  EXPECT_FALSE(a->takeLiveRefresh());

  a->markLiveRefresh();
  f.clock->advance(1s);
  EXPECT_FALSE(a->takeLiveRefresh());  // a second old: not reported, still cleared
  EXPECT_FALSE(a->liveRefreshTime());

  // A second mark moves the first to now.
  a->markLiveRefresh();
  f.clock->advance(800ms);
  a->markLiveRefresh();
  // By now 1600 ms have passed since the first mark but only 800 ms since the second, so the
  // refresh is still reported.
  f.clock->advance(800ms);
  EXPECT_TRUE(a->takeLiveRefresh());
}

TEST(DisplayStore, AnObserverMayRemoveItselfWhileTold) {
  Fixture f;
  int first = 0;
  int second = 0;
  // Declared ahead of the observer because the callback reads it by reference; it holds the real
  // token by the time the upsert tells anyone.
  DisplayStore::Token token = 0;
  token = f.store.observe([&](DisplayStore::Member) {
    ++first;
    f.store.unobserve(token);
  });
  f.store.observe([&](DisplayStore::Member) { ++second; });
  f.store.upsert(text("a", "x"), {});
  // The first observer leaves during the first of three tellings. The second must still get all
  // three, so a removal may not disturb the round under way.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 3);  // entries, order, orderWrites
}

}  // namespace display_store_test
