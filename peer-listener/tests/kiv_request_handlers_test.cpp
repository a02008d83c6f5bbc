// The listener's business gate and request handlers against a test engine:
// what each asks the engine, what it answers byte for byte, what it logs,
// and where it refuses before it asks the engine.
#include <gtest/gtest.h>

#include "crypto/key_agreement.h"
#include "domain/project_creation.h"
#include "history-images/image_archive.h"
#include "history-images/testing/test_images.h"
#include "history-images/turn_archive.h"
#include "identity/in_memory_credential_store.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/kiv_business_engine.h"
#include "peer-listener/kiv_request_handlers.h"
#include "peer-listener/testing/fake_peer_engine.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/message_json.h"
#include "support/json_codec.h"

namespace varn::peer_listener {
namespace kiv_request_handlers_test {

using namespace std::chrono_literals;
using peer_bindings::testing::await;
using peer_bindings::testing::awaitError;
using peer_bindings::testing::runUntil;
using peer_bindings::testing::start;
using support::Bytes;
using support::Task;
using testing::FakePeerEngine;
using testing::RecordingLogSink;

// Reads bytes as they stand, with no frame taken off, so a test that uses it on a reply also
// asserts that the reply is bare text or JSON.
std::string text(const Bytes& bytes) { return support::toString(bytes); }
// Decodes the peer frame first, which also undoes compression, so one helper serves small and
// large frames alike.
std::string unframed(const Bytes& frame) { return text(peer_protocol::IRPCJSONFrame::decode(frame)); }

// The code of a support::Error, "cancelled", "decode" or "ok".
std::string codeOf(const std::exception_ptr& error) {
  // A null pointer means that the task finished without an error. Cancellation is tested before
  // the rethrow, so it gets its own word and never falls through to the handlers below.
  if (!error) return "ok";
  if (support::isCancellation(error)) return "cancelled";
  try {
    std::rethrow_exception(error);
  } catch (const support::DecodeError&) {
    // This handler stands before the one for support::Error, so a decode failure reads "decode"
    // even where it could also be caught as a general error. Anything outside both types, such as
    // a std::runtime_error, ends as "other".
    return "decode";
  } catch (const support::Error& e) {
    return e.code();
  } catch (...) {
    return "other";
  }
}

// Builds a message for "agent-1" with exactly one text part. Later counts rest on that: a message
// with two archived images must come out with 1 + 2 = 3 parts, and one that is left alone keeps 1.
// The client id is what the image archive is searched by, so std::nullopt gives a message with
// nothing to look up.
domain::ChatMessage userMessage(std::string id, std::optional<std::string> clientID) {
  domain::ChatMessage message;
  message.id = std::move(id);
  message.agentID = "agent-1";
  message.role = domain::MessageRole::user;
  message.parts.push_back(domain::MessagePart::text("hello"));
  message.clientMessageID = std::move(clientID);
  return message;
}

// Only the id differs between two of these images; the picture is made from the same arguments
// each time. A test that needs a different upload therefore changes the id, not the pixels.
history_images::IrohUploadedImage png(std::string id) {
  return {std::move(id), "image/png", history_images::testing::makePng({})};
}

// Shared setup for the handler tests. Members are initialised in the order they are declared, and
// later ones use earlier ones: the gate takes the clock, and the context takes the sink and the
// clock. Moving a declaration above something it uses would pass on an empty pointer.
class Handlers : public ::testing::Test {
 protected:
  // Fills in the context once all members exist. The wall clock is fixed and time moves only when
  // a test advances it, so no test waits in real time. The engine isn't attached here; a test does
  // that itself when it wants the gate open.
  Handlers() {
    clock->setNow(support::Date::fromUnixSeconds(1'900'000'000));
    context->gate = gate;
    context->approvals = approvals;
    context->listenerID = "LISTENER";
    context->clock = clock;
    context->start = clock->monotonicNow();
    // Every feature is admitted except messageFork, which follows forkAdmitted. The flag is read
    // at each call through the captured fixture, so a test can switch it between two requests
    // without building a new context.
    context->admitted = [this](domain::ProductFeature feature) {
      return feature != domain::ProductFeature::messageFork || forkAdmitted;
    };
  }

  void attach() { gate->attach(engine); }
  // Returns a sender that collects frames in order. The lambda is a coroutine that captures the
  // fixture, so the returned function object must stay alive until a started send has ended. The
  // frame is a by-value parameter and so lives in the coroutine itself.
  FrameSend sender() {
    return [this](Bytes frame) -> Task<void> {
      // Checked on each send, so a test can let some frames through and then make the next one
      // fail in the middle of a watch.
      if (failSends) throw std::runtime_error("the phone is gone");
      frames.push_back(std::move(frame));
      co_return;
    };
  }
  std::vector<std::string> frameTexts() const {
    std::vector<std::string> out;
    for (const auto& frame : frames) out.push_back(unframed(frame));
    return out;
  }

  boost::asio::io_context io;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::shared_ptr<RecordingLogSink> sink = std::make_shared<RecordingLogSink>();
  std::shared_ptr<FakePeerEngine> engine = std::make_shared<FakePeerEngine>();
  // The limit of ten seconds is measured on the manual clock. The callback only runs later, when
  // the gate takes an engine, so it may refer to a counter that is declared further down.
  std::shared_ptr<KivBusinessEngine> gate = std::make_shared<KivBusinessEngine>(clock, 10s, [this] { ++ready; });
  std::shared_ptr<identity::InMemoryCredentialStore> approvals = std::make_shared<identity::InMemoryCredentialStore>();
  // The log is the only working member given here. The constructor replaces the pointers to the
  // gate, the approvals and the clock; imageArchive and turnArchive stay null unless a derived
  // fixture or a test sets them, and some tests rely on that.
  std::shared_ptr<KivHandlerContext> context =
      std::make_shared<KivHandlerContext>(KivHandlerContext{nullptr, KivListenerLog(sink, clock), nullptr, nullptr,
                                                            nullptr, "", {}, nullptr, {}});
  std::vector<Bytes> frames;
  bool failSends = false;
  bool forkAdmitted = true;
  int ready = 0;
};

// --- the gate ---------------------------------------------------------------------------------

TEST_F(Handlers, GateHandsTheFirstEngineToWaitersAndPassesThePushHost) {
  // The wait is started before there is an engine. One pending sleeper on the clock shows that it
  // has reached its timeout, so the attach below meets a task that is really waiting and not one
  // that has yet to begin.
  auto waiting = start(io, gate->wait());
  ASSERT_TRUE(runUntil(io, [&] { return clock->pendingSleepers() == 1; }));
  // Set while no engine is attached: the gate has to keep the id and hand it over on attach, which
  // the check on engine->pushHostID shows.
  gate->setPushHostID("endpoint-1");
  attach();
  ASSERT_TRUE(runUntil(io, [&] { return waiting->done; }));
  EXPECT_EQ(*waiting->value, engine);
  EXPECT_EQ(engine->pushHostID, "endpoint-1");
  EXPECT_EQ(ready, 1);
  gate->attach(std::make_shared<FakePeerEngine>());  // the first engine wins
  EXPECT_EQ(await(io, gate->wait()), engine);
  // The second attach must not run the callback again. The count stays at 1, in step with the
  // engine that was kept.
  EXPECT_EQ(ready, 1);
  gate->setPushHostID("endpoint-2");  // an attached engine hears of a later id at once
  EXPECT_EQ(engine->pushHostID, "endpoint-2");
}

TEST_F(Handlers, GateWaitsAreBoundedAndEndWhenItCloses) {
  auto first = start(io, gate->wait());
  ASSERT_TRUE(runUntil(io, [&] { return clock->pendingSleepers() == 1; }));
  // Advancing by exactly the limit is enough to end the wait; no extra tick is needed. The waiter
  // then fails with an error code of its own, which sets a timeout apart from a cancelled wait.
  clock->advance(10s);
  ASSERT_TRUE(runUntil(io, [&] { return first->done; }));
  EXPECT_EQ(codeOf(first->error), "businessUnavailable");

  auto second = start(io, gate->wait());
  // The count is one again, not two, because the sleep of the first waiter ended when its time ran
  // out. This sleeper belongs to the second wait.
  ASSERT_TRUE(runUntil(io, [&] { return clock->pendingSleepers() == 1; }));
  gate->close();
  ASSERT_TRUE(runUntil(io, [&] { return second->done; }));
  EXPECT_EQ(codeOf(second->error), "cancelled");
  gate->attach(engine);  // a closed gate takes no engine
  // Closing is final. The attach just before has no effect, so a wait that begins afterwards ends
  // as cancelled at once, without the clock moving, and the ready callback has never run.
  EXPECT_EQ(codeOf(awaitError(io, gate->wait())), "cancelled");
  EXPECT_EQ(ready, 0);
  // A closed gate counts as settled although it never took an engine, so code that waits for the
  // gate to settle isn't left hanging after a shutdown.
  EXPECT_TRUE(gate->settled().isOpen());
}

TEST_F(Handlers, ACancelledWaiterLeavesTheGate) {
  support::TaskHandle<void> handle;
  // The handle is passed in so that the task can be cancelled from outside. The clock is never
  // advanced in this test, so the wait can only end through the cancellation, not through its
  // limit.
  auto waiting = start(io, gate->wait(), &handle);
  ASSERT_TRUE(runUntil(io, [&] { return clock->pendingSleepers() == 1; }));
  handle.cancel();
  ASSERT_TRUE(runUntil(io, [&] { return waiting->done; }));
  EXPECT_EQ(codeOf(waiting->error), "cancelled");
}

// --- home and projects -------------------------------------------------------------------------

TEST_F(Handlers, HomeReadIsPlainJsonAndTheWatchFramesEveryGroup) {
  attach();
  engine->home.ecosystem = "paseo";
  const Bytes home = await(io, kiv_handlers::homeConversations(engine));
  EXPECT_EQ(support::parseJson(text(home))["ecosystem"], "paseo");  // no peer frame around it
  domain::ConversationDirectoryGroup big;
  big.ecosystem = "paseo";
  big.complete = true;
  // Forty agents with forty-letter titles give 1,600 bytes of highly repetitive title text alone,
  // so that the second frame is one that gets compressed.
  for (int i = 0; i < 40; ++i) {
    domain::AgentSummary agent;
    agent.id = "agent-" + std::to_string(i);
    agent.title = std::string(40, 't');
    big.agents.push_back(agent);
  }
  engine->homeGroups = {engine->home, big};
  const auto attemptID = support::Uuid::random();
  await(io, kiv_handlers::homeWatch(context, engine, peer_protocol::HomeWatchRequest(attemptID), sender()));
  ASSERT_EQ(frames.size(), 2u);
  // The first byte of a frame tells whether its body is compressed. The next check decodes the
  // same frame and finds all 40 agents, so nothing is lost on the way.
  EXPECT_EQ(frames[1].front(), peer_protocol::IRPCJSONFrame::compressedMarker);
  EXPECT_EQ(support::parseJson(unframed(frames[1]))["agents"].size(), 40u);
  EXPECT_EQ(sink->messages("iroh.home"),
            (std::vector<std::string>{"homeWatchStarted", "homeWatchFramePrepared", "homeWatchFramePrepared",
                                      "homeWatchEnded"}));
  // The records are start, frame, frame, end, so index 2 is the record of the second frame and
  // must match frames[1]. Its wireBytes is the size of the finished frame, after compression, and
  // not the length of the JSON.
  const auto prepared = sink->records()[2];
  EXPECT_EQ(RecordingLogSink::field(prepared, "attempt"), attemptID.text());
  EXPECT_EQ(RecordingLogSink::field(prepared, "wireBytes"), std::to_string(frames[1].size()));
  EXPECT_FALSE(RecordingLogSink::field(prepared, "jsonMs").empty());
}

TEST_F(Handlers, AHomeWatchWhoseEngineFailsLogsItsStartAndEnd) {
  // The co_return can't be reached, but it makes the lambda a coroutine. Without it this would be
  // a plain function that throws as it is called, instead of a task that fails when it is awaited.
  engine->onCall = [](std::string) -> Task<void> {
    support::throwCancellation();
    co_return;
  };
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::homeWatch(context, engine, peer_protocol::HomeWatchRequest(support::Uuid::random()),
                                                          sender()))),
            "cancelled");
  // The end is logged although no frame was prepared, and the cancellation still reaches the
  // caller. The two records stay a pair even when the engine fails.
  EXPECT_EQ(sink->messages("iroh.home"), (std::vector<std::string>{"homeWatchStarted", "homeWatchEnded"}));
}

TEST_F(Handlers, ProjectWatchSendsOnlyRevisionsThatMoveForward) {
  attach();
  // No catalog yet: one frame of revision 0 and no catalog.
  engine->projectVersions = {0};
  // Revision 0 is sent as well: a watch that has sent nothing yet treats its first version as a
  // step forward, so the phone gets an answer even when there is no catalog.
  await(io, kiv_handlers::projectCatalogWatch(context, engine, peer_protocol::ProjectCatalogWatchRequest(support::Uuid::random()),
                                              sender()));
  ASSERT_EQ(frameTexts(), (std::vector<std::string>{R"({"revision":0})"}));
  frames.clear();
  // A snapshot below the announced version: the version, without a catalog;
  // then the snapshot catches up; a repeated version sends nothing.
  FakePeerEngine::ProjectCatalog facts;
  facts.facts.machines = {{"m1", "Mac", true}};
  facts.facts.directories = {"/p"};
  facts.facts.directoryEntries = std::vector<FakePeerEngine::CatalogFacts::DirectoryEntry>{{"d1", "p", std::nullopt}};
  facts.revision = 3;
  engine->projectSnapshot = facts;
  engine->projectCreation = true;
  // Traced through: 5 is sent, but the snapshot stands at 3, which is below 5, so the catalog is
  // left out. The 3 that follows is lower than what was sent and the second 5 is equal to it, so
  // both are dropped and one frame remains.
  engine->projectVersions = {5, 3, 5};
  await(io, kiv_handlers::projectCatalogWatch(context, engine, peer_protocol::ProjectCatalogWatchRequest(support::Uuid::random()),
                                              sender()));
  ASSERT_EQ(frameTexts(), (std::vector<std::string>{R"({"revision":5})"}));
  const auto sent = sink->first("projectWatchFrameSent");
  EXPECT_EQ(RecordingLogSink::field(sent, "snapshot"), "false");
  frames.clear();
  // Now the version equals the snapshot's revision, 3, so the catalog goes along. Each watch keeps
  // its own record of what it has sent: the 5 from the watch before doesn't hold this 3 back.
  engine->projectVersions = {3};
  await(io, kiv_handlers::projectCatalogWatch(context, engine, peer_protocol::ProjectCatalogWatchRequest(support::Uuid::random()),
                                              sender()));
  ASSERT_EQ(frames.size(), 1u);
  const auto frame = support::parseJson(frameTexts()[0]);
  EXPECT_EQ(frame["revision"], 3);
  EXPECT_EQ(frame["catalog"]["supportsProjectCreation"], true);
  // The revision stands once, beside the catalog and not inside it. In the same way a directory
  // without a branch leaves the key out and doesn't send a null.
  EXPECT_FALSE(frame["catalog"].contains("revision"));
  EXPECT_FALSE(frame["catalog"]["directoryEntries"][0].contains("currentBranch"));
  EXPECT_EQ(frame["catalog"]["machines"][0], support::parseJson(R"({"machineID":"m1","name":"Mac","online":true})"));
}

TEST_F(Handlers, ProjectListKnowsFourEcosystemsAndFlagsCreationForPaseoOnly) {
  // An unknown ecosystem is refused by the handler itself. The engine isn't attached yet, and its
  // empty call list shows that the request never got there.
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::projectCatalog(
                                      context, engine, peer_protocol::ProjectCatalogRequest("mars", std::nullopt, std::nullopt)))),
            "invalidEcosystem");
  EXPECT_TRUE(engine->calls().empty()) << "refused before the engine is asked";
  attach();
  engine->projectCreation = true;
  engine->catalog.revision = 9;
  // The last argument is a revision that is handed on to the engine: 4 shows up as ":4" in its
  // call, and an absent one as "-" in the second request. The reply carries the engine's revision,
  // 9, not the one from the request.
  const auto paseo = support::parseJson(unframed(await(
      io, kiv_handlers::projectCatalog(context, engine, peer_protocol::ProjectCatalogRequest("paseo", std::nullopt, 4)))));
  EXPECT_EQ(paseo["revision"], 9);
  EXPECT_EQ(paseo["supportsProjectCreation"], true);
  const auto happy = support::parseJson(unframed(await(
      io, kiv_handlers::projectCatalog(context, engine, peer_protocol::ProjectCatalogRequest("happy", support::Uuid::random(),
                                                                                     std::nullopt)))));
  // The engine's projectCreation flag is still true here, so it is the ecosystem that keeps the
  // key out. It is missing altogether, not sent as false.
  EXPECT_FALSE(happy.contains("supportsProjectCreation"));
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"readIrohProjectCatalog:paseo:4", "readIrohProjectCatalog:happy:-"}));
  EXPECT_EQ(sink->messages("iroh.projects"), (std::vector<std::string>{"projectFramePrepared"}));  // with an attempt only
}

// --- timelines ---------------------------------------------------------------------------------

class Timelines : public Handlers {
 protected:
  // Adds an image archive in a temporary directory. The body of the constructor runs after dir
  // exists, so its path can be used. Tests save through archive while the handlers read through
  // the context; both must point to the same object, so a test that replaces one has to replace
  // the other.
  Timelines() {
    archive = std::make_shared<history_images::IrohImageArchive>(dir.path() / "HistoryImages");
    context->imageArchive = archive;
  }
  peer_bindings::testing::TempDir dir;
  std::shared_ptr<history_images::IrohImageArchive> archive;
};

TEST_F(Timelines, ArchivedImagesBecomeFileParts) {
  // Images are filed under the pair of agent id and client message id, and the projection finds
  // them by the same pair. A message with another client id gets none of these two.
  await(io, archive->save("agent-1", "client-1", {png("a"), png("b")}));
  await(io, archive->save("agent-1", "client-2",
                          {{"c", "image/jpeg", history_images::testing::makeJpeg({})}}));
  domain::ChatMessage agentReply = userMessage("m3", "client-1");
  // The reply keeps the client id "client-1", for which images do exist. That it still comes out
  // with one part shows that the role decides, not a failed search.
  agentReply.role = domain::MessageRole::agent;
  const auto projected = await(io, projectArchivedImages({userMessage("m1", "client-1"), userMessage("m2", "client-2"),
                                                          agentReply, userMessage("m4", std::nullopt)},
                                                         archive));
  ASSERT_EQ(projected[0].parts.size(), 3u);
  const domain::FilePart* first = projected[0].parts[1].asFile();
  ASSERT_NE(first, nullptr);
  // The file name is made from the MIME type and not from the upload's id "a": image/png gives
  // "image.png", and image/jpeg gives "image.jpg" below.
  EXPECT_EQ(first->name, "image.png");
  EXPECT_EQ(first->mimeType, "image/png");
  EXPECT_EQ(first->presentation, domain::FilePresentation::inlineSquare);
  EXPECT_TRUE(first->ref.starts_with("iroh-image:"));
  EXPECT_EQ(projected[1].parts[1].asFile()->name, "image.jpg");
  EXPECT_EQ(projected[2].parts.size(), 1u);  // an agent message is not looked up
  // Without a client id there is no key to search by, so the message passes through as it came.
  EXPECT_EQ(projected[3].parts.size(), 1u);
}

TEST_F(Timelines, AWatchSendsTheSnapshotFirstThenEachUpdateProjected) {
  attach();
  engine->head.messages = {userMessage("m1", "client-1")};
  await(io, archive->save("agent-1", "client-1", {png("a")}));
  domain::TranscriptHistoryReplacement replacement;
  replacement.agentID = "agent-1";
  replacement.messages = {userMessage("m1", "client-1")};
  // Two kinds of update on purpose: the approval mode holds no messages and must pass unchanged,
  // while the replaced history holds one that needs its archived image added.
  engine->updates = {domain::update::ApprovalMode{"agent-1", "plan"},
                     domain::update::Content{domain::TolmChange(domain::change::HistoryReplaced{replacement})}};
  const auto attemptID = support::Uuid::random();
  await(io, kiv_handlers::timelineWatch(context, engine, peer_protocol::TimelineWatchRequest("agent-1", attemptID, std::nullopt,
                                                                                     std::nullopt),
                                        sender()));
  // The two absent flags of the request reach the engine as "00"; the test below sends both as
  // true and gets "11".
  EXPECT_EQ(engine->calls().front(), "openIrohTimeline:agent-1:00");
  const auto texts = frameTexts();
  ASSERT_EQ(texts.size(), 3u);
  const auto head = support::parseJson(texts[0]);
  // One text part plus one archived image. The same count is expected in the replaced history, so
  // messages that arrive later are projected just like those in the first snapshot.
  EXPECT_EQ(head["messages"][0]["parts"].size(), 2u);
  // Both sides are parsed before they are compared, so the order of the keys and the spacing don't
  // matter here, only the content.
  EXPECT_EQ(support::parseJson(texts[1]), support::parseJson(support::encodeJsonText(engine->updates[0])));
  const auto replaced = support::parseJson(texts[2]);
  EXPECT_EQ(replaced["content"]["_0"]["historyReplaced"]["_0"]["messages"][0]["parts"].size(), 2u);
  // Three frames but two records: the snapshot and the history replacement are logged, and the
  // approval mode in between is not.
  EXPECT_EQ(sink->messages("iroh.timeline"),
            (std::vector<std::string>{"watchSnapshotPrepared", "watchHistoryReplacementSent"}));
  const auto prepared = sink->first("watchSnapshotPrepared");
  EXPECT_EQ(RecordingLogSink::field(prepared, "hasTurnState"), "false");
  EXPECT_EQ(RecordingLogSink::field(prepared, "attempt"), attemptID.text());
}

TEST_F(Timelines, APhoneGoneMidWatchEndsItOnceAndCancelsTheRecovery) {
  attach();
  // The base context has no turn archive. This test sets one before the watch starts, along with a
  // recovery task that must not outlive the watch.
  context->turnArchive = std::make_shared<history_images::IrohTurnArchive>(io.get_executor(), dir.path() / "none.sqlite3");
  engine->keepTimelineOpen = true;
  bool recoveryCancelled = false;
  engine->recovery = [&]() -> Task<void> {
    try {
      // The clock is never advanced in this test, so the hour can't pass and the handler below is
      // reached only by cancellation. The rethrow lets the cancellation go on, so the recovery
      // doesn't appear to have finished normally.
      co_await clock->sleep(std::chrono::hours(1));
    } catch (const std::exception&) {
      recoveryCancelled = true;
      throw;
    }
  };
  auto watch = start(io, kiv_handlers::timelineWatch(
                             context, engine, peer_protocol::TimelineWatchRequest("agent-1", std::nullopt, true, true), sender()));
  // Both conditions are needed: the timeline must be open so that an update can be pushed into it,
  // and the single sleeper shows that the recovery is already running and so has something to
  // cancel.
  ASSERT_TRUE(runUntil(io, [&] { return engine->timeline && clock->pendingSleepers() == 1; }));
  // Set only now, so that the snapshot has gone through and the update pushed next is the send
  // that fails. That leaves exactly one collected frame.
  failSends = true;
  engine->timeline->yield(domain::update::ApprovalMode{"agent-1", "default"});
  // The engine keeps its timeline open, so the watch can't end because the updates ran out. It has
  // to end through the failed send, and the recovery has to see its cancellation as well.
  ASSERT_TRUE(runUntil(io, [&] { return watch->done && recoveryCancelled; }));
  // The sender's std::runtime_error comes through as it was thrown, without being turned into a
  // coded error or a cancellation.
  EXPECT_EQ(codeOf(watch->error), "other");
  EXPECT_EQ(frames.size(), 1u);  // the snapshot
  EXPECT_EQ(engine->calls().front(), "openIrohTimeline:agent-1:11");
}

TEST_F(Timelines, HistoryPagesAreBoundedAndHalvedUntilTheyFit) {
  // A limit of 0 and an empty agent id are both refused with the same code. The list of engine
  // calls further down begins with the first valid request, which shows that neither of these
  // reached the engine.
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::timelineHistory(
                                      context, engine, peer_protocol::TimelineHistoryRequest("a", std::nullopt, 0, std::nullopt,
                                                                                     std::nullopt)))),
            "invalidEcosystem");
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::timelineHistory(
                                      context, engine, peer_protocol::TimelineHistoryRequest("", std::nullopt, 5, std::nullopt,
                                                                                     std::nullopt)))),
            "invalidEcosystem");
  attach();
  // Each message is 100 KiB of text: 50 and 25 are too large, 12 fits.
  engine->history = [](const domain::HistoryRequest& request) {
    domain::HistoryPage page;
    for (std::int64_t i = 0; i < request.limit; ++i) {
      auto message = userMessage("m" + std::to_string(i), std::nullopt);
      message.parts = {domain::MessagePart::text(std::string(100'000, 'x'))};
      page.messages.push_back(message);
    }
    return page;
  };
  // The asked limit of 500 is first cut to 50. The page is then read again with half the limit,
  // rounded down, until it fits: 50 holds about 5,000,000 bytes of text and 25 about 2,500,000,
  // both too many, while 12 holds about 1,200,000 and is sent. Cursor and parent are kept on each
  // try.
  const auto page = support::parseJson(unframed(await(
      io, kiv_handlers::timelineHistory(context, engine, peer_protocol::TimelineHistoryRequest("a", "cursor", 500, std::nullopt,
                                                                                       "parent")))));
  EXPECT_EQ(page["messages"].size(), 12u);
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"readIrohHistory:50:parent", "readIrohHistory:25:parent",
                                                       "readIrohHistory:12:parent"}));
  EXPECT_TRUE(sink->messages().empty());  // no attempt id, no record
  // A single message too large: an empty page that says so.
  engine->history = [](const domain::HistoryRequest& request) {
    domain::HistoryPage page;
    auto message = userMessage("huge", std::nullopt);
    message.parts = {domain::MessagePart::text(std::string(3'000'000, 'x'))};
    // Returns as many messages as were asked for, so halving 3 leads to 1, and even that one, at
    // 3,000,000 bytes, is too large. There is no smaller page to try, so the handler has to answer
    // without messages.
    page.messages.assign(static_cast<std::size_t>(request.limit), message);
    return page;
  };
  // Read as plain text and not through unframed, since this reply is small, bare JSON. The failure
  // is an ordinary answer that the phone can show, not an error thrown to the caller.
  const auto tooLarge = support::parseJson(text(await(
      io, kiv_handlers::timelineHistory(context, engine, peer_protocol::TimelineHistoryRequest("a", std::nullopt, 3,
                                                                                       support::Uuid::random(),
                                                                                       std::nullopt)))));
  EXPECT_EQ(tooLarge["issue"], "capacityExceeded");
  EXPECT_TRUE(tooLarge["messages"].empty());
  EXPECT_EQ(tooLarge["availability"], support::parseJson(R"({"unavailable":{"_0":"capacityExceeded"}})"));
}

TEST_F(Timelines, ForkContextsAnswerTheirFailuresAsReplies) {
  const peer_protocol::TimelineForkRequest request("agent-1", "epoch", 7, support::Uuid::random());
  // Awaits the handler for its value and not for an error: each failure below has to come back
  // inside a reply. An exception that escaped would never give a failure to compare.
  const auto failureOf = [&]() { return await(io, kiv_handlers::timelineFork(context, engine, request)).failure; };
  forkAdmitted = false;
  EXPECT_EQ(failureOf(), peer_protocol::TimelineForkFailure::providerUnavailable);  // the engine is not even asked
  EXPECT_TRUE(engine->calls().empty());
  forkAdmitted = true;
  attach();
  // Exactly at the limit: 65,536 bytes pass whole, and one byte more, 65,537, is refused below as
  // too large and isn't shortened.
  engine->fork = [] { return domain::PaseoForkContext{std::string(65'536, 'x'), 3}; };
  const auto exact = await(io, kiv_handlers::timelineFork(context, engine, request));
  EXPECT_EQ(exact.text->size(), 65'536u);
  EXPECT_EQ(exact.itemCount, 3);
  engine->fork = [] { return domain::PaseoForkContext{std::string(65'537, 'x'), 3}; };
  EXPECT_EQ(failureOf(), peer_protocol::TimelineForkFailure::resultTooLarge);
  // An invalid cursor is the one engine error told apart here: it becomes boundaryUnavailable. The
  // runtime_error below ends as providerUnavailable, the same answer a phone gets when the feature
  // isn't admitted.
  engine->fork = []() -> domain::PaseoForkContext { support::raise(domain::TranscriptSyncError::invalidCursor); };
  EXPECT_EQ(failureOf(), peer_protocol::TimelineForkFailure::boundaryUnavailable);
  engine->fork = []() -> domain::PaseoForkContext { throw std::runtime_error("no source"); };
  EXPECT_EQ(failureOf(), peer_protocol::TimelineForkFailure::providerUnavailable);
  EXPECT_EQ(engine->calls().back(), "readIrohForkContext:agent-1:epoch:7");
}

// --- messages --------------------------------------------------------------------------------

class Messages : public Timelines {
 protected:
  // Builds the request that belongs to a set of uploads: each reference carries the image's id and
  // the SHA-256 of its bytes, so request and uploads agree. With a fork context the message id is
  // "creation:1", without one "message-1", and that id is also the key for archived images.
  peer_protocol::MessageSendRPC message(std::vector<history_images::IrohUploadedImage> images,
                                        std::optional<Bytes> fork = std::nullopt, std::string text = "hi") {
    std::vector<peer_protocol::UploadedImageReference> references;
    for (const auto& image : images) references.push_back({image.id, crypto::sha256(image.data)});
    return peer_protocol::MessageSendRPC("agent-1", fork ? "creation:1" : "message-1", text, references, fork);
  }
  // Gives the receipt's text or the error's code as one string, so a test can compare either in a
  // line. A task that never finishes gives "hang" instead of a read of an empty value.
  std::string send(const peer_protocol::MessageSendRPC& rpc, std::vector<history_images::IrohUploadedImage> images) {
    auto outcome = start(io, kiv_handlers::sendMessage(context, engine, rpc, "phone", std::move(images)));
    if (!runUntil(io, [&] { return outcome->done; })) return "hang";
    return outcome->error ? codeOf(outcome->error) : text(*outcome->value);
  }
};

TEST_F(Messages, ASendAnswersTheBareReceiptAndArchivesWhatItSends) {
  // Three spaces count as no text, and with no images there is nothing to send, so this is an
  // error. The next case differs: a fork that isn't admitted gets an ordinary "rejected" receipt.
  EXPECT_EQ(send(message({}, std::nullopt, "   "), {}), "invalidEcosystem");  // blank, no images
  forkAdmitted = false;
  EXPECT_EQ(send(message({}, support::toBytes("context")), {}), "rejected");  // eight bytes, nothing asked
  EXPECT_TRUE(engine->calls().empty());
  forkAdmitted = true;
  attach();
  const auto images = std::vector{png("one"), png("two")};
  EXPECT_EQ(send(message(images, support::toBytes("context")), images), "accepted");
  // Two images and then the fork context, in that order: the images keep the order of the request,
  // and the context comes last.
  ASSERT_EQ(engine->sentAttachments.size(), 3u);
  EXPECT_EQ(std::get<domain::PreparedImageInline>(engine->sentAttachments[0]).attachmentID, "one");
  EXPECT_EQ(std::get<domain::PreparedImageInline>(engine->sentAttachments[1]).mimeType, "image/png");
  EXPECT_EQ(std::get<domain::PreparedImagePaseoForkContext>(engine->sentAttachments[2]).text, support::toBytes("context"));
  EXPECT_EQ(engine->sentText, "hi");
  // The engine gets the whole request in its encoded form, byte for byte, with the slash setting
  // of the message type. Another setting could give equal JSON but different bytes.
  EXPECT_EQ(text(engine->sentPayload), peer_protocol::encodeMessage(message(images, support::toBytes("context")),
                                                                    peer_protocol::MessageSendRPC::slashes));
  // Both images are filed under the request's message id, here "creation:1". The retry below
  // depends on this entry.
  EXPECT_EQ(await(io, archive->references("agent-1", "creation:1")).size(), 2u);
  // The same message again with other images: refused, not sent.
  const auto others = std::vector{png("three")};
  // The message id is the same but the upload is "three" where "one" and "two" are on file. An id
  // stands for one set of images, so the handler refuses and doesn't replace them.
  EXPECT_EQ(send(message(others, support::toBytes("context")), others), "conflictingInput");
  // This request has no fork context and so uses "message-1", an id not used so far, and avoids
  // the conflict above. Whatever state the engine returns becomes the reply's text, so a stale
  // receipt isn't an error.
  engine->receipt = domain::ReceiptState::stale;
  EXPECT_EQ(send(message({}), {}), "stale");
}

TEST_F(Messages, AFullArchiveMakesRoomAndTheMessageStillGoesOut) {
  // An archive that holds one message: the older one is evicted for the new.
  archive = std::make_shared<history_images::IrohImageArchive>(dir.path() / "Small", history_images::ArchiveLimits{0});
  // The fixture's constructor put its own archive into the context, so the smaller one has to be
  // set here too, or the handler would go on using the first.
  context->imageArchive = archive;
  attach();
  const auto first = std::vector{png("one")};
  EXPECT_EQ(send(message(first), first), "accepted");
  // Built by hand because message() always gives "message-1" when there is no fork context, and a
  // second message with another id is needed to push the first one out.
  auto second = peer_protocol::MessageSendRPC("agent-1", "message-2", "again", {{"two", crypto::sha256(png("two").data)}},
                                              std::nullopt);
  EXPECT_EQ(send(second, {png("two")}), "accepted");
  // The older message loses its images and the newer one keeps its own. Even with a limit of 0 the
  // message that is being sent stays archived.
  EXPECT_TRUE(await(io, archive->references("agent-1", "message-1")).empty());
  EXPECT_EQ(await(io, archive->references("agent-1", "message-2")).size(), 1u);
}

TEST_F(Messages, UploadsFollowTheEngine) {
  attach();
  EXPECT_TRUE(await(io, kiv_handlers::imageUploadAllowed(engine, "agent-1")));
  engine->uploadsAllowed = false;
  EXPECT_FALSE(await(io, kiv_handlers::imageUploadAllowed(engine, "agent-1")));
}

// --- approvals, questions, interrupts ----------------------------------------------------------

Bytes sourceBytes() { return support::toBytes(support::encodeJsonText(domain::AttentionSourceReference{})); }

TEST_F(Handlers, DecisionsAnswerBareStatesAndRecoveryABoolean) {
  // A malformed source fails before the engine is asked.
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::respondToQuestion(
                                      context, engine, peer_protocol::QuestionResponseRPC(support::toBytes("nope"),
                                                                                  support::Uuid::random(), {}),
                                      "phone"))),
            "decode");
  attach();
  const auto approve = await(io, kiv_handlers::respondToApproval(
                                     context, engine, peer_protocol::ApprovalResponseRPC(sourceBytes(), "allow", std::nullopt)));
  EXPECT_EQ(text(approve), "accepted");
  // One call only: the malformed question before it left no trace in the engine.
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"respondToIrohApproval:allow"}));
  // The approval carries no attempt id. The record is still written, with the word "missing" in
  // that field, unlike the history pages above, which log nothing without an id.
  EXPECT_EQ(RecordingLogSink::field(sink->first("decisionReceipt"), "attempt"), "missing");
  engine->fenced = false;
  const auto operation = support::Uuid::random();
  // The reply is the bare word false, with no object around it, taken from the engine's fenced
  // flag.
  EXPECT_EQ(text(await(io, kiv_handlers::recoverQuestion(
                               context, engine, peer_protocol::QuestionRecoveryRPC(sourceBytes(), operation), "phone"))),
            "false");
  engine->receipt = domain::ReceiptState::rejected;
  EXPECT_EQ(text(await(io, kiv_handlers::interrupt(context, engine, peer_protocol::TurnInterruptRPC("agent-1", "turn-1", operation),
                                                   "phone"))),
            "rejected");
  // An interrupt has no separate attempt id; its operation id is logged in that field, so the stop
  // can be followed through the log.
  EXPECT_EQ(RecordingLogSink::field(sink->first("stopReceipt"), "attempt"), operation.text());
  EXPECT_EQ(sink->messages(), (std::vector<std::string>{"decisionReceipt", "answerRecoveryDecided", "stopReceipt"}));
}

// --- creation, composer, projects --------------------------------------------------------------

TEST_F(Handlers, CreationReadsAndMethods) {
  using peer_protocol::CreationSelectorKind;
  using peer_protocol::SessionCreationMethod;
  attach();
  await(io, kiv_handlers::creationSelector(engine, peer_protocol::CreationSelectorRequest(CreationSelectorKind::providers,
                                                                                           "/p", "codex")));
  EXPECT_EQ(engine->calls().back(), "readIrohCreationOptions:/p:-");  // the provider is not looked at
  // For models the provider is required, so a missing one is refused, while the providers request
  // above ignores the one it is given.
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::creationSelector(engine, peer_protocol::CreationSelectorRequest(
                                                                              CreationSelectorKind::models, "/p",
                                                                              std::nullopt)))),
            "invalidEcosystem");
  EXPECT_EQ(text(await(io, kiv_handlers::creationSelector(engine, peer_protocol::CreationSelectorRequest(CreationSelectorKind::git, "/p", std::nullopt)))),
            support::encodeJsonText(engine->git));
  // Watch goes through creationWatch, which needs a sender for its frames. Sent to the handler
  // that gives a single reply, it is refused.
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::sessionCreation(
                                      context, engine, peer_protocol::SessionCreationRPC(SessionCreationMethod::watch, "op", {}, {}),
                                      "phone"))),
            "invalidEcosystem");
  // Creating needs a selection, and the empty bytes here have none to decode. The confirm request
  // below passes an encoded default selection and gets through to the engine.
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::sessionCreation(
                                      context, engine, peer_protocol::SessionCreationRPC(SessionCreationMethod::create, "op", {}, {}),
                                      "phone"))),
            "invalidEcosystem");
  const Bytes selection = support::toBytes(support::encodeJsonText(domain::ThreadSelection{}));
  engine->confirmed = false;
  EXPECT_EQ(text(await(io, kiv_handlers::sessionCreation(
                               context, engine,
                               peer_protocol::SessionCreationRPC(SessionCreationMethod::confirm, "op", selection, "agent-9"),
                               "phone"))),
            "false");
  domain::ThreadCreationStatus accepted;
  accepted.phase = domain::ThreadCreationStatus::Phase::accepted;
  domain::ThreadCreationStatus done = accepted;
  done.phase = domain::ThreadCreationStatus::Phase::completed;
  // Both states stay available to the watch: the status read below doesn't use them up, so the
  // watch still sends two frames.
  engine->statuses = {accepted, done};
  await(io, kiv_handlers::sessionCreation(
                context, engine, peer_protocol::SessionCreationRPC(SessionCreationMethod::status, "op", {}, {}), "phone"));
  EXPECT_TRUE(sink->messages("iroh.creation").empty());  // a status read logs nothing
  await(io, kiv_handlers::creationWatch(
                context, engine, peer_protocol::SessionCreationRPC(SessionCreationMethod::watch, "op", {}, {}), "phone", sender()));
  EXPECT_EQ(frames.size(), 2u);
  // Creation frames are read without unframing: the watch sends bare JSON, unlike the home and
  // project watches above.
  EXPECT_EQ(support::parseJson(text(frames[1]))["phase"], "completed");
  EXPECT_EQ(sink->messages("iroh.creation"), (std::vector<std::string>{"creationProgressSent", "creationProgressSent"}));
  EXPECT_EQ(RecordingLogSink::field(sink->records()[1], "phase"), "completed");
}

TEST_F(Handlers, ComposerOptionsPassOrDecodeByOption) {
  using peer_protocol::ComposerOption;
  attach();
  const Bytes malformed = support::toBytes("{not json");
  EXPECT_EQ(text(await(io, kiv_handlers::composerOptions(
                               context, engine, peer_protocol::ComposerOptionsRPC(ComposerOption::approvalMode, malformed, true),
                               "phone"))),
            R"({"ok":true})");
  EXPECT_EQ(engine->calls().back(), "irohApprovalMode:write:phone:{not json");  // the engine decides
  // The same malformed bytes have a different fate here: the approval mode passes them on unread,
  // while the model option is decoded before the engine is asked and so fails.
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::composerOptions(
                                      context, engine, peer_protocol::ComposerOptionsRPC(ComposerOption::model, malformed, false),
                                      "phone"))),
            "decode");
  domain::PaseoPlanExit::Request exit;
  exit.attempt = support::Uuid::random();
  const Bytes payload = support::toBytes(support::encodeJsonText(exit));
  // The last argument chooses write or read. Leaving a plan is an action, so it is refused as a
  // read even though its payload is well formed; the same payload with true is accepted below.
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::composerOptions(
                                      context, engine, peer_protocol::ComposerOptionsRPC(ComposerOption::planExit, payload, false),
                                      "phone"))),
            "invalidEcosystem");
  const auto response = support::parseJson(text(await(
      io, kiv_handlers::composerOptions(context, engine, peer_protocol::ComposerOptionsRPC(ComposerOption::planExit, payload, true),
                                        "phone"))));
  EXPECT_EQ(response["attempt"], exit.attempt.text());
  EXPECT_EQ(response["outcome"], "confirmed");
  EXPECT_EQ(engine->calls().back(), "exitIrohPlan:phone");  // the engine checks the phone's grant
  EXPECT_EQ(RecordingLogSink::field(sink->first("planExitReceipt"), "outcome"), "confirmed");
}

TEST_F(Handlers, ProjectRequestsAnswerFailedReceiptsAndFollowTheApproval) {
  attach();
  approvals->save("phone", support::asBytes("claim-1"));
  std::vector<bool> checks;
  // Asks for authorization twice inside one request. The function has to look in the approvals
  // each time: a result worked out once, when the request came in, would give true twice and hide
  // the revocation.
  engine->project = [&](const KivAuthorized& authorized) -> std::string {
    checks.push_back(authorized());
    approvals->remove("phone");  // revoked while the engine works
    checks.push_back(authorized());
    support::raise(domain::ProjectCreation::Failure::unavailable);
  };
  const auto id = support::Uuid::random();
  // With true as the second argument the request is a validation, which is what the name of the
  // log record below reflects. The engine's failure comes back as a receipt and doesn't end the
  // request with an error.
  const auto receipt = text(await(io, kiv_handlers::createProject(
                                          context, engine, peer_protocol::ProjectCreationRequest("demo", true, std::nullopt, id),
                                          "phone", "claim-1")));
  EXPECT_EQ(checks, (std::vector<bool>{true, false}));
  EXPECT_EQ(support::parseJson(receipt), support::parseJson(R"({"failed":{"_0":"unavailable"}})"));
  EXPECT_EQ(RecordingLogSink::field(sink->first("validateProjectCompleted"), "outcome"), "unavailable");
  engine->project = [](const KivAuthorized&) -> std::string { throw std::runtime_error("disk"); };
  // A failure that isn't one of the project's own becomes outcomeUnknown, not unavailable.
  EXPECT_EQ(support::parseJson(text(await(io, kiv_handlers::createProject(
                                                  context, engine, peer_protocol::ProjectCreationRequest("demo", false, "/x", id),
                                                  "phone", "claim-1")))),
            support::parseJson(R"({"failed":{"_0":"outcomeUnknown"}})"));
  engine->project = {};
  // The approval removed in the first request is still gone here. The handler hands the check to
  // the engine and doesn't refuse by itself, so an engine that creates projects has to call the
  // function it is given before it acts.
  EXPECT_EQ(support::parseJson(text(await(io, kiv_handlers::createProject(
                                                  context, engine, peer_protocol::ProjectCreationRequest("demo", false, "/x", id),
                                                  "phone", "claim-1")))),
            support::parseJson(R"({"created":{"directory":"/home/u/Projects/demo"}})"));
}

// --- push control and the service tier --------------------------------------------------------

TEST_F(Handlers, PushControlAndTheServiceTierCheckTheGrantWhileTheEngineActs) {
  const Bytes metadata = support::toBytes(R"({"v":1,"kind":"pushControl","action":"metadata"})");
  EXPECT_EQ(codeOf(awaitError(io, kiv_handlers::pushControl(context, engine, support::toBytes("[]"), "phone", "claim-1"))),
            "decode");
  EXPECT_TRUE(engine->calls().empty()) << "refused before the engine is asked";
  attach();
  approvals->save("phone", support::asBytes("claim-1"));
  engine->pushReply.outcome = pairing::PushControlWire::Outcome::metadata;
  const auto reply = support::parseJson(text(await(io, kiv_handlers::pushControl(context, engine, metadata, "phone", "claim-1"))));
  EXPECT_EQ(reply["outcome"], "metadata");
  // The entry still exists but holds other bytes than "claim-1". The grant therefore depends on
  // the stored value matching the claim, not on the phone merely having an entry.
  approvals->save("phone", support::asBytes("revoked"));
  const auto refused = support::parseJson(text(await(io, kiv_handlers::pushControl(context, engine, metadata, "phone", "claim-1"))));
  EXPECT_EQ(refused["outcome"], "unavailable");
  // The engine was asked both times and noted what the check gave. Its prepared reply still says
  // metadata on the second call, so the "unavailable" comes from the failed check.
  EXPECT_EQ(engine->pushAuthorizations, (std::vector<bool>{true, false}));
  EXPECT_EQ(sink->messages("iroh.push"), (std::vector<std::string>{"pushControlHandled", "pushControlHandled"}));
  EXPECT_EQ(RecordingLogSink::field(sink->records()[1], "outcome"), "unavailable");

  // The service tier is held to the same grant (it was given a check that always held).
  const Bytes tier = support::toBytes(support::encodeJsonText(domain::PaseoServiceTierWire::Request{}));
  engine->tierResponse.outcome = domain::PaseoServiceTierWire::Outcome::snapshot;
  // Puts the matching claim back, since the part before left another value in its place. Removing
  // the entry altogether, as done further down, fails the check just as a changed value does.
  approvals->save("phone", support::asBytes("claim-1"));
  EXPECT_EQ(support::parseJson(text(await(io, kiv_handlers::serviceTier(context, engine, tier, "phone", "claim-1"))))["outcome"],
            "snapshot");
  approvals->remove("phone");
  EXPECT_EQ(support::parseJson(text(await(io, kiv_handlers::serviceTier(context, engine, tier, "phone", "claim-1"))))["outcome"],
            "unavailable");
  EXPECT_EQ(engine->tierAuthorizations, (std::vector<bool>{true, false}));
  EXPECT_TRUE(sink->messages("iroh.push").size() == 2u);  // the tier logs nothing
}

// --- reads -----------------------------------------------------------------------------------

TEST_F(Timelines, ReadsPassTheirParametersAndLogTheirQuery) {
  attach();
  engine->gitChunks = {};
  const auto attempt = support::Uuid::random();
  await(io, kiv_handlers::gitDiff(context, engine, peer_protocol::GitDiffReadRPC("agent-1", std::nullopt, attempt), "phone",
                                  sender()));
  // The engine has no chunks to give, so nothing is sent, yet both log records are written. The
  // record "responseQueued" therefore doesn't prove that a frame went out.
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(sink->messages("iroh.gitDiff"), (std::vector<std::string>{"requestReceived", "responseQueued"}));
  EXPECT_EQ(RecordingLogSink::field(sink->first("requestReceived"), "query"), "summary");
  await(io, kiv_handlers::workspaceFiles(context, engine, peer_protocol::WorkspaceFilesReadRPC(attempt, "agent-1", "src/a", true),
                                         "phone"));
  await(io, kiv_handlers::workspaceFiles(
                context, engine, peer_protocol::WorkspaceFilesReadRPC(attempt, "agent-1", std::nullopt, true), "phone"));
  const auto calls = engine->calls();
  // Both requests set the last argument to true, but with a path the engine is told "plain". The
  // expanded form is asked for only when there is no path, as the last call shows.
  EXPECT_EQ(calls[calls.size() - 2], "readIrohWorkspaceFiles:agent-1:src/a:plain:phone");
  EXPECT_EQ(calls.back(), "readIrohWorkspaceFiles:agent-1:-:expanded:phone");
  domain::HostSkillEntry skill;
  skill.name = "s";
  skill.scope = domain::SkillScope::user;
  engine->skillEntries = {skill};
  const auto reply = await(io, kiv_handlers::skills(context, engine, peer_protocol::SkillCatalogRequest(std::nullopt, attempt)));
  ASSERT_EQ(reply.items.size(), 1u);
  // The entry has only a name and a scope. The missing summary becomes an empty string, and the
  // user scope gives isProject as false.
  EXPECT_EQ(reply.items[0].summary, "");
  EXPECT_FALSE(reply.items[0].isProject);
  // Without a turn archive a turn diff asks nothing.
  const auto before = engine->calls().size();
  EXPECT_EQ(await(io, kiv_handlers::turnDiff(context, engine, peer_protocol::TurnDiffReadRPC("agent-1", {"t"}, attempt))),
            std::nullopt);
  EXPECT_EQ(engine->calls().size(), before);
}

// --- reports ---------------------------------------------------------------------------------

TEST_F(Handlers, AttemptReportsAreFiledByStage) {
  // Pairs each stage with the log category it must be filed under. Two stages share iroh.message,
  // and linkCheck goes to iroh.host.
  struct Case {
    std::string stage;
    std::string category;
  } cases[] = {{"attachment", "iroh.message"}, {"timelineHistory", "iroh.timeline"}, {"projects", "iroh.projects"},
               {"approval", "iroh.approval"},  {"question", "iroh.question"},        {"interrupt", "iroh.interrupt"},
               {"historyImage", "iroh.message"}, {"linkCheck", "iroh.host"}};
  for (const auto& c : cases) {
    HostAttemptDiagnostic diagnostic;
    diagnostic.attemptID = support::Uuid::random();
    diagnostic.event = c.stage + "Failed";
    diagnostic.stage = c.stage;
    diagnostic.elapsedMilliseconds = 12;
    diagnostic.code = "localFailure";
    // The dial fields hold a "code" that clashes with the diagnostic's own "localFailure", so the
    // checks below can tell which of the two was written.
    diagnostic.dialFields = {{"code", "fromDial"}, {"path", "relay"}};
    kiv_handlers::attemptReport(*context, diagnostic);
    const auto record = sink->records().back();
    EXPECT_EQ(record.category, c.category) << c.stage;
    EXPECT_EQ(record.message, c.stage + "Failed");
    EXPECT_EQ(RecordingLogSink::field(record, "listener"), "LISTENER");
    EXPECT_EQ(RecordingLogSink::field(record, "ms"), "12");
    // For historyImage the dial fields are written and their code wins. For the other stages they
    // are left out: the code stays "localFailure", and the path is empty because the field isn't
    // there.
    EXPECT_EQ(RecordingLogSink::field(record, "code"), c.stage == "historyImage" ? "fromDial" : "localFailure");
    EXPECT_EQ(RecordingLogSink::field(record, "path"), c.stage == "historyImage" ? "relay" : "");
    // No start offset was set in the diagnostic, and the record has none either, rather than a
    // zero that could be taken for a real time.
    EXPECT_EQ(RecordingLogSink::field(record, "startOffset"), "");
  }
  // The four numbers all differ, so a value written under the wrong field name would show: the 4
  // given last has to appear as nativeHandshakeUTCms.
  kiv_handlers::reportWrite(*context, peer_bindings::IrohResponseWrite{"A1", 1, 2, "submitted", 3, 4});
  const auto write = sink->records().back();
  EXPECT_EQ(write.category, "iroh.rpc");
  EXPECT_EQ(RecordingLogSink::field(write, "nativeHandshakeUTCms"), "4");
  EXPECT_EQ(RecordingLogSink::field(write, "outcome"), "submitted");
}

}  // namespace kiv_request_handlers_test
}  // namespace varn::peer_listener
