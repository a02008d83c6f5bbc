/*
 * Runs the bridge against a scripted daemon and checks what its feed hands on: history pages,
 * agent list rereads, provider snapshots, replayed messages and the dodiv tail. Most tests script
 * the timeline answer first, connect, make a request, and then compare both the result and the
 * requests that the daemon recorded. Handlers often capture locals by reference, so changing an
 * epoch or a flag changes the next answer. Recorded requests pile up over a test, so counts and
 * indexes include the earlier steps. Timed work runs on the fixture's clock, which the test moves
 * by hand.
 */
#include <gtest/gtest.h>

#include <set>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "domain/history_page.h"
#include "support/bytes.h"

namespace varn::paseo {
namespace paseo_bridge_feed_test {

using namespace bridge_test_support;
namespace se = domain::sync_event;

// The cursors are taken from the first entry's seqStart and the last entry's seqEnd, so entries
// must be passed in ascending order. Entries 1 and 2 give a start of 1 and an end of 2; an empty
// page gets no cursors.
Json timelinePage(const Json& request, const std::string& epoch, std::vector<Json> entries, bool hasOlder) {
  Json payload{{"requestId", request["requestId"]}, {"agentId", request["agentId"]}, {"epoch", epoch},
               {"gap", false},                      {"staleCursor", false},          {"reset", false},
               {"hasNewer", false},                 {"hasOlder", hasOlder},          {"entries", entries}};
  if (!entries.empty()) {
    payload["startCursor"] = {{"epoch", epoch}, {"seq", entries.front()["seqStart"]}};
    payload["endCursor"] = {{"epoch", epoch}, {"seq", entries.back()["seqEnd"]}};
  }
  return Json{{"type", "fetch_agent_timeline_response"}, {"payload", payload}};
}

TEST(PaseoBridgeFeed, AnOlderPageIsReadBeforeTheCursor) {
  BridgeFixture f;
  std::string epoch = "e1";
  // The epoch is captured by reference, so the assignment further down changes the daemon's next
  // answer without a new handler.
  f.daemon.respond("fetch_agent_timeline_request", [&](const Json& request) -> std::vector<Json> {
    return {timelinePage(request, epoch, {dm::textEntry(1, "user_message", "one"), dm::textEntry(2, "assistant_message", "two")},
                         false)};
  });
  f.connect();
  domain::HistoryRequest request;
  request.agentID = "a1";
  // A remote cursor is written as epoch, colon, sequence. This one goes out as epoch e1 and
  // sequence 3, reading towards older entries.
  request.remoteCursor = "e1:3";
  request.limit = 50;
  const domain::HistoryPage page = f.run(f.bridge->history(request));
  EXPECT_EQ(page.messages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<domain::availability::Exhausted>(page.availability));
  const Json sent = f.daemon.sessionRequests("fetch_agent_timeline_request").at(0);
  EXPECT_EQ(sent["direction"], "before");
  EXPECT_EQ(sent["cursor"], (Json{{"epoch", "e1"}, {"seq", 3}}));

  // The daemon moved to another epoch: the cursor is no longer valid.
  epoch = "e2";
  // The request still holds a cursor of e1 while the page says e2. The page has two entries, yet
  // none is returned: sequences of different epochs cannot be placed relative to each other.
  const domain::HistoryPage stale = f.run(f.bridge->history(request));
  EXPECT_EQ(stale.issue, domain::TranscriptSyncError::invalidCursor);
  EXPECT_TRUE(stale.messages.empty());
}

TEST(PaseoBridgeFeed, AProjectChangeRereadsTheAgentListOnce) {
  BridgeFixture f;
  f.daemon.setAgents({dm::agent("a1")});
  int changes = 0;
  // The callback adds one only while its link is current, so a count of 2 shows both that each
  // push was reported and that neither was stale.
  f.bridge->setOnProjectCatalogChanged([&](PaseoBridge::IsCurrent isCurrent) { changes += isCurrent() ? 1 : 0; });
  f.connect();
  f.daemon.push(Json{{"type", "project.update"}, {"payload", Json::object()}});
  f.daemon.push(Json{{"type", "project.update"}, {"payload", Json::object()}});
  // The owner hears of each change at once, while the reread waits on the clock. A pending sleeper
  // shows that the delay has begun; advancing the clock earlier could miss it.
  ASSERT_TRUE(f.runUntil([&] { return changes == 2 && f.clock->pendingSleepers() > 0; }));
  EXPECT_TRUE(f.daemon.sessionRequests("fetch_agents_request").empty());
  // Moving the clock releases the delayed reread. Both changes fell within the same wait, so they
  // share one request.
  f.clock->advance(std::chrono::milliseconds(800));
  ASSERT_TRUE(f.awaitRequests("fetch_agents_request", 1));
  f.runUntil([] { return true; });
  EXPECT_EQ(f.daemon.sessionRequests("fetch_agents_request").size(), 1u);
}

TEST(PaseoBridgeFeed, TheOwnersCallbacksHearOfProvidersAndProjectPathsOfTheirLink) {
  BridgeFixture f;
  Json elsewhere = dm::agent("a2");
  // A relative directory is not reported as a project path, so the bootstrap yields /work/a1 alone
  // although two agents were read.
  elsewhere["cwd"] = "relative/path";
  f.daemon.setAgents({dm::agent("a1"), elsewhere});
  std::vector<std::set<std::string>> paths;
  f.bridge->setOnObservedProjectPaths([&](std::set<std::string> seen) { paths.push_back(std::move(seen)); });
  std::vector<std::pair<std::vector<PaseoProviderEntry>, std::int64_t>> snapshots;
  // The check is kept beyond the callback so that it can be asked again after the link has ended.
  PaseoBridge::IsCurrent current;
  f.bridge->setOnGlobalProviderSnapshot(
      [&](std::vector<PaseoProviderEntry> entries, std::int64_t epoch, PaseoBridge::IsCurrent isCurrent) {
        snapshots.emplace_back(std::move(entries), epoch);
        current = std::move(isCurrent);
      });
  f.connect();
  f.run(f.bridge->bootstrap());
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], (std::set<std::string>{"/work/a1"}));

  const Json entry{{"provider", "dodiv"}, {"label", "Dodiv"}, {"enabled", true}, {"status", "ready"}};
  Json directory{{"type", "providers_snapshot_update"}, {"payload", {{"cwd", "/work/a1"}, {"entries", Json::array({entry})}}}};
  f.daemon.push(directory);  // one directory's snapshot is no global one
  // A snapshot without a cwd counts as global. It is sent after the directory's one, so once it
  // has arrived, a count of 1 also shows that the earlier one was passed over.
  f.daemon.push(Json{{"type", "providers_snapshot_update"}, {"payload", {{"entries", Json::array({entry})}}}});
  ASSERT_TRUE(f.runUntil([&] { return !snapshots.empty(); }));
  ASSERT_EQ(snapshots.size(), 1u);
  ASSERT_EQ(snapshots[0].first.size(), 1u);
  EXPECT_EQ(snapshots[0].first[0].id, "dodiv");
  EXPECT_EQ(snapshots[0].second, f.bridge->connectionEpoch());
  EXPECT_TRUE(current());
  // A snapshot of a link that has ended is no longer current.
  f.run(f.bridge->disconnect());
  // The same function object answered true a moment ago, so it looks at the link when it is called
  // and does not hold a fixed answer.
  EXPECT_FALSE(current());
}

// The replay needs a source object to be built, but this test hands its envelope straight to
// ingestReplay(), so the source overrides nothing.
struct NoSource final : PaseoReplaySourcing {};

TEST(PaseoBridgeFeed, AReplayFeedsTheSyncStateAndRefusesWrites) {
  BridgeFixture f;
  // The replay is a bridge of its own that borrows the fixture's executor and clock. The fixture's
  // bridge is not connected in this test, so the events below come from the replay.
  auto replay = PaseoBridge::makeReplay(paseoHost("ws://127.0.0.1:1/ws"), std::make_shared<NoSource>(),
                                        PaseoBridgeEnvironment{f.ioc.get_executor(), f.clock, nullptr});
  f.run(replay->connect());
  EXPECT_EQ(replay->state(), domain::ConnectionState::online);
  auto events = std::make_shared<std::vector<domain::SyncEvent>>();
  auto collector = f.start([stream = std::make_shared<support::AsyncStream<domain::SyncEvent>>(replay->events()),
                            events]() -> Task<void> {
    while (auto event = co_await stream->next()) events->push_back(std::move(*event));
  });
  // Lets the collector start and wait on the stream before anything is ingested.
  f.pump();
  PaseoReplayEnvelope envelope;
  envelope.connectionEpoch = 1;
  envelope.kind = "session";
  // The envelope carries the text of the complete session message, outer wrapper included, copied
  // byte by byte into the payload.
  const std::string text = Json{{"type", "session"}, {"message", dm::assistantStream("a1", "e1", 4, "m1", "replayed")}}.dump();
  envelope.payload = support::Bytes(text.begin(), text.end());
  f.run(replay->ingestReplay(envelope));
  ASSERT_TRUE(f.runUntil([&] {
    return std::any_of(events->begin(), events->end(), [](const domain::SyncEvent& e) { return e.as<se::Record>() != nullptr; });
  }));
  // Reading works and writing does not: a raw session request and a command take different entry
  // points, so both are checked for the same error.
  auto refused = f.start(replay->sendSessionPayload(Json{{"type", "create_agent_request"}, {"requestId", "r1"}}));
  ASSERT_TRUE(f.runUntil([&] { return refused.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(refused), PaseoBridgeError::replayReadOnly));
  auto interrupt = f.start(replay->send(domain::InterruptCommand{"a1"}));
  ASSERT_TRUE(f.runUntil([&] { return interrupt.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(interrupt), PaseoBridgeError::replayReadOnly));
  // The stream is still open, so the collector would go on waiting. Cancelling and pumping once
  // more lets it wind down before the locals go.
  collector.cancel();
  f.pump();
}

// --- history pages ---

// A page of agent a1 answering `request`, with the paging facts given (no
// start or end sequence: no cursors).
Json pagingReply(const Json& request, const std::string& epoch, std::vector<Json> entries, bool hasOlder,
                 std::optional<std::int64_t> startSeq, std::optional<std::int64_t> endSeq = std::nullopt) {
  Json reply = timelinePage(request, epoch, std::move(entries), hasOlder);
  Json& payload = reply["payload"];
  // timelinePage derives cursors from the entries; they are removed so that the arguments alone
  // decide. A page can then be empty and still have a start, or have entries and no start.
  payload.erase("startCursor");
  payload.erase("endCursor");
  if (startSeq) payload["startCursor"] = {{"epoch", epoch}, {"seq", *startSeq}};
  if (endSeq) payload["endCursor"] = {{"epoch", epoch}, {"seq", *endSeq}};
  return reply;
}

// The walks below start from this request. It has no cursor and no position, so sent as it is it
// reads the tail.
domain::HistoryRequest historyRequest() {
  domain::HistoryRequest request;
  request.agentID = "a1";
  request.limit = 30;
  return request;
}

// Sets the two sequences that the continuity cases vary and leaves the other fields at their
// defaults.
PaseoTimelineEntry seqEntry(std::int64_t seqStart, std::int64_t seq) {
  PaseoTimelineEntry entry;
  entry.seqStart = seqStart;
  entry.seq = seq;
  return entry;
}

TEST(PaseoBridgeFeed, AHistoryPageFollowsItsPagingFacts) {
  PaseoTimelinePage paging;
  paging.epoch = "E";
  const std::vector<domain::ChatMessage> one(1);
  // The paging object is shared between calls, but both facts are set anew each time, so no call
  // inherits anything from the one before.
  const auto served = [&](std::vector<domain::ChatMessage> messages, bool hasOlder, std::optional<std::int64_t> startSeq) {
    paging.paging.hasOlder = hasOlder;
    paging.paging.startSeq = startSeq;
    return PaseoHistoryReply::historyPage(std::move(messages), paging);
  };
  const domain::HistoryAvailability exhausted = domain::availability::Exhausted{};
  const domain::HistoryAvailability noOrder = domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable};
  EXPECT_EQ(served(one, false, 4).availability, exhausted);
  // When nothing older exists the history is exhausted, whether or not this page has messages. An
  // empty page is a problem only when older items are said to exist.
  EXPECT_EQ(served({}, false, 4).availability, exhausted);
  EXPECT_EQ(served(one, true, std::nullopt).availability, noOrder);
  EXPECT_EQ(served(one, true, std::nullopt).issue, domain::TranscriptSyncError::orderUnavailable);
  // Older items without a start: no way further back, but this page's messages stay.
  EXPECT_EQ(served(one, true, std::nullopt).messages.size(), 1u);
  EXPECT_FALSE(served(one, true, std::nullopt).nextOlder);
  // A start of 4 is known here, but a page that shows no messages while claiming older ones is not
  // offered as a place to continue from.
  EXPECT_EQ(served({}, true, 4).availability, noOrder);
  // With messages, older items and a start of 120, the next cursor is the epoch and that start,
  // E:120. The availability and nextOlder must name the same one.
  const domain::HistoryPage more = served(one, true, 120);
  EXPECT_EQ(more.messages.size(), 1u);
  EXPECT_EQ(more.availability, domain::HistoryAvailability(domain::availability::More{"E:120"}));
  EXPECT_EQ(more.nextOlder, domain::TimelineCursor{"E:120"});
  EXPECT_FALSE(more.issue.has_value());

  // The continuity proof of a page with entries starting at 3 and 5.
  struct Case {
    const char* name;
    // Each edit changes one thing in a page that would otherwise pass, so a refusal can be put
    // down to that one fact.
    std::function<void(PaseoTimelinePage&)> edit;
    std::optional<std::string> cursor;
    bool proven;
  };
  // The last entry starts at 5. A cursor at 10 lies above it and is accepted, while one at 5 does
  // not, so that page cannot be the stretch before the cursor.
  const std::vector<Case> cases = {
      {"no cursor", [](PaseoTimelinePage&) {}, std::nullopt, true},
      {"a cursor above every entry", [](PaseoTimelinePage&) {}, "E:10", true},
      {"continuity not proven", [](PaseoTimelinePage& p) { p.paging.provesCursorContinuity = false; }, std::nullopt, false},
      {"no start", [](PaseoTimelinePage& p) { p.paging.startSeq.reset(); }, std::nullopt, false},
      {"a negative start", [](PaseoTimelinePage& p) { p.paging.startSeq = -1; }, std::nullopt, false},
      {"an end before the start", [](PaseoTimelinePage& p) { p.paging.endSeq = 2; }, std::nullopt, false},
      {"no entries", [](PaseoTimelinePage& p) { p.entries.clear(); }, std::nullopt, false},
      {"the first entry above the start", [](PaseoTimelinePage& p) { p.entries[0] = seqEntry(4, 4); }, std::nullopt, false},
      {"a sequence that is no number", [](PaseoTimelinePage&) {}, "E:x", false},
      {"a cursor not above the last entry", [](PaseoTimelinePage&) {}, "E:5", false},
      {"a cursor of another epoch", [](PaseoTimelinePage&) {}, "F:10", false},
      {"a cursor without sequence", [](PaseoTimelinePage&) {}, "E", false},
  };
  for (const Case& c : cases) {
    // The page is built afresh for each case, since the edits would otherwise add up. Its start of
    // 3 equals the first entry's seqStart, which the case with a first entry at 4 breaks.
    PaseoTimelinePage page;
    page.epoch = "E";
    page.entries = {seqEntry(3, 4), seqEntry(5, 9)};
    page.paging.provesCursorContinuity = true;
    page.paging.startSeq = 3;
    page.paging.endSeq = 9;
    c.edit(page);
    EXPECT_EQ(PaseoHistoryReply::hasContinuousHistoryCursor(page, c.cursor), c.proven) << c.name;
  }
}

TEST(PaseoBridgeFeed, APositionRequestKeepsOnlyWhatIsOlderThanThePosition) {
  BridgeFixture f;
  // An entry from 3 to 6 reaches the position: the walk goes on before its start.
  f.daemon.respond("fetch_agent_timeline_request", [](const Json& request) -> std::vector<Json> {
    // A tail read has no cursor, so the lookup falls back to null, matches neither comparison and
    // gets the three-entry answer at the end.
    const Json cursor = request.value("cursor", Json());
    if (cursor == Json{{"epoch", "e1"}, {"seq", 5}}) {
      // The entry ends at 6 and its start is moved to 3, so it straddles position 5. It is not
      // wholly older than the position and cannot be kept.
      Json reaching = dm::textEntry(6, "assistant_message", "reaching");
      reaching["seqStart"] = 3;
      return {pagingReply(request, "e1", {reaching}, true, 3, 6)};
    }
    if (cursor == Json{{"epoch", "e1"}, {"seq", 3}}) {
      return {timelinePage(request, "e1", {dm::textEntry(1, "user_message", "one"), dm::textEntry(2, "assistant_message", "two")}, false)};
    }
    return {timelinePage(request, "e1",
                         {dm::textEntry(1, "user_message", "one"), dm::textEntry(2, "assistant_message", "two"),
                          dm::textEntry(3, "assistant_message", "three")},
                         false)};
  });
  f.connect();
  // The list is fetched anew at each use and grows over the test: index 0 is the read for position
  // 3, 1 and 2 are the reads for position 5, and 3 is the tail read.
  const auto sent = [&] { return f.daemon.sessionRequests("fetch_agent_timeline_request"); };

  domain::HistoryRequest at = historyRequest();
  at.beforePosition = domain::TranscriptCoordinate{"e1", 3};
  const domain::HistoryPage kept = f.run(f.bridge->history(at));
  EXPECT_EQ(kept.messages.size(), 2u);
  EXPECT_EQ(sent().at(0)["direction"], "before");
  EXPECT_EQ(sent().at(0)["cursor"], (Json{{"epoch", "e1"}, {"seq", 3}}));
  EXPECT_EQ(sent().at(0)["limit"], 30);

  // The read before 5 brings just the straddling entry, which is dropped. The walk goes on from
  // that page's start, 3, and finds entries 1 and 2: two messages from two requests.
  at.beforePosition = domain::TranscriptCoordinate{"e1", 5};
  const domain::HistoryPage followed = f.run(f.bridge->history(at));
  EXPECT_EQ(followed.messages.size(), 2u);
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent().at(2)["direction"], "before");

  // Position 0 is a tail read; with a message id and nothing else nothing is sent.
  at.beforePosition = domain::TranscriptCoordinate{"e1", 0};
  EXPECT_EQ(f.run(f.bridge->history(at)).messages.size(), 3u);
  EXPECT_EQ(sent().back()["direction"], "tail");
  EXPECT_FALSE(sent().back().contains("cursor"));
  // The position is still 0, so the message id is all there is to go by. It gives no place in the
  // sequence, so the history is reported as unavailable and the count stays at 4.
  at.beforeMessageID = "m1";
  const domain::HistoryPage byMessage = f.run(f.bridge->history(at));
  EXPECT_EQ(byMessage.availability,
            domain::HistoryAvailability(domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable}));
  EXPECT_EQ(sent().size(), 4u);
}

TEST(PaseoBridgeFeed, AWalkOverEmptyPagesStopsAfterThreeFollowUps) {
  BridgeFixture f;
  bool stuck = false;  // every page points back to the same start
  f.daemon.respond("fetch_agent_timeline_request", [&](const Json& request) -> std::vector<Json> {
    // A tail read gets a start of 90 and a later read gets one 10 below its cursor, so the walk
    // always has somewhere to go and must be stopped by its limit. When stuck, the start remains
    // 90.
    const std::int64_t start = stuck || !request.contains("cursor") ? 90 : request["cursor"]["seq"].get<std::int64_t>() - 10;
    return {pagingReply(request, "e1", {}, true, start)};
  });
  f.connect();
  const domain::HistoryAvailability noOrder = domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable};
  const domain::HistoryPage walked = f.run(f.bridge->history(historyRequest()));
  EXPECT_EQ(walked.availability, noOrder);
  EXPECT_TRUE(walked.messages.empty());
  const std::vector<Json> sent = f.daemon.sessionRequests("fetch_agent_timeline_request");
  // One tail read and three follow-ups. Their cursors are 90, 80 and 70, which is 100 minus 10
  // times the index.
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["direction"], "before");
    EXPECT_EQ(sent[i]["cursor"], (Json{{"epoch", "e1"}, {"seq", 100 - 10 * static_cast<std::int64_t>(i)}}));
  }

  // A page that points back to the cursor it was read with ends the walk at once.
  stuck = true;
  EXPECT_EQ(f.run(f.bridge->history(historyRequest())).availability, noOrder);
  // The stuck walk adds two requests to the four above: the tail read, which gives 90, and the
  // read before 90, which gives 90 again. Going on would repeat the same request.
  EXPECT_EQ(f.daemon.sessionRequests("fetch_agent_timeline_request").size(), 6u);
}

// A file-read denial on a newer page is repaired with the call on the next
// older page only when that page provably continues the cursor it was read with.
TEST(PaseoBridgeFeed, ADenialIsRepairedAcrossPagesThatProveTheirContinuity) {
  BridgeFixture f;
  // The denial sits alone at sequence 15, and its call id is that of the denied call, c, with a
  // prefix.
  const Json denial = Json::parse(
      R"({"seqStart":15,"seqEnd":15,"sourceSeqRanges":[{"startSeq":15,"endSeq":15}],"turnId":"t","item":{"type":"tool_call",)"
      R"("name":"apply_patch","callId":"permission-c","status":"failed","metadata":{"denied":true,"permissionRequestId":"permission-c"}}})");
  // The call spans 10 to 20, but its source ranges leave out 15, exactly where the denial sits.
  // The two entries interlock although they arrive on different pages.
  const Json call = Json::parse(
      R"({"seqStart":10,"seqEnd":20,"sourceSeqRanges":[{"startSeq":10,"endSeq":14},{"startSeq":16,"endSeq":20}],"turnId":"t",)"
      R"("item":{"type":"tool_call","name":"apply_patch","callId":"c","status":"running","detail":{"type":"edit","filePath":"/f"}}})");
  bool gap = false;
  f.daemon.respond("fetch_agent_timeline_request", [&](const Json& request) -> std::vector<Json> {
    // The request without a cursor gets the newer page with the denial, the other one the older
    // page with the call. The gap flag is read at each request, so the test can switch it between
    // rounds.
    if (!request.contains("cursor")) return {pagingReply(request, "e", {denial}, true, 15, 15)};
    Json older = pagingReply(request, "e", {call}, false, 10, 20);
    older["payload"]["gap"] = gap;
    return {older};
  });
  f.connect();
  // A repaired call shows as a file denial alias on the first part of a message. The check for
  // empty parts comes first because front() on an empty vector is undefined.
  const auto repaired = [](const domain::HistoryPage& page) {
    return std::any_of(page.messages.begin(), page.messages.end(), [](const domain::ChatMessage& message) {
      const domain::ToolCallPart* tool = message.parts.empty() ? nullptr : message.parts.front().asToolCall();
      return tool && tool->fileDenialAlias.has_value();
    });
  };
  // The order matters: the newer page has to be read first so that its denial is known when the
  // older one arrives. The older page is the one returned, since the call to be repaired is there.
  const auto readBoth = [&] {
    const domain::HistoryPage newer = f.run(f.bridge->history(historyRequest()));
    EXPECT_EQ(newer.availability, domain::HistoryAvailability(domain::availability::More{"e:15"}));
    domain::HistoryRequest before = historyRequest();
    before.remoteCursor = "e:15";
    return f.run(f.bridge->history(before));
  };
  gap = true;  // the older page cannot prove it continues the newer one
  EXPECT_FALSE(repaired(readBoth()));
  // The second round reads both pages again with the same entries, so the gap flag is the sole
  // difference. It also shows that the failed round does not stand in the way of a later repair.
  gap = false;
  EXPECT_TRUE(repaired(readBoth()));
}

TEST(PaseoBridgeFeed, TheDodivTailCarriesTheThreadOfItsPage) {
  BridgeFixture f;
  std::string epoch = "e1";
  bool dodiv = true;
  f.daemon.respond("fetch_agent_timeline_request", [&](const Json& request) -> std::vector<Json> {
    Json reply = timelinePage(request, epoch, {dm::textEntry(1, "user_message", "one")}, false);
    // The agent block travels in the same payload as the entries, so the thread's id and the
    // messages are known to belong to one answer.
    if (dodiv) {
      reply["payload"]["error"] = nullptr;
      reply["payload"]["agent"] = {{"id", "a1"},
                                   {"provider", "dodiv"},
                                   {"persistence", {{"sessionId", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}}};
    }
    return {reply};
  });
  EXPECT_EQ(f.run(f.bridge->dodivHistoryTail("a1")), std::nullopt);  // offline: not asked
  f.connect();
  // The call made before connecting returned nothing, and this shows that it was not kept back and
  // sent once the link came up.
  EXPECT_TRUE(f.daemon.sessionRequests("fetch_agent_timeline_request").empty());

  const std::optional<domain::PaseoDodivHistoryTail> tail = f.run(f.bridge->dodivHistoryTail("a1"));
  ASSERT_TRUE(tail.has_value());
  // The native id is the sessionId from the agent's persistence block, not the agent id a1 that
  // was asked for.
  EXPECT_EQ(tail->nativeID.text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(tail->epoch, "e1");
  EXPECT_EQ(tail->messages.size(), 1u);
  const Json sent = f.daemon.sessionRequests("fetch_agent_timeline_request").at(0);
  EXPECT_EQ(sent["direction"], "tail");
  EXPECT_EQ(sent["limit"], 50);

  epoch = "";
  EXPECT_EQ(f.run(f.bridge->dodivHistoryTail("a1")), std::nullopt);
  // The epoch is put back before the agent block is taken away, so the missing agent alone
  // explains the last empty result.
  epoch = "e1";
  dodiv = false;
  EXPECT_EQ(f.run(f.bridge->dodivHistoryTail("a1")), std::nullopt);
}

}  // namespace paseo_bridge_feed_test
}  // namespace varn::paseo
