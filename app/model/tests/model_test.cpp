// The application model headless: a fake engine, fake bridges and a manual
// clock on a hand-driven io_context.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>

#include "app/model/tests/model_fakes.h"
#include "support/scope_exit.h"
#include "identity/recovery_phrase.h"
#include "support/tests/async_test_support.h"

namespace model_test {

using namespace varn;
using namespace varn::app;
using namespace varn::app::model_fakes;
using connector::EngineEvent;
namespace ev = connector::engine_event;

support::Uuid conn(int n) { return *support::Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n)); }

std::size_t count(const std::vector<observability::LogRecord>& records) { return records.size(); }

AssembledBridge bridgeOf(std::shared_ptr<FakeBridge> bridge) {
  AssembledBridge built;
  built.bridge = std::move(bridge);
  return built;
}

TEST(AppModelEvents, NewSessionGetsItsInitialStateInOneOrderedBatchAndTheLoopEndsWithTheStream) {
  Fixture f;
  auto happy = std::make_shared<FakeBridge>(std::vector<std::string>{"a1"});
  f.bridges[Ecosystem::happy] = bridgeOf(happy);
  auto& model = f.make();
  f.await(model.start());
  ASSERT_EQ(model.loops().size(), 4u);

  f.engine->eventInput.yield(EngineEvent{ev::SessionEstablished{conn(1), "dev-1"}});
  f.run();
  ASSERT_EQ(f.engine->sent.size(), 1u);
  EXPECT_EQ(f.engine->sent[0].first, conn(1));
  const auto& payloads = f.engine->sent[0].second;
  ASSERT_GE(payloads.size(), 4u);
  EXPECT_NE(payloads.front().find("hostsSnapshot"), std::string::npos);
  EXPECT_EQ(kindOf(payloads[payloads.size() - 2]), "orgStateSnapshot");
  EXPECT_EQ(kindOf(payloads.back()), "provisioningNeeds");
  EXPECT_EQ(f.engine->suppressions, std::vector<double>{5});
  EXPECT_EQ(model.latestEstablishedConnID(), conn(1));

  // Another session's end leaves the latest; its own end clears it.
  f.engine->eventInput.yield(EngineEvent{ev::Disconnected{conn(2), connector::disconnect_reason::PeerClosed{}}});
  f.run();
  EXPECT_EQ(model.latestEstablishedConnID(), conn(1));
  f.engine->eventInput.yield(EngineEvent{ev::Disconnected{conn(1), connector::disconnect_reason::PeerClosed{}}});
  f.run();
  EXPECT_FALSE(model.latestEstablishedConnID());

  f.engine->eventInput.finish();
  f.run();
  EXPECT_TRUE(model.loops()[0].isDone());
  EXPECT_FALSE(model.loops()[2].isDone());  // the poll loop goes on
}

TEST(AppModelEvents, IncompleteDirectoryReadHoldsBackTheCompleteMarker) {
  Fixture f;
  f.bridges[Ecosystem::happy] = bridgeOf(std::make_shared<FakeBridge>(std::vector<std::string>{"a"}, false));
  f.bridges[Ecosystem::paseo] = bridgeOf(std::make_shared<FakeBridge>(std::vector<std::string>{"b"}, true));
  auto& model = f.make();
  const auto payloads = f.await(model.initialStatePayloads(true));
  for (const auto& payload : payloads) EXPECT_EQ(support::toString(payload).find("hostDirectoryComplete"), std::string::npos);
  EXPECT_EQ(payloads.size(), 4u);  // the directory, two agent lists, the organisation state
}

// The poll refreshes every 5 s: the log gets one line per ecosystem when its
// outcome changes, not the same four lines for ever.
TEST(AppModelEcosystems, AProbeOutcomeIsLoggedOncePerChangeOneLineEach) {
  Fixture f;
  auto& model = f.make();
  const auto probes = [&] {
    std::vector<std::string> messages;
    for (const auto& record : f.sink->records) {
      if (record.event == "ecosystemProbe") messages.push_back(record.message);
    }
    return messages;
  };
  f.discovery->statuses = {installed(Ecosystem::paseo),
                           EcosystemStatus{Ecosystem::herdr, connector::DiscoveryState::notInstalled(), std::nullopt}};
  for (int i = 0; i < 3; ++i) f.await(model.refreshEcosystems());
  EXPECT_EQ(probes(), (std::vector<std::string>{"paseo healthy ok", "herdr unknown not-installed"}));

  f.discovery->statuses[0].healthy = false;
  f.await(model.refreshEcosystems());
  f.await(model.refreshEcosystems());
  f.discovery->statuses[0].healthy = true;
  f.await(model.refreshEcosystems());
  EXPECT_EQ(probes(), (std::vector<std::string>{"paseo healthy ok", "herdr unknown not-installed", "paseo unhealthy ok",
                                                "paseo healthy ok"}));
  for (const auto& record : f.sink->records) {
    if (record.event == "ecosystemProbe") {
      EXPECT_EQ(record.category, "ecosystem.probe");
    }
  }
}

// The keyring may keep a caller until its user answers a prompt: the model
// reads and writes its stores only where the composition root says (the
// keychain's own thread), never on its own thread (the window's), and still
// sees what they hold. Here every store fails when called on the window's
// thread, over the start (the engine's start reads the keyring too), polls
// with an opencode server that wants a password, a phone's pairing of its
// Happy account, a revocation, an identity reset and the removal of this
// computer (its deregistration signs with the connector's key). While a call
// waits there the model says so (the window's placeholder shows it), on its
// own thread.
TEST(AppModelStores, AreCalledOnlyOnTheirOwnThread) {
  boost::asio::io_context keychain;
  auto guard = boost::asio::make_work_guard(keychain);
  std::thread keychainThread([&] { keychain.run(); });
  const std::thread::id secretsThread = keychainThread.get_id();
  const std::thread::id windowThread = std::this_thread::get_id();
  {
    Fixture f;
    auto happy = std::make_shared<ThreadNotingStore>();
    auto opencode = std::make_shared<ThreadNotingStore>();
    happy->inner.save("happy", support::asBytes("phrase"));
    opencode->inner.save("opencode", support::asBytes("pw"));
    for (CallingThreads* threads : {&happy->threads, &opencode->threads, &f.keyStore->threads, &f.removal->threads}) {
      threads->refusedOn = windowThread;
    }
    f.happyStore = happy;
    f.opencodeStore = opencode;
    f.keyStore->records = {device(1)};
    f.discovery->statuses = {installed(Ecosystem::opencode, "auth-required 401")};
    f.secretsExecutor = keychain.get_executor();
    std::vector<bool> waits;
    std::set<std::thread::id> waitsNotedOn;
    f.secretsWait = [&](bool waiting) {
      waits.push_back(waiting);
      waitsNotedOn.insert(std::this_thread::get_id());
    };
    auto& model = f.make();
    // Waits for hops to the other thread too (bounded: only a hang fails).
    const auto runUntil = [&](const std::function<bool()>& done) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!done() && std::chrono::steady_clock::now() < deadline) f.ioc.run_for(std::chrono::milliseconds(5));
      return done();
    };
    auto started = support::spawn(f.ioc.get_executor(), model.start());
    ASSERT_TRUE(runUntil([&] { return started.isDone(); }));
    EXPECT_TRUE(f.activities->held.contains(ProcessActivity::relayService));  // the key store's device counted
    EXPECT_EQ(f.engine->starts, 1);
    EXPECT_EQ(f.engine->startedOn, secretsThread);
    ASSERT_FALSE(waits.empty());
    EXPECT_TRUE(waits.front());
    EXPECT_FALSE(waits.back());  // none left once the start is done
    for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_NE(waits[i], waits[i - 1]) << i;
    EXPECT_EQ(waitsNotedOn, std::set<std::thread::id>{windowThread});
    EXPECT_TRUE(model.openCodeCredentialSeeded());
    // Two poll rounds, each reading the stores and making the host
    // directory's notes (the opencode one from what the stores said).
    for (int round = 0; round < 2; ++round) {
      f.clock->advance(std::chrono::seconds(5));
      ASSERT_TRUE(runUntil([&] { return f.clock->pendingSleepers() > 0; }));  // the round ended: the loop sleeps
    }
    const std::string phrase = identity::RecoveryPhrase::format(support::Bytes(32, 7));
    auto paired = support::spawn(f.ioc.get_executor(),
                                 model.routeProvisioning("happy", "transfer", support::Bytes(phrase.begin(), phrase.end())));
    ASSERT_TRUE(runUntil([&] { return paired.isDone(); }));
    auto reset = support::spawn(f.ioc.get_executor(), model.resetConnectorIdentity());
    ASSERT_TRUE(runUntil([&] { return reset.isDone(); }));
    EXPECT_EQ(f.keyStore->resets, 1);
    auto wipe = support::spawn(f.ioc.get_executor(), model.revoke(device(1)));
    ASSERT_TRUE(runUntil([&] { return wipe.isDone(); }));
    ASSERT_FALSE(f.engine->broadcasts.empty());
    EXPECT_EQ(kindOf(f.engine->broadcasts.back()[0]), "credentialWipe");  // the stored phrase was seen
    auto removed = support::spawn(f.ioc.get_executor(), model.removeThisMacFromVarnTolm());
    ASSERT_TRUE(runUntil([&] { return removed.isDone(); }));
    EXPECT_EQ(f.removal->deregistrations, 1);
    EXPECT_EQ(f.removal->deletions, 1);
    EXPECT_EQ(f.terminations, 1);  // removed: nothing failed on the way
    EXPECT_FALSE(model.assemblyNote() && model.assemblyNote()->find("failed") != std::string::npos)
        << *model.assemblyNote();
    for (const CallingThreads* threads : {&happy->threads, &opencode->threads, &f.keyStore->threads, &f.removal->threads}) {
      EXPECT_EQ(threads->seen(), std::set<std::thread::id>{secretsThread});
    }
    auto stopped = support::spawn(f.ioc.get_executor(), model.stop());
    ASSERT_TRUE(runUntil([&] { return stopped.isDone(); }));
  }
  guard.reset();
  keychainThread.join();
}

TEST(AppModelStartup, ControlSocketFailureIsNotedAndTheLoopsStillRun) {
  Fixture f;
  f.control->failStart = true;
  auto& model = f.make();
  f.await(model.start());
  ASSERT_TRUE(model.assemblyNote());
  EXPECT_EQ(*model.assemblyNote(), "companion.assembly.control_socket_failed|address in use");
  EXPECT_EQ(model.loops().size(), 4u);
  EXPECT_EQ(f.engine->starts, 1);
  EXPECT_TRUE(f.resync->started);
}

// The loops and the account-link poll hold the model while they run.
// Stopped, they end wherever they wait (also in the middle of a poll), a
// start still under way launches none, and the model goes with its last
// owner.
TEST(AppModelStop, EndsTheLoopsSoTheModelGoesWithItsOwner) {
  enum class When { afterStart, duringPoll, duringAccountLink, duringStart };
  const struct {
    const char* name;
    When when;
  } cases[] = {
      {"after the start", When::afterStart},
      {"while a poll waits for the listener", When::duringPoll},
      {"while the account link waits for the phone", When::duringAccountLink},
      {"while the start waits for the listener", When::duringStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.listener = std::make_shared<FakeListener>();
    std::weak_ptr<ConnectorAppModel> weak = f.make().weak_from_this();
    ConnectorAppModel& model = *f.model;
    auto started = support::spawn(f.ioc.get_executor(), model.start());
    f.run();
    ASSERT_EQ(f.listener->loads.size(), 1u);  // the start waits for the devices
    if (c.when != When::duringStart) {
      f.listener->loads[0].yield(1);
      f.run();
      ASSERT_TRUE(started.isDone());
      ASSERT_EQ(model.loops().size(), 4u);
    }
    if (c.when == When::duringPoll) {
      f.advance(std::chrono::seconds(5));
      ASSERT_EQ(f.listener->loads.size(), 2u);  // the poll waits for the devices
    }
    if (c.when == When::duringAccountLink) {
      f.happyLinking->holdPolls = true;
      f.happyLinking->outcome = HappyLinkSession::Outcome{HappyLinkSession::Linked{support::Bytes(32, 9)}};
      ASSERT_TRUE(f.await(model.authEmitHappyDeepLink("r1")));
      ASSERT_EQ(f.happyLinking->pollGates.size(), 1u);
    }
    auto stopped = support::spawn(f.ioc.get_executor(), model.stop());
    f.run();
    ASSERT_TRUE(stopped.isDone());
    if (c.when == When::duringStart) {
      f.listener->loads[0].yield(1);
      f.run();
      ASSERT_TRUE(started.isDone());
      EXPECT_TRUE(model.loops().empty());
    }
    for (const auto& loop : model.loops()) EXPECT_TRUE(loop.isDone());
    for (auto& gate : f.happyLinking->pollGates) gate.yield(1);  // the phone answers too late
    const std::size_t loads = f.listener->loads.size();
    f.advance(std::chrono::seconds(30));
    EXPECT_EQ(f.listener->loads.size(), loads);  // no poll after the stop
    EXPECT_EQ(f.engine->starts, 1);
    EXPECT_FALSE(f.happyStore->load("happy"));  // the late answer stored nothing

    f.model.reset();
    f.run();
    EXPECT_TRUE(weak.expired());
  }
}

TEST(AppModelReleased, CallbacksAnswerTheirEmptyValuesOnceTheModelIsGone) {
  Fixture f;
  f.make();
  auto engine = f.engine;
  f.model.reset();
  const auto outcome = f.await(engine->provisioning("happy", "transfer", {}));
  EXPECT_EQ(outcome, (ProvisioningOutcome{"failed", "connector model released"}));
  EXPECT_FALSE(f.await(engine->decision("r1", "approved")));
  EXPECT_FALSE(f.await(engine->cloudCredential("r1", "secret")));
  f.await(engine->credential("r1", "secret", conn(1)));
  EXPECT_FALSE(f.await(f.control->provider()));
  // Host connection states are buffered again (the latest per ecosystem).
  auto signals = f.trampoline->makeSignals();
  signals.connection(Ecosystem::paseo, domain::ConnectionState::online);
  EXPECT_EQ(f.trampoline->pendingConnectionStates().size(), 1u);
}

TEST(AppModelTrampolines, StatesBeforeInstallationAreDeliveredOnceTheLatestWins) {
  Fixture f;
  auto signals = f.trampoline->makeSignals();
  signals.connection(Ecosystem::paseo, domain::ConnectionState::connecting);
  signals.connection(Ecosystem::paseo, domain::ConnectionState::online);
  signals.connection(Ecosystem::herdr, domain::ConnectionState::online);
  signals.connection(Ecosystem::herdr, domain::ConnectionState::offline);
  signals.paseoProjectCatalogChanged(nullptr, [] { return true; });  // lost
  f.make();
  auto notes = f.engine->connectionNotes;
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::pair<Ecosystem, domain::ConnectionState>>{
                       {Ecosystem::paseo, domain::ConnectionState::online},
                       {Ecosystem::herdr, domain::ConnectionState::offline}}));
  EXPECT_EQ(f.engine->catalogNotes, 0);
  signals.connection(Ecosystem::happy, domain::ConnectionState::degraded);  // never delivered
  signals.connection(Ecosystem::happy, domain::ConnectionState::online);
  EXPECT_EQ(f.engine->connectionNotes.size(), 3u);
}

TEST(AppModelNotes, RepeatedReportsOfOneCauseKeepOneNote) {
  Fixture f;
  auto& model = f.make();
  PaseoVersionSkewTrampoline skew;
  skew.install(f.model);
  skew.note("1.2", "1.1");
  skew.note("1.2", "1.1");
  f.run();
  model.notePaseoDaemonVersionSkew("1.3", "1.1");
  EXPECT_EQ(*model.assemblyNote(), "companion.assembly.paseo_version_skew|1.2|1.1;companion.assembly.paseo_version_skew|1.3|1.1");
}

TEST(AppModelBridging, SkipNotesOncePerCauseAndARejectedPasswordFailsTheOpencodeRow) {
  Fixture f;
  f.discovery->statuses = {installed(Ecosystem::opencode), installed(Ecosystem::herdr)};
  f.assembly->notes[Ecosystem::opencode] = "opencode rejected";
  f.assembly->notes[Ecosystem::herdr] = "herdr missing";
  auto& model = f.make();
  f.await(model.refreshEcosystems());
  f.await(model.applyEcoLifecycle());
  f.await(model.applyEcoLifecycle());
  f.await(model.setBridging(Ecosystem::herdr, false));
  f.await(model.setBridging(Ecosystem::herdr, true));
  EXPECT_EQ(*model.assemblyNote(), "herdr missing;opencode rejected");
  EXPECT_EQ(count(f.sink->withMessage("bridge assembly skipped")), 2u);
  EXPECT_EQ(model.flowStates().at(Ecosystem::opencode),
            EcoFlowState{EcoFlowState::Failed{"companion.flow.reason.credential_rejected"}});
}

TEST(AppModelBridging, LifecycleAttachesWantedBridgesAndDetachesUnwantedOnes) {
  Fixture f;
  f.discovery->statuses = {installed(Ecosystem::paseo), installed(Ecosystem::happy)};
  auto& model = f.make();
  f.await(model.refreshEcosystems());
  f.await(model.applyEcoLifecycle());
  // Happy waits for its secret; paseo attaches.
  EXPECT_TRUE(f.engine->registered.contains(Ecosystem::paseo));
  EXPECT_FALSE(f.engine->registered.contains(Ecosystem::happy));
  EXPECT_EQ(model.assembledBridges(), std::set<Ecosystem>{Ecosystem::paseo});

  f.await(model.setBridging(Ecosystem::paseo, false));
  EXPECT_FALSE(f.engine->registered.contains(Ecosystem::paseo));
  EXPECT_EQ(f.assembly->built[Ecosystem::paseo][0]->stops, 1);
  EXPECT_EQ(model.flowStates().at(Ecosystem::paseo), EcoFlowState{EcoFlowState::Disabled{}});
  f.advance(std::chrono::seconds(2));
  EXPECT_FALSE(model.flowStates().contains(Ecosystem::paseo));

  // On again: built now, registered at the next pass.
  f.await(model.setBridging(Ecosystem::paseo, true));
  EXPECT_EQ(model.pendingRestartBridges(), std::set<Ecosystem>{Ecosystem::paseo});
  EXPECT_FALSE(f.engine->registered.contains(Ecosystem::paseo));
  f.await(model.applyEcoLifecycle());
  EXPECT_TRUE(f.engine->registered.contains(Ecosystem::paseo));
  EXPECT_TRUE(model.pendingRestartBridges().empty());
}

TEST(AppModelReplayBridge, StoppedWrapperCutsOffStoreAndControlsButPassesCommands) {
  boost::asio::io_context ioc;
  auto bridge = std::make_shared<FakeBridge>();
  auto wrapper = std::make_shared<ResyncReplayBridge>(ioc.get_executor(), bridge);
  auto changes = std::make_shared<support::AsyncStream<domain::TolmChange>>(wrapper->changes());
  EXPECT_EQ(wrapper->replayContinuationCount(), 1u);
  wrapper->stop();
  EXPECT_FALSE(wrapper->timelineStore());
  EXPECT_FALSE(wrapper->paseoPlanModeTunnel());
  bool refused = false;
  bool commanded = false;
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
    try {
      co_await wrapper->handleInterrupt("a", "t");
    } catch (const support::Error&) {
      refused = true;
    }
    co_await wrapper->handle(domain::DomainCommand{});
    commanded = true;
  });
  ioc.poll();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(commanded);
  EXPECT_EQ(bridge->host->interrupts, 0);
  // The tunnel's stream ending ends the merged stream and its replay entry.
  bridge->host->inputs[0].finish();
  bool ended = false;
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
    auto next = co_await changes->next();
    ended = !next;
  });
  ioc.restart();
  ioc.poll();
  EXPECT_TRUE(ended);
  EXPECT_EQ(wrapper->replayContinuationCount(), 0u);
}

TEST(AppModelResync, PeriodicGoesToEverySessionWithoutHistoryRecoveriesToTheirSession) {
  Fixture f;
  auto paseo = std::make_shared<FakeBridge>();
  f.bridges[Ecosystem::paseo] = bridgeOf(paseo);
  auto& model = f.make();
  f.await(model.start());
  f.resync->recoveries = {connector::ResyncSignal::resyncRequest(conn(3))};
  f.resync->periodic = true;
  f.resync->input.yield(connector::ResyncSignal::periodic());
  f.run();
  ASSERT_EQ(f.engine->sent.size(), 1u);
  EXPECT_EQ(f.engine->sent[0].first, conn(3));
  EXPECT_EQ(f.resync->finished.size(), 1u);
  EXPECT_EQ(f.engine->broadcasts.size(), 1u);
  EXPECT_EQ(paseo->resyncs, 2);
  const auto prepared = f.sink->withMessage("resync snapshot prepared");
  ASSERT_EQ(prepared.size(), 2u);
  EXPECT_EQ(prepared[1].fields.at("includeHistory"), observability::public_("false"));
  EXPECT_EQ(prepared[0].corr, conn(3).text());
}

TEST(AppModelDevices, AnOlderListenerLoadFinishingLastDoesNotOverwriteANewerOne) {
  Fixture f;
  f.listener = std::make_shared<FakeListener>();
  auto& model = f.make();
  auto first = support::spawn(f.ioc.get_executor(), model.refreshIrohDevices());
  auto second = support::spawn(f.ioc.get_executor(), model.refreshIrohDevices());
  f.run();
  ASSERT_EQ(f.listener->loads.size(), 2u);
  f.listener->answers[0] = {device(1)};
  f.listener->answers[1] = {device(2)};
  f.listener->loads[1].yield(1);
  f.run();
  f.listener->loads[0].yield(1);
  f.run();
  ASSERT_EQ(model.devices().size(), 1u);
  EXPECT_EQ(model.devices()[0], device(2));
}

// A model whose waits for the stores last 10 s at most, started with
// each of them past (what it waited for still under way).
ConnectorAppModel& startedPastItsWaits(Fixture& f, ConnectorAppModel::Parts parts) {
  parts.secretsWaitLimit = std::chrono::seconds(10);
  f.model = ConnectorAppModel::make(std::move(parts));
  auto started = support::spawn(f.ioc.get_executor(), f.model->start());
  f.run();
  f.clock->advance(std::chrono::seconds(10));
  f.run();
  EXPECT_TRUE(started.isDone());
  return *f.model;
}

// The listener's store is the keyring's: the start and the polls wait for
// its listing 10 s at most, and a poll joins the listing under way instead
// of queueing another behind it. The late list is taken when it comes.
TEST(AppModelDevices, PollsJoinTheListenersListingUnderWayAndTakeItLate) {
  Fixture f;
  f.listener = std::make_shared<FakeListener>();
  ConnectorAppModel& model = startedPastItsWaits(f, f.parts());
  for (int round = 0; round < 3; ++round) {  // poll rounds, each past its wait
    f.clock->advance(std::chrono::seconds(5));
    f.run();
    f.clock->advance(std::chrono::seconds(10));
    f.run();
  }
  ASSERT_EQ(f.listener->loads.size(), 1u);
  f.listener->answers[0] = {device(3)};
  f.listener->loads[0].yield(1);
  f.run();
  ASSERT_EQ(model.devices().size(), 1u);
  EXPECT_EQ(model.devices()[0], device(3));
  f.clock->advance(std::chrono::seconds(15));  // the next round lists anew
  f.run();
  EXPECT_EQ(f.listener->loads.size(), 2u);
}

TEST(AppModelDevices, ARevocationInFlightIsNotStartedTwiceAndAFailureIsShown) {
  Fixture f;
  f.listener = std::make_shared<FakeListener>();
  f.listener->failRevocations = true;
  auto& model = f.make();
  auto a = support::spawn(f.ioc.get_executor(), model.revoke(device(1)));
  auto b = support::spawn(f.ioc.get_executor(), model.revoke(device(1)));
  f.run();
  EXPECT_EQ(f.listener->revocations, 1);
  EXPECT_EQ(model.revokingDeviceIDs().size(), 1u);
  f.listener->revokeGates[0].yield(1);
  f.run();
  EXPECT_TRUE(model.revokingDeviceIDs().empty());
  EXPECT_TRUE(model.deviceRevocationFailed());
  EXPECT_EQ(count(f.sink->withMessage("deviceRevocationFailed")), 1u);
}

TEST(AppModelDevices, ACancelledRevocationEndsCancelledAndShowsNoFailure) {
  Fixture f;
  f.listener = std::make_shared<FakeListener>();
  auto& model = f.make();
  auto revoking = support::spawn(f.ioc.get_executor(), model.revoke(device(1)));
  f.run();
  ASSERT_EQ(model.revokingDeviceIDs().size(), 1u);
  revoking.cancel();
  EXPECT_TRUE(support::testing::endedByCancellation(f.ioc, revoking));
  EXPECT_TRUE(model.revokingDeviceIDs().empty());
  EXPECT_FALSE(model.deviceRevocationFailed());
  EXPECT_EQ(count(f.sink->withMessage("deviceRevocationFailed")), 0u);
  // The row takes a new revocation, which goes through.
  auto again = support::spawn(f.ioc.get_executor(), model.revoke(device(1)));
  f.run();
  ASSERT_EQ(f.listener->revokeGates.size(), 2u);
  f.listener->revokeGates[1].yield(1);
  f.run();
  EXPECT_TRUE(again.isDone());
  EXPECT_EQ(f.listener->revokedIDs, std::vector<std::string>{device(1).deviceID()});
}

TEST(AppModelDevices, RelayRevocationWipesHappyCredentialsOnDevicesOnlyWhenASecretIsStored) {
  Fixture f;
  auto& model = f.make();
  f.await(model.revoke(device(1)));
  EXPECT_TRUE(f.engine->broadcasts.empty());
  EXPECT_EQ(f.engine->revoked.size(), 1u);
  f.happyStore->save("happy", support::asBytes("phrase"));
  f.await(model.revoke(device(2)));
  ASSERT_EQ(f.engine->broadcasts.size(), 1u);
  EXPECT_EQ(kindOf(f.engine->broadcasts[0][0]), "credentialWipe");
}

TEST(AppModelDevices, ARevocationTheRelayHasNotRecordedYetIsLoggedOnce) {
  Fixture f;
  f.engine->revocationComplete = false;
  auto& model = f.make();
  f.await(model.revoke(device(1)));
  EXPECT_EQ(f.engine->revoked, std::vector<std::string>{device(1).deviceID()});
  EXPECT_EQ(count(f.sink->withMessage("deviceRevocationIncomplete")), 1u);
  f.engine->revocationComplete = true;
  f.await(model.revoke(device(2)));
  EXPECT_EQ(count(f.sink->withMessage("deviceRevocationIncomplete")), 1u);
}

struct RemovalCase {
  const char* name;
  std::function<std::exception_ptr()> error;
  bool failDelete;
  bool removed;
  std::vector<std::string> messages;
};

TEST(AppModelRemoval, DeregistrationOutcomes) {
  const std::vector<RemovalCase> cases = {
      {"success", [] { return std::exception_ptr{}; }, false, true,
       {"relay deregister succeeded; local identity deleted"}},
      {"device gone",
       [] {
         return std::make_exception_ptr(RelayEnrollmentError(RelayEnrollmentErrorKind::deregisterRejected, "gone", 410,
                                                             "device_gone", "unknown connector"));
       },
       false, true,
       {"relay already dropped this Mac; deleting local identity", "local identity deleted after device_gone"}},
      {"other rejection",
       [] {
         return std::make_exception_ptr(
             RelayEnrollmentError(RelayEnrollmentErrorKind::deregisterRejected, "rejected", 403, "forbidden"));
       },
       false, false, {"relay deregister failed"}},
      {"manifest delete fails", [] { return std::exception_ptr{}; }, true, false,
       {"local machine manifest delete failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.removal->error = c.error();
    f.removal->failDelete = c.failDelete;
    int rejectingWhileDeregistering = 0;
    int stoppedBeforeDeleting = 0;
    f.removal->whileDeregistering = [&] { rejectingWhileDeregistering += f.engine->rejectingHellos && f.engine->stops == 0; };
    f.removal->whileDeleting = [&] { stoppedBeforeDeleting += f.engine->stops == 1; };
    auto& model = f.make();
    EXPECT_EQ(f.await(model.removeThisMacFromVarnTolm()), c.removed);
    std::vector<std::string> messages;
    for (const auto& r : f.sink->records) {
      if (r.category == "relay.enroll") messages.push_back(r.message);
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(f.terminations, c.removed ? 1 : 0);
    // The engine ends only once the relay has let this computer go; until
    // then it takes no new device, and afterwards again when the relay refused.
    const bool relayLetGo = c.removed || c.failDelete;
    EXPECT_EQ(f.engine->stops, relayLetGo ? 1 : 0);
    EXPECT_EQ(f.engine->rejectingHellos, relayLetGo);
    EXPECT_EQ(rejectingWhileDeregistering, 1);
    EXPECT_EQ(stoppedBeforeDeleting, relayLetGo ? 1 : 0);
    if (!c.removed) {
      // Only an engine that was stopped is worth a note; trying again tries again.
      EXPECT_EQ(model.assemblyNote().has_value(), c.failDelete);
      f.removal->error = nullptr;
      f.removal->failDelete = false;
      EXPECT_TRUE(f.await(model.removeThisMacFromVarnTolm()));
      EXPECT_EQ(f.removal->deregistrations, 2);
      EXPECT_EQ(f.removal->deletions, 1);
      EXPECT_EQ(f.terminations, 1);
    }
  }
  Fixture gone;
  gone.removal->error = std::make_exception_ptr(
      RelayEnrollmentError(RelayEnrollmentErrorKind::deregisterRejected, "gone", 410, "device_gone", "unknown"));
  auto& model = gone.make();
  gone.await(model.removeThisMacFromVarnTolm());
  const auto r2 = gone.sink->withMessage("relay already dropped this Mac; deleting local identity");
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(r2[0].fields.at("status"), observability::public_("410"));
  EXPECT_EQ(r2[0].fields.at("reason"), observability::public_("unknown"));
}

TEST(AppModelRemoval, ACancelledDeregistrationEndsCancelledAndLeavesTheComputerServing) {
  Fixture f;
  f.removal->error = support::cancellationError();
  auto& model = f.make();
  auto removing = support::spawn(f.ioc.get_executor(), model.removeThisMacFromVarnTolm());
  EXPECT_TRUE(support::testing::endedByCancellation(f.ioc, removing));
  for (const auto& r : f.sink->records) EXPECT_NE(r.category, "relay.enroll") << r.message;
  EXPECT_FALSE(f.engine->rejectingHellos);
  EXPECT_EQ(f.engine->stops, 0);
  EXPECT_EQ(f.terminations, 0);
  // Nothing is left in flight: a new removal runs.
  f.removal->error = nullptr;
  EXPECT_TRUE(f.await(model.removeThisMacFromVarnTolm()));
  EXPECT_EQ(f.removal->deregistrations, 2);
}

TEST(AppModelCredentials, StoreWriteFailuresFailTheRowAndNoteOnce) {
  Fixture f;
  f.opencodeStore = std::make_shared<RefusingStore>();
  f.happyStore = std::make_shared<RefusingStore>();
  auto& model = f.make();
  EXPECT_FALSE(f.await(model.routeAcceptedCredential("r1", Ecosystem::opencode, "pw")));
  EXPECT_FALSE(f.await(model.routeAcceptedCredential("r2", Ecosystem::opencode, "pw")));
  EXPECT_EQ(*model.assemblyNote(), "companion.assembly.opencode_write_failed");
  EXPECT_EQ(model.flowStates().at(Ecosystem::opencode),
            EcoFlowState{EcoFlowState::Failed{"companion.flow.reason.credential_write_failed"}});
  EXPECT_EQ(count(f.sink->withMessage("opencode credential write failed (keychain rejected)")), 2u);
  // A Happy secret of 32 bytes the store refuses, and one of 31 bytes.
  EXPECT_FALSE(f.await(model.routeAcceptedCredential("r3", Ecosystem::happy, std::string(32, 'k'))));
  f.happyStore = std::make_shared<identity::InMemoryCredentialStore>();
  EXPECT_FALSE(f.await(model.routeAcceptedCredential("r4", Ecosystem::happy, std::string(31, 'k'))));
  EXPECT_FALSE(f.happyStore->load("happy"));
  EXPECT_EQ(count(f.sink->withMessage("happy credential write failed (keychain rejected)")), 2u);
  for (const auto& r : f.sink->records) {
    for (const auto& [key, value] : r.fields) EXPECT_NE(value, observability::public_("pw"));
  }
}

TEST(AppModelCredentials, HappyWipeReportsAFailedDeleteAndKeepsTheBridge) {
  Fixture f;
  f.bridges[Ecosystem::happy] = bridgeOf(std::make_shared<FakeBridge>());
  f.happyStore = std::make_shared<RefusingStore>();
  auto& model = f.make();
  EXPECT_EQ(f.await(model.routeProvisioning("happy", "wipe", {})),
            (ProvisioningOutcome{"failed", "keychain delete rejected"}));
  EXPECT_TRUE(f.engine->registered.contains(Ecosystem::happy));
  f.happyStore = std::make_shared<identity::InMemoryCredentialStore>();
  EXPECT_EQ(f.await(model.routeProvisioning("happy", "wipe", {})), (ProvisioningOutcome{"ok", std::nullopt}));
  EXPECT_EQ(f.engine->unregistered, std::vector<Ecosystem>{Ecosystem::happy});
  EXPECT_EQ(f.await(model.routeProvisioning("opencode", "transfer", {})),
            (ProvisioningOutcome{"failed", "unsupported provisioning target"}));
}

TEST(AppModelCredentials, HappyTransferOutcomes) {
  Fixture f;
  auto& model = f.make();
  EXPECT_EQ(f.await(model.routeProvisioning("happy", "transfer", {})), (ProvisioningOutcome{"failed", "empty payload"}));
  EXPECT_EQ(f.await(model.routeProvisioning("happy", "transfer", support::Bytes{0xFF, 0xFE})),
            (ProvisioningOutcome{"failed", "empty payload"}));
  const std::string notAPhrase = "not a phrase";
  EXPECT_EQ(f.await(model.routeProvisioning("happy", "transfer", support::Bytes(notAPhrase.begin(), notAPhrase.end()))),
            (ProvisioningOutcome{"failed", "invalid phrase format"}));
  const std::string phrase = identity::RecoveryPhrase::format(support::Bytes(32, 7));
  EXPECT_EQ(f.await(model.routeProvisioning("happy", "transfer", support::Bytes(phrase.begin(), phrase.end()))),
            (ProvisioningOutcome{"ok", std::nullopt}));
  EXPECT_TRUE(f.happyStore->load("happy"));
}

// The opencode prompt pushed to the device of session 1; answers its id.
std::string pushOpencodePrompt(Fixture& f, ConnectorAppModel& model) {
  f.discovery->statuses = {installed(Ecosystem::opencode, "auth-required port 4099")};
  f.await(model.refreshEcosystems());
  f.engine->eventInput.yield(EngineEvent{ev::SessionEstablished{conn(1), "dev-1"}});
  f.run();
  for (const auto& [connID, payloads] : f.engine->sent) {
    for (const auto& payload : payloads) {
      if (kindOf(payload) == "authRequest") return support::parseJson(payload)["requestID"].get<std::string>();
    }
  }
  return "";
}

TEST(AppModelAuthorization, ACredentialCountsOnlyForAPromptThisHostRaisedForThatDevice) {
  Fixture f;
  auto& model = f.make();
  f.await(model.start());
  const std::string requestID = pushOpencodePrompt(f, model);
  ASSERT_FALSE(requestID.empty());
  EXPECT_EQ(model.flowStates().at(Ecosystem::opencode), EcoFlowState{EcoFlowState::WaitingPhone{true}});
  // A made-up id, and the right id from a session the prompt did not go to.
  f.engine->eventInput.yield(EngineEvent{ev::SessionEstablished{conn(2), "dev-2"}});
  f.run();
  f.await(model.handleAuthCredential("made-up", "planted", conn(1)));
  f.await(model.handleAuthCredential(requestID, "planted", conn(2)));
  EXPECT_FALSE(f.opencodeStore->load("opencode"));
  // The device it was pushed to.
  f.await(model.handleAuthCredential(requestID, "pw", conn(1)));
  ASSERT_TRUE(f.opencodeStore->load("opencode"));
  EXPECT_EQ(support::toString(*f.opencodeStore->load("opencode")), "pw");
  EXPECT_EQ(count(f.sink->withMessage("opencode credential saved")), 1u);
}

TEST(AppModelAuthorization, ACredentialForAPromptNoLongerOpenStoresNothing) {
  Fixture f;
  auto& model = f.make();
  f.await(model.start());
  const std::string requestID = pushOpencodePrompt(f, model);
  ASSERT_FALSE(requestID.empty());
  f.advance(std::chrono::seconds(301));  // the poll's sweep expires the prompt (and pushes a new one)
  const auto pending = f.await(model.authOrchestrator().pendingSnapshot());
  for (const auto& prompt : pending) EXPECT_NE(prompt.requestID, requestID);
  f.await(model.handleAuthCredential(requestID, "late", conn(1)));
  EXPECT_FALSE(f.opencodeStore->load("opencode"));
}

TEST(AppModelProvisioning, NeedsAreSentOnceWhileUnchangedAndAgainAfterASwitch) {
  Fixture f;
  f.discovery->statuses = {installed(Ecosystem::herdr)};
  auto& model = f.make();
  f.await(model.refreshEcosystems());
  f.await(model.broadcastProvisioningNeedsIfNeeded());
  f.await(model.broadcastProvisioningNeedsIfNeeded());
  ASSERT_EQ(f.engine->broadcasts.size(), 1u);
  EXPECT_EQ(f.engine->broadcasts[0][0], model.provisioningNeedsDocument());
  const auto doc = support::parseJson(f.engine->broadcasts[0][0]);
  EXPECT_EQ(doc["entries"][0]["status"], "needs-credential");
  EXPECT_EQ(doc["entries"][0]["grants"], (support::Json::array({"transfer", "approval"})));
  EXPECT_EQ(doc["entries"][1]["status"], "undiscovered");
  EXPECT_EQ(doc["entries"][2]["status"], "needs-credential");
  EXPECT_EQ(doc["entries"][2]["grants"], (support::Json::array({"auto"})));
  EXPECT_EQ(doc["entries"][3]["scopes"], (support::Json::array({"companion.pairing.scope.local_read"})));
  f.await(model.setBridging(Ecosystem::paseo, false));
  f.await(model.broadcastProvisioningNeedsIfNeeded());
  EXPECT_EQ(f.engine->broadcasts.size(), 2u);
}

// The package is written where the user chose, on the file executor (the
// main thread goes on meanwhile), whole or not at all.
TEST(AppModelDiagnostics, APackageIsWrittenOnTheFileExecutorToTheChosenFileWholeOrNotAtAll) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("app-model-diagnostics-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const support::ScopeExit removeFolder([&folder] { fs::remove_all(folder); });
  boost::asio::io_context files;
  Fixture f;
  f.fileExecutor = files.get_executor();
  auto& model = f.make();
  const auto entries = [&folder] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  };

  const fs::path chosen = folder / "varn-kiv-diagnostics.zip";
  std::ofstream(chosen) << "an older export";
  auto written = support::spawn(f.ioc.get_executor(), model.exportDiagnosticsPackage(chosen));
  f.run();
  EXPECT_FALSE(written.isDone());  // waits for the file executor, not on the main thread
  files.run();
  f.run();
  ASSERT_TRUE(written.isDone());
  std::ifstream in(chosen, std::ios::binary);
  std::string head(2, '\0');
  in.read(head.data(), 2);
  EXPECT_EQ(head, "PK");  // the package replaced the older file
  EXPECT_EQ(fs::status(chosen).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(), std::vector<std::string>{"varn-kiv-diagnostics.zip"});  // no scratch folder stays

  // A folder that is not there fails the export and makes nothing.
  auto failed = support::spawn(f.ioc.get_executor(), model.exportDiagnosticsPackage(folder / "gone" / "d.zip"));
  f.run();
  files.restart();
  files.run();
  f.run();
  ASSERT_TRUE(failed.isDone());
  bool threw = false;
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    try {
      co_await failed.value();
    } catch (const support::Error&) {
      threw = true;
    }
  });
  f.run();
  EXPECT_TRUE(threw);
  EXPECT_EQ(entries(), std::vector<std::string>{"varn-kiv-diagnostics.zip"});
}

// Stores that keep their callers (a keyring waiting for its user) hold the
// start for the wait's limit only: the start goes on without them, and what
// they answer later, the engine's start among it, is taken then.
// A held keychain thread answers, one hop at a time, every call made of it
// (and those the answers lead to).
void answerHeldCalls(boost::asio::io_context& held, Fixture& f) {
  for (int call = 0; call < 8; ++call) {
    held.restart();
    held.poll();
    f.run();
  }
}

// A model whose stores are called on `keyring` (an opencode password
// stored there), waited for 10 s a wait, and for the start until
// `startDeadline`.
ConnectorAppModel& modelOverAHeldKeyring(Fixture& f, boost::asio::io_context& keyring,
                                         std::optional<support::Instant> startDeadline) {
  f.secretsExecutor = keyring.get_executor();
  f.opencodeStore->save("opencode", support::asBytes("pw"));
  auto parts = f.parts();
  parts.secretsWaitLimit = std::chrono::seconds(10);
  parts.startDeadline = startDeadline;
  f.model = ConnectorAppModel::make(std::move(parts));
  return *f.model;
}

TEST(AppModelStart, StoresThatKeepTheirCallersHoldTheStartForTheLimitOnly) {
  Fixture f;
  boost::asio::io_context keyring;  // the keychain's thread, held
  ConnectorAppModel& model = modelOverAHeldKeyring(f, keyring, std::nullopt);
  auto started = support::spawn(f.ioc.get_executor(), model.start());
  for (int wait = 0; wait < 2 && !started.isDone(); ++wait) {  // the stores' reading, the engine's start
    f.run();
    f.clock->advance(std::chrono::seconds(10));
  }
  f.run();
  ASSERT_TRUE(started.isDone());
  EXPECT_EQ(f.engine->starts, 0);
  EXPECT_FALSE(model.openCodeCredentialSeeded());
  // The keyring answers at last: both are taken.
  answerHeldCalls(keyring, f);  // each store's read, the engine's start
  EXPECT_EQ(f.engine->starts, 1);
  EXPECT_TRUE(model.openCodeCredentialSeeded());
}

// The start has one deadline for all its waits on the stores: the reading,
// the engine's start and the listener's devices, one after the other, are
// waited for until it, however many there are. What the stores answer
// later is still taken.
TEST(AppModelStart, TheStartsWaitsForTheStoresShareOneDeadline) {
  Fixture f;
  boost::asio::io_context keyring;  // the keychain's thread, held
  ConnectorAppModel& model = modelOverAHeldKeyring(f, keyring, f.clock->monotonicNow() + std::chrono::seconds(10));
  auto started = support::spawn(f.ioc.get_executor(), model.start());
  f.run();
  f.clock->advance(std::chrono::seconds(4));
  f.run();
  EXPECT_FALSE(started.isDone());
  f.clock->advance(std::chrono::seconds(6));  // the deadline: 10 s from the start, not 10 s a wait
  f.run();
  ASSERT_TRUE(started.isDone());
  EXPECT_EQ(f.engine->starts, 0);
  EXPECT_FALSE(model.openCodeCredentialSeeded());
  answerHeldCalls(keyring, f);
  EXPECT_EQ(f.engine->starts, 1);
  EXPECT_TRUE(model.openCodeCredentialSeeded());
}

// The poll's readings wait in a lane of their own, behind the actions: an
// identity reset goes through while the poll's reading is held, and its
// own reading is what the model takes, also when the held one ends after
// it.
TEST(AppModelStart, AnActionsReadingGoesBeforeThePollsHeldOne) {
  Fixture f;
  boost::asio::io_context readings;  // the readings' lane, held
  auto parts = f.parts();
  parts.secretsReadingExecutor = readings.get_executor();
  ConnectorAppModel& model = startedPastItsWaits(f, std::move(parts));
  f.keyStore->records = {device(1)};
  f.await(model.resetConnectorIdentity());
  EXPECT_EQ(f.keyStore->resets, 1);
  EXPECT_TRUE(f.activities->held.contains(ProcessActivity::relayService));
  // The held reading, begun before the action's, ends after it: older than
  // the reading taken, it is not taken (the next poll reads again).
  f.keyStore->records.clear();
  answerHeldCalls(readings, f);
  model.syncRelayServiceActivity(true);
  EXPECT_TRUE(f.activities->held.contains(ProcessActivity::relayService));
}

TEST(AppModelActivities, KeepAwakeFollowsTheSettingAndRelayServiceTheDevices) {
  Fixture f;
  bool stored = false;
  f.keyStore->records = {device(1)};
  auto parts = f.parts();
  parts.storePreventIdleSystemSleep = [&](bool value) { stored = value; };
  f.model = ConnectorAppModel::make(std::move(parts));
  auto& model = *f.model;
  model.setPreventIdleSystemSleep(true);  // before start: stored only
  EXPECT_TRUE(stored);
  EXPECT_FALSE(f.activities->held.contains(ProcessActivity::keepAwake));
  f.await(model.start());
  EXPECT_TRUE(f.activities->held.contains(ProcessActivity::keepAwake));
  EXPECT_TRUE(f.activities->held.contains(ProcessActivity::relayService));
  model.setPreventIdleSystemSleep(false);
  EXPECT_FALSE(f.activities->held.contains(ProcessActivity::keepAwake));
  f.keyStore->records.clear();
  f.engine->eventInput.yield(EngineEvent{ev::DeviceRevoked{"dev-1"}});
  f.run();
  EXPECT_FALSE(f.activities->held.contains(ProcessActivity::relayService));
  EXPECT_EQ(count(f.sink->withMessage(
                "pairing window retired after device revocation (re-open pairing panel to issue a fresh code)")),
            1u);
}

// Without logind the keep-awake activity is not had: the model finds out
// before it stores the setting, which stays off (stored off: a start finds
// nothing to ask for), says why while the run lasts, and asks again on the
// next "on".
TEST(AppModelActivities, AKeepAwakeTheSystemRefusesStaysOffAndIsStoredOff) {
  Fixture f;
  std::vector<bool> stored;
  auto parts = f.parts();
  parts.preventIdleSystemSleep = true;  // stored on by an earlier version
  parts.storePreventIdleSystemSleep = [&](bool value) { stored.push_back(value); };
  f.model = ConnectorAppModel::make(std::move(parts));
  auto& model = *f.model;
  f.activities->refused.insert(ProcessActivity::keepAwake);
  f.await(model.start());
  EXPECT_FALSE(model.preventIdleSystemSleep());
  EXPECT_TRUE(model.keepAwakeUnavailable());
  EXPECT_EQ(stored, std::vector<bool>{false});
  model.setPreventIdleSystemSleep(true);
  EXPECT_FALSE(model.preventIdleSystemSleep());
  EXPECT_EQ(stored, (std::vector<bool>{false, false}));
  EXPECT_EQ(f.activities->begun[ProcessActivity::keepAwake], 2);
  f.activities->refused.clear();
  model.setPreventIdleSystemSleep(true);
  EXPECT_TRUE(model.preventIdleSystemSleep());
  EXPECT_FALSE(model.keepAwakeUnavailable());
  EXPECT_TRUE(f.activities->held.contains(ProcessActivity::keepAwake));
  EXPECT_EQ(stored, (std::vector<bool>{false, false, true}));
  model.setPreventIdleSystemSleep(true);  // held: nothing begun again
  EXPECT_EQ(f.activities->begun[ProcessActivity::keepAwake], 3);
  model.setPreventIdleSystemSleep(false);
  EXPECT_FALSE(f.activities->held.contains(ProcessActivity::keepAwake));
}

TEST(AppModelShellState, ReportsLabelsWithoutReasons) {
  Fixture f;
  auto& model = f.make();
  f.engine->eventInput.yield(EngineEvent{ev::ProvisioningUpdated{"happy", "failed"}});
  f.await(model.start());
  f.run();
  const auto state = f.await(f.control->provider());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->relay, "wss://relay.example");
  EXPECT_FALSE(state->enrolled);
  EXPECT_EQ(state->provisioningStates, (std::map<std::string, std::string>{{"happy", "failed"}}));
}

TEST(AppModelHappyLink, ADeepLinkStartsThePollAndTheLinkedSecretIsStored) {
  Fixture f;
  f.happyLinking->outcome = HappyLinkSession::Outcome{HappyLinkSession::Linked{support::Bytes(32, 9)}};
  auto& model = f.make();
  const auto link = f.await(model.authEmitHappyDeepLink("r1"));
  EXPECT_EQ(link, "happy:///account?key");
  f.run();
  ASSERT_TRUE(f.happyStore->load("happy"));
  std::string phrase = identity::RecoveryPhrase::format(support::Bytes(32, 9));
  std::erase(phrase, '-');
  EXPECT_EQ(support::toString(*f.happyStore->load("happy")), phrase);
  EXPECT_EQ(f.assembly->calls[Ecosystem::happy], 1);  // the bridge was built again
  EXPECT_TRUE(f.engine->registered.contains(Ecosystem::happy));
  // In progress, and done at once: the bridge is attached.
  EXPECT_EQ(model.flowStates().at(Ecosystem::happy), EcoFlowState{EcoFlowState::Done{}});
}

TEST(AppModelHappyLink, TimeoutAndAServiceThatCannotStartFailTheRow) {
  Fixture f;
  f.happyLinking->outcome = HappyLinkSession::Outcome{HappyLinkSession::TimedOut{}};
  auto& model = f.make();
  f.await(model.authEmitHappyDeepLink("r1"));
  f.run();
  EXPECT_EQ(model.flowStates().at(Ecosystem::happy),
            EcoFlowState{EcoFlowState::Failed{"companion.flow.reason.timeout"}});
  f.happyLinking->startable = false;
  EXPECT_FALSE(f.await(model.authEmitHappyDeepLink("r2")));  // the timed-out session was cleared: a new begin
  EXPECT_EQ(f.happyLinking->begins, 2);
  EXPECT_EQ(model.flowStates().at(Ecosystem::happy),
            EcoFlowState{EcoFlowState::Failed{"companion.flow.reason.cannot_start"}});
  EXPECT_FALSE(f.happyStore->load("happy"));
}

}  // namespace model_test
