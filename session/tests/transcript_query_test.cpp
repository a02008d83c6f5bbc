/*
 * Checks how a stored thread is cut into pages, by running the transcript queries on a fresh
 * StoreFixture and comparing message ids. Most paging tests store messages, then follow nextOlder
 * with walk() through one query path at a time; the full path serves as the reference for the
 * fast, ordered and automatic ones. The layout cache handed to the queries is the store's own, so
 * ingesting and paging work on the same entries. Further tests cover the cursor text, anchored
 * pages, the export, the tail across threads and what a rolled back write does to the cache.
 */
#include "session/transcript_query.h"

#include <gtest/gtest.h>

#include <random>

#include "domain/projection_batch.h"
#include "session/transcript_cursor.h"
#include "session/transcript_export.h"
#include "session/transcript_layout_cache.h"
#include "session/tests/session_test_support.h"

namespace transcript_query_test {

using namespace varn::domain;
using varn::session::PositionCursor;
using varn::session::RowCursor;
using varn::session::TranscriptLayoutCache;
using varn::session::testing::at;
using varn::session::testing::positioned;
using varn::session::testing::StoreFixture;
using varn::session::testing::textMessage;
namespace TranscriptQuery = varn::session::TranscriptQuery;
using varn::sqlite::Database;

// Takes the messages by value, so a caller can still compare against its own list afterwards. The
// default host is the one the queries here ask for.
void store(StoreFixture& f, std::vector<ChatMessage> messages, const std::string& host = "h") {
  f.run(f.store->ingest(change::MessagesUpserted{std::move(messages), MessageSource::live}, host));
}

std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id);
  return out;
}

// Both ends are included and the id is the scope followed by the value: scope "s" from 1 to 3
// gives s1, s2 and s3 at positions 1, 2 and 3.
std::vector<ChatMessage> valuesIn(const std::string& agent, const std::string& scope, int from, int to) {
  std::vector<ChatMessage> messages;
  for (int v = from; v <= to; ++v) messages.push_back(positioned(scope + std::to_string(v), agent, scope, v));
  return messages;
}

TEST(TranscriptCursor, PositionCursorsSplitAtTheirLastColon) {
  struct Case {
    std::string text;
    std::optional<varn::session::TranscriptCursor> parsed;
  };
  // A scope may itself contain colons, so the value is what follows the last one, leaving aside a
  // closing row part such as ":r17". In "p:s:r5:3" the last piece is a number, so "r5" belongs to
  // the scope; in "p:s:r5" it stands where the row would, which leaves no value, and the text is
  // refused. The value with twenty digits does not fit in 64 bits and is refused rather than
  // clamped.
  const std::vector<Case> cases = {
      {"p:s1:42", PositionCursor{"s1", 42}},
      {"p:a:b:7", PositionCursor{"a:b", 7}},
      {"p::3", PositionCursor{"", 3}},
      {"p:s:-5", PositionCursor{"s", -5}},
      {"p:s1:42:r17", PositionCursor{"s1", 42, 17}},
      {"p:a:b:7:r3", PositionCursor{"a:b", 7, 3}},
      {"p:s:r5:3", PositionCursor{"s:r5", 3}},
      {"p:s:r5", std::nullopt},
      {"p:s:4:r", std::nullopt},
      {"p:s:4:rx", std::nullopt},
      {"p:s:", std::nullopt},
      {"p:s:x1", std::nullopt},
      {"p:s", std::nullopt},
      {"p:s:99999999999999999999", std::nullopt},
      {"r17", RowCursor{17}},
      {"r", std::nullopt},
      {"r1x", std::nullopt},
      {"q:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(varn::session::parseTranscriptCursor(c.text), c.parsed) << c.text;
  EXPECT_EQ(varn::session::formatPositionCursor("a:b", 7), "p:a:b:7");
  EXPECT_EQ(varn::session::formatPositionCursor("a:b", 7, 12), "p:a:b:7:r12");
  EXPECT_EQ(varn::session::formatRowCursor(17), "r17");
}

// Every page of a thread from the newest back, through one path.
using PagePath = std::function<TranscriptQuery::Page(Database&, const std::optional<TimelineCursor>&)>;

// Pages come back newest first, while the ids inside a page run oldest first. A thread without
// messages still gives one page, an empty one, because the page is added before the cursor is
// looked at.
std::vector<std::vector<std::string>> walk(StoreFixture& f, const PagePath& path) {
  std::vector<std::vector<std::string>> pages;
  std::optional<TimelineCursor> cursor;
  // The bound ends a walk whose cursor never runs out, so that such a mistake shows up as a failed
  // comparison and not as a hang.
  for (int guard = 0; guard < 1000; ++guard) {
    const auto page = f.withDatabase([&](Database& db) { return path(db, cursor); });
    pages.push_back(ids(page.messages));
    if (!page.nextOlder) break;
    cursor = page.nextOlder;
  }
  return pages;
}

TEST(TranscriptQuery, OneScopeIsPagedTheSameWayOnEveryPath) {
  StoreFixture f;
  store(f, valuesIn("a1", "s", 1, 10));
  TranscriptLayoutCache& layouts = f.store->transcriptLayouts();
  const auto fast = walk(f, [&](Database& db, const std::optional<TimelineCursor>& cursor) {
    // The fast and ordered paths return an optional page. Dereferencing it here relies on both
    // being able to serve a thread with one scope, no legacy rows and no repeated positions.
    return *TranscriptQuery::paths::fast(db, "h", "a1", cursor, 4, layouts);
  });
  const auto ordered = walk(f, [&](Database& db, const std::optional<TimelineCursor>& cursor) {
    return *TranscriptQuery::paths::ordered(db, "h", "a1", cursor, 4, layouts, std::nullopt);
  });
  const auto full = walk(f, [&](Database& db, const std::optional<TimelineCursor>& cursor) {
    return TranscriptQuery::paths::full(db, "h", "a1", cursor, 4, std::nullopt);
  });
  const std::vector<std::vector<std::string>> expected = {
      {"s7", "s8", "s9", "s10"}, {"s3", "s4", "s5", "s6"}, {"s1", "s2"}};
  EXPECT_EQ(fast, expected);
  EXPECT_EQ(ordered, expected);
  EXPECT_EQ(full, expected);
  const auto first = f.withDatabase(
      [&](Database& db) { return TranscriptQuery::page(db, "h", "a1", std::nullopt, 4, &layouts, std::nullopt); });
  // The cursor names the oldest message of the page just read, s7, and the next page begins below
  // it with s6.
  EXPECT_EQ(first.nextOlder, TimelineCursor{"p:s:7"});
  EXPECT_FALSE(first.issue);
  // The fast walk alone asked for three pages. The count is a lower bound because page() may take
  // the same path.
  EXPECT_GE(layouts.fastPathHits(), 3);
}

TEST(TranscriptQuery, AScopeWithAColonPagesToItsEnd) {
  StoreFixture f;
  // The cursors here look like "p:epoch:2:7". Splitting at the first colon would lose the scope
  // "epoch:2", and the walk would not reach its end. The id "epoch:21" is that scope with the
  // value 1 after it.
  store(f, valuesIn("a1", "epoch:2", 1, 10));
  const auto pages = walk(f, [&](Database& db, const std::optional<TimelineCursor>& cursor) {
    return TranscriptQuery::page(db, "h", "a1", cursor, 4, &f.store->transcriptLayouts(), std::nullopt);
  });
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages.back(), (std::vector<std::string>{"epoch:21", "epoch:22"}));
}

TEST(TranscriptQuery, LegacyRowsComeFirstAndTheOrderIsReportedUnavailable) {
  StoreFixture f;
  store(f, {textMessage("L1", "a1", "x"), textMessage("L2", "a1", "y")});
  // Scope "b" is stored before "a", yet "a" is expected first: scopes are ordered by name and not
  // by arrival. The two messages without a position precede both.
  auto later = valuesIn("a1", "b", 1, 3);
  auto earlier = valuesIn("a1", "a", 1, 3);
  later.insert(later.end(), earlier.begin(), earlier.end());
  store(f, later);
  const std::vector<std::string> all = {"L1", "L2", "a1", "a2", "a3", "b1", "b2", "b3"};
  // A limit of 1 puts a page edge between all neighbours, including those where legacy rows meet a
  // scope and where one scope meets the next; 20 holds the whole thread in one page.
  for (std::int64_t limit : {1, 2, 3, 5, 8, 20}) {
    SCOPED_TRACE(limit);
    const auto ordered = walk(f, [&](Database& db, const std::optional<TimelineCursor>& cursor) {
      return *TranscriptQuery::paths::ordered(db, "h", "a1", cursor, limit, f.store->transcriptLayouts(), std::nullopt);
    });
    const auto full = walk(f, [&](Database& db, const std::optional<TimelineCursor>& cursor) {
      return TranscriptQuery::paths::full(db, "h", "a1", cursor, limit, std::nullopt);
    });
    EXPECT_EQ(ordered, full);
    std::vector<std::string> joined;
    // Pages are newest first, so they are joined from the last one back to give transcript order.
    for (auto it = full.rbegin(); it != full.rend(); ++it) joined.insert(joined.end(), it->begin(), it->end());
    EXPECT_EQ(joined, all);
  }
  const auto page = f.withDatabase([&](Database& db) {
    return TranscriptQuery::page(db, "h", "a1", std::nullopt, 3, &f.store->transcriptLayouts(), std::nullopt);
  });
  // The newest three messages, b1 to b3, all have positions in one scope, so the issue describes
  // the thread and not just the rows on the page.
  EXPECT_EQ(page.issue, TranscriptSyncError::orderUnavailable);
}

TEST(TranscriptQuery, UnusableCursorsGiveAnEmptyPageWithInvalidCursor) {
  StoreFixture f;
  store(f, valuesIn("a1", "s", 1, 3));
  store(f, valuesIn("a1", "t", 1, 3));
  // Two of these are well formed but name nothing stored: "p:zz:1" has an unknown scope and "r999"
  // an unknown row. The other three do not parse. Both kinds must give the same answer, so that a
  // caller can tell a bad cursor from the end of a thread.
  for (const std::string text : {"p:zz:1", "p:s:", "x12", "r999", "r"}) {
    const auto page = f.withDatabase([&](Database& db) {
      return TranscriptQuery::page(db, "h", "a1", TimelineCursor{text}, 3, &f.store->transcriptLayouts(), std::nullopt);
    });
    EXPECT_TRUE(page.messages.empty()) << text;
    EXPECT_FALSE(page.nextOlder) << text;
    EXPECT_EQ(page.issue, TranscriptSyncError::invalidCursor) << text;
  }
  const auto empty = f.withDatabase([&](Database& db) {
    return TranscriptQuery::page(db, "h", "nobody", std::nullopt, 3, &f.store->transcriptLayouts(), std::nullopt);
  });
  // A thread without messages is no error: the page equals a default one, with no rows, cursor or
  // issue.
  EXPECT_EQ(empty, TranscriptQuery::Page{});
}

TEST(TranscriptQuery, AnAnchorCentresItsPageWithinTheThread) {
  StoreFixture f;
  store(f, valuesIn("a1", "s", 0, 29));
  store(f, valuesIn("a1", "t", 0, 0));  // a second scope keeps pages off the fast path
  const auto around = [&](int index) {
    return f.withDatabase([&](Database& db) {
      return TranscriptQuery::page(db, "h", "a1", std::nullopt, 8, &f.store->transcriptLayouts(),
                                   "s" + std::to_string(index));
    });
  };
  const auto names = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("s" + std::to_string(i));
    return out;
  };
  // Half the limit goes before the anchor: 10 - 4 = 6, so the page runs from s6 to s13.
  EXPECT_EQ(ids(around(10).messages), names(6, 13));
  EXPECT_EQ(around(10).nextOlder, TimelineCursor{"p:s:6"});
  // Starting at 1 - 4 would fall before the thread, so the page begins at s0 and still holds eight
  // messages.
  EXPECT_EQ(ids(around(1).messages), names(0, 7));
  EXPECT_FALSE(around(1).nextOlder);
  // The thread has 31 messages, so a full page can start no later than index 31 - 8 = 23. That
  // leaves s23 to s29 and, from the second scope, t0.
  auto last = names(23, 29);
  last.push_back("t0");
  EXPECT_EQ(ids(around(29).messages), last);
  const auto missing = f.withDatabase([&](Database& db) {
    return TranscriptQuery::page(db, "h", "a1", std::nullopt, 8, &f.store->transcriptLayouts(), "nope");
  });
  EXPECT_EQ(missing, TranscriptQuery::Page{});
}

TEST(TranscriptQuery, RandomThreadsPageAlikeOnTheAutomaticAndTheFullPath) {
  // The fixed seed repeats the same threads on each run, and the trace below names the round that
  // failed.
  std::mt19937 random(48105);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    StoreFixture f;
    std::vector<ChatMessage> messages;
    const int count = 1 + static_cast<int>(random() % 40);
    const std::vector<std::string> scopes = {"a", "b", "c:d"};
    for (int i = 0; i < count; ++i) {
      ChatMessage m = textMessage("m" + std::to_string(i), "a1", "x");
      // About one message in five stays without a position and so becomes a legacy row. With only
      // twelve values for each scope, positions can also repeat.
      if (random() % 5 != 0) m.position = at(scopes[random() % scopes.size()], static_cast<std::int64_t>(random() % 12));
      messages.push_back(m);
    }
    store(f, messages);
    const std::int64_t limit = 1 + static_cast<std::int64_t>(random() % 9);
    const auto automatic = walk(f, [&](Database& db, const std::optional<TimelineCursor>& cursor) {
      return TranscriptQuery::page(db, "h", "a1", cursor, limit, &f.store->transcriptLayouts(), std::nullopt);
    });
    const auto full = walk(f, [&](Database& db, const std::optional<TimelineCursor>& cursor) {
      return TranscriptQuery::paths::full(db, "h", "a1", cursor, limit, std::nullopt);
    });
    // Whole pages are compared, so the page edges have to agree as well as the order.
    EXPECT_EQ(automatic, full);
    for (int i = 0; i < count; i += 3) {
      const std::string anchor = "m" + std::to_string(i);
      const auto a = f.withDatabase([&](Database& db) {
        return TranscriptQuery::page(db, "h", "a1", std::nullopt, limit, &f.store->transcriptLayouts(), anchor);
      });
      const auto b = f.withDatabase(
          [&](Database& db) { return TranscriptQuery::paths::full(db, "h", "a1", std::nullopt, limit, anchor); });
      // The ids and the cursor are compared, but not the issue.
      EXPECT_EQ(ids(a.messages), ids(b.messages)) << anchor;
      EXPECT_EQ(a.nextOlder, b.nextOlder) << anchor;
    }
  }
}

// Rows that share a position are told apart by their row id: a walk from
// the newest page back meets every row exactly once, in transcript order,
// on every path and whatever the page size. The whole thread read as one
// page is the order to meet.
TEST(TranscriptQuery, WalksMeetEveryRowOnceWhenPositionsRepeat) {
  std::mt19937 random(1800);
  int walks = 0;
  for (int round = 0; round < 45; ++round) {
    SCOPED_TRACE(round);
    StoreFixture f;
    std::vector<ChatMessage> messages;
    const int count = 2 + static_cast<int>(random() % 40);
    // A third of the threads keep to one scope with no legacy rows, so the
    // single-scope path serves them.
    const bool oneScope = round % 3 == 0;
    // The empty string is a scope in its own right here, different from a message with no position
    // at all.
    const std::vector<std::string> scopes = oneScope ? std::vector<std::string>{"s"}
                                                     : std::vector<std::string>{"a", "b", ""};
    for (int i = 0; i < count; ++i) {
      ChatMessage m = textMessage("m" + std::to_string(i), "a1", "x");
      if (oneScope || random() % 6 != 0) {
        // Only four values are in use, so a thread in one scope with more than four messages must
        // repeat a position.
        m.position = at(scopes[random() % scopes.size()], static_cast<std::int64_t>(random() % 4));
      }
      messages.push_back(m);
    }
    // Stored in a few batches, so that row ids and positions disagree.
    for (std::size_t from = 0; from < messages.size(); from += 7) {
      const auto to = std::min(messages.size(), from + 7);
      // Each batch takes up to seven neighbouring messages in reverse. With ten messages the first
      // batch is m6 down to m0 and the second is m9 down to m7.
      store(f, std::vector<ChatMessage>(messages.rbegin() + static_cast<std::ptrdiff_t>(messages.size() - to),
                                        messages.rbegin() + static_cast<std::ptrdiff_t>(messages.size() - from)));
    }
    TranscriptLayoutCache& layouts = f.store->transcriptLayouts();
    // The limit of 1000 is far above the 41 messages a round can have. The assertions below
    // confirm that nothing was cut off before this order is used as the expected one.
    const auto whole = f.withDatabase(
        [&](Database& db) { return TranscriptQuery::paths::full(db, "h", "a1", std::nullopt, 1000, std::nullopt); });
    ASSERT_EQ(whole.messages.size(), static_cast<std::size_t>(count));
    ASSERT_FALSE(whole.nextOlder);
    const std::vector<std::string> expected = ids(whole.messages);
    for (const std::int64_t limit : {1, 2, 3, 7}) {
      SCOPED_TRACE(limit);
      const std::vector<std::pair<std::string, PagePath>> paths = {
          {"automatic",
           [&](Database& db, const std::optional<TimelineCursor>& cursor) {
             return TranscriptQuery::page(db, "h", "a1", cursor, limit, &layouts, std::nullopt);
           }},
          {"full",
           [&](Database& db, const std::optional<TimelineCursor>& cursor) {
             return TranscriptQuery::paths::full(db, "h", "a1", cursor, limit, std::nullopt);
           }},
          {"ordered",
           [&](Database& db, const std::optional<TimelineCursor>& cursor) {
             // An empty optional means the path does not serve this thread or cursor, and the full
             // path answers instead. One walk may therefore mix pages from two paths, so each has
             // to accept cursors written by the other.
             auto page = TranscriptQuery::paths::ordered(db, "h", "a1", cursor, limit, layouts, std::nullopt);
             return page ? *page : TranscriptQuery::paths::full(db, "h", "a1", cursor, limit, std::nullopt);
           }},
          {"single scope",
           [&](Database& db, const std::optional<TimelineCursor>& cursor) {
             // In rounds with several scopes or legacy rows this path may decline, and the walk
             // then goes on through the full path.
             auto page = TranscriptQuery::paths::fast(db, "h", "a1", cursor, limit, layouts);
             return page ? *page : TranscriptQuery::paths::full(db, "h", "a1", cursor, limit, std::nullopt);
           }},
      };
      for (const auto& [name, path] : paths) {
        const auto pages = walk(f, path);
        std::vector<std::string> joined;
        for (auto it = pages.rbegin(); it != pages.rend(); ++it) joined.insert(joined.end(), it->begin(), it->end());
        // A row that is skipped, met twice or out of order makes the joined list differ from the
        // expected one.
        EXPECT_EQ(joined, expected) << name;
        ++walks;
      }
    }
  }
  // 45 rounds, 4 limits and 4 paths make 720 walks, which shows that no combination was left out.
  EXPECT_EQ(walks, 45 * 4 * 4);
}

// The export walks pages of 200: rows sharing a position across a page's
// edge are all exported.
TEST(TranscriptQuery, AnExportHoldsEveryRowWhenPositionsRepeatAcrossPages) {
  StoreFixture f;
  // "one" keeps to one scope; "two" has a second scope, paged on the general paths.
  for (const std::string agent : {"one", "two"}) {
    SCOPED_TRACE(agent);
    std::vector<ChatMessage> messages;
    // Dividing by 3 puts three messages on each position. In thread "one" the newest 200 are m250
    // to m449, and the page edge falls inside position 83, shared by m249, m250 and m251. In "two"
    // the extra message moves the edge to between m250 and m251, still inside that position.
    for (int i = 0; i < 450; ++i) messages.push_back(positioned("m" + std::to_string(i), agent, "s", i / 3));
    // Scope "t" sorts after "s", so this message is last in the export just as it is last in the
    // list.
    if (agent == "two") messages.push_back(positioned("other", agent, "t", 0));
    store(f, messages);
    const auto exported = f.run(f.store->exportTranscript(ConversationKey{"h", agent}));
    EXPECT_EQ(ids(exported.messages), ids(messages));
  }
}

TEST(TranscriptQuery, TheTailTakesTheNewestOfEachThreadInTurn) {
  StoreFixture f;
  store(f, valuesIn("A", "s", 1, 3));
  store(f, valuesIn("B", "s", 1, 2));
  const auto tail = f.withDatabase(
      [&](Database& db) { return TranscriptQuery::tailAcrossThreads(db, "h", 4, &f.store->transcriptLayouts()); });
  // Threads take turns giving their newest message: s3 of A, s2 of B, s2 of A, s1 of B. That fills
  // the limit of 4 and leaves out s1 of A. The result is listed oldest first, and as ids repeat
  // between the threads, the agents are checked too.
  EXPECT_EQ(ids(tail), (std::vector<std::string>{"s1", "s2", "s2", "s3"}));
  std::vector<std::string> agents;
  for (const auto& m : tail) agents.push_back(m.agentID);
  EXPECT_EQ(agents, (std::vector<std::string>{"B", "A", "B", "A"}));
  // The tail also works without a layout cache, and a limit above the total returns all five
  // messages.
  const auto all = f.withDatabase([&](Database& db) { return TranscriptQuery::tailAcrossThreads(db, "h", 50, nullptr); });
  EXPECT_EQ(all.size(), 5u);
}

TEST(TranscriptLayoutCache, ProbesKeepUpWithWritesAndForgetWhatARolledBackWriteTouched) {
  StoreFixture f;
  const ConversationKey key{"h", "a1"};
  TranscriptLayoutCache& layouts = f.store->transcriptLayouts();
  // Probing goes through the database and can fill in an entry, whereas entry() below looks at
  // what the cache already holds.
  const auto probe = [&] { return f.withDatabase([&](Database& db) { return layouts.probe(db, key); }); };
  EXPECT_EQ(probe(), TranscriptLayoutCache::Layout{});
  store(f, valuesIn("a1", "s", 1, 2));
  EXPECT_EQ(probe().scopes, (std::set<std::string>{"s"}));  // made before: kept true by the write
  // This message has the same scope and value as s2. The flag is read without another probe, so
  // the write itself must have updated the entry.
  store(f, {positioned("dup", "a1", "s", 2)});
  EXPECT_TRUE(layouts.entry(key)->hasDuplicatePositions);
  store(f, {textMessage("legacy", "a1", "x")});
  EXPECT_TRUE(layouts.entry(key)->hasLegacy);

  // A batch whose last change fails rolls back: the scope its first change
  // added must not stay in the entry.
  ProjectionBatch batch;
  batch.changes.push_back(change::MessagesUpserted{{positioned("n1", "a1", "new", 1)}, MessageSource::live});
  AgentSummary foreign;
  foreign.id = "x";
  foreign.hostID = "another host";
  // The batch is committed for host "h", so an agent that belongs to another host makes this
  // second change fail after the first has been applied.
  batch.changes.push_back(change::AgentsChanged{{foreign}});
  EXPECT_THROW(f.run(f.store->commit(batch, "h")), varn::support::Error);
  // The entry is dropped and not restored to its earlier state; the next probe reads the thread
  // again and finds only the scope that was really stored.
  EXPECT_FALSE(layouts.entry(key));
  EXPECT_EQ(probe().scopes, (std::set<std::string>{"s"}));
}

}  // namespace transcript_query_test
