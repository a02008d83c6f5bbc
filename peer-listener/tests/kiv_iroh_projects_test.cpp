// The Kiv listener's start attempts up to binding, on a manual clock: which
// code a failed step logs, how a failed attempt is replaced, the bounded wait
// of an invitation, stop during a step, the disabled listener, and the
// application's environment.
#include <gtest/gtest.h>

#include "identity/file_credential_store.h"
#include "identity/identity_error.h"
#include "identity/keychain_credential_store.h"
#include "net/url_transport_error.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/kiv_iroh_projects.h"
#include "peer-listener/kiv_request_handlers.h"
#include "peer-listener/testing/fake_peer_engine.h"
#include "peer-protocol/pairing_records.h"
#include "support/json_codec.h"

namespace varn::peer_listener {
namespace kiv_iroh_projects_test {

using namespace std::chrono_literals;
using peer_bindings::testing::awaitError;
using peer_bindings::testing::runUntil;
using peer_bindings::testing::start;
using support::Task;
using testing::FakePeerEngine;
using testing::RecordingLogSink;

// Drives the listener through start attempts that end before anything is bound, since the control
// factory in its environment refuses. Each test sets how the identity step behaves, by holding it
// on the manual clock or making it throw, and then reads the outcome from the log, the status or a
// waiting call. Nothing moves unless the test runs the io_context, and time passes when the test
// advances the clock. The clock's count of sleepers shows when the listener has reached a wait, so
// it is checked before time is advanced.
class ListenerStart : public ::testing::Test {
 protected:
  // stop() is a coroutine and needs the io_context to run. It has to finish here, while the clock,
  // the folder and the settings that the environment's functions use still exist.
  void TearDown() override {
    if (!listener) return;
    auto stopped = start(io, listener->stop());
    EXPECT_TRUE(runUntil(io, [&] { return stopped->done; }));
  }

  // Builds the listener on the fixture's parts. The clock and the sink are copied into the
  // environment now, so a new sink must be set before this call. The identity step reads its
  // settings through the fixture when it runs, so those may still change later.
  std::shared_ptr<KivIrohProjects> make(bool enabled = true) {
    KivListenerEnvironment environment;
    environment.executor = io.get_executor();
    environment.clock = clock;
    environment.logSink = sink;
    environment.enabled = enabled;
    environment.identity = [this]() -> Task<KivIrohIdentity> {
      ++attempts;
      // The sleep is on the manual clock, so the step stays here until the test advances it or the
      // listener stops. The failure is looked at after the hold, which lets a step first wait and
      // then fail.
      if (holdIdentity) co_await clock->sleep(holdFor);
      if (failure) std::rethrow_exception(failure);
      co_return KivIrohIdentity{"https://control.test", support::Bytes(32, 1), support::Bytes(32, 2),
                                std::string(64, 'a'), "https://relay.test", std::nullopt};
    };
    environment.makeControl = [](std::string) -> IrohPairingControl {
      // Refuses whatever origin is asked for, so even a valid identity ends in a failed attempt
      // and no test here gets as far as binding.
      peer_protocol::refusePairing(peer_protocol::IrohPairingFailure::untrustedControl);
    };
    environment.lease = [this](const std::string& id) {
      return std::make_unique<KivIrohEndpointLease>(id, dir.path() / "locks");
    };
    listener = KivIrohProjects::make(std::move(environment));
    return listener;
  }

  // Runs until the attempt has ended in its failure; its code.
  std::string failedCode() {
    // Waits for the failure to be the last message, not just to be present: after a second start
    // an older failure may still stand earlier in the log. The check for an empty list comes first
    // because back() needs an element.
    if (!runUntil(io, [&] { return !sink->messages("iroh.host").empty() && sink->messages().back() == "pairingListenerFailed"; })) {
      return "none";
    }
    return RecordingLogSink::field(sink->records().back(), "code");
  }

  // Starts a new listener whose identity step throws this error. The sink is replaced first, so
  // the failure found is this one's and not the one before. A null error lets the identity step
  // succeed, and the control factory then fails the attempt.
  std::string codeAfter(std::exception_ptr error) {
    failure = std::move(error);
    sink = std::make_shared<RecordingLogSink>();
    make()->startPairing();
    return failedCode();
  }

  boost::asio::io_context io;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::shared_ptr<RecordingLogSink> sink = std::make_shared<RecordingLogSink>();
  peer_bindings::testing::TempDir dir;
  std::shared_ptr<KivIrohProjects> listener;
  std::exception_ptr failure;
  bool holdIdentity = false;
  // Far longer than the minute the tests let pass, so a held step does not end by itself unless a
  // test shortens this.
  support::Duration holdFor = std::chrono::hours(24);
  int attempts = 0;
};

TEST_F(ListenerStart, EveryFailedStepLogsItsCode) {
  // The generic parameter keeps the exact type of the error, which decides the code that is
  // logged.
  const auto error = [](auto thrown) { return std::make_exception_ptr(thrown); };
  EXPECT_EQ(codeAfter(error(support::Error(KivIrohIdentityFailure::identityNotRegistered))), "identityNotRegistered");
  EXPECT_EQ(codeAfter(error(support::Error(KivIrohIdentityFailure::invalidConfiguration))), "invalidConfiguration");
  // The keychain's status goes into the code, so the log tells one keychain failure from another.
  EXPECT_EQ(codeAfter(error(identity::StatusError<identity::IdentityError>(identity::IdentityError::keychain, -25291))),
            "keychain.-25291");
  EXPECT_EQ(codeAfter(error(peer_protocol::IrohPairingRejection(503, "busy"))), "control.http.503");
  // Failures of one enum are not treated alike: invalidProof gets a code of its own, while
  // expired, in the next line, falls to the general listenerFailed.
  EXPECT_EQ(codeAfter(error(support::Error(peer_protocol::IrohPairingFailure::invalidProof))), "control.invalidProof");
  EXPECT_EQ(codeAfter(error(support::Error(peer_protocol::IrohPairingFailure::expired))), "listenerFailed");
  EXPECT_EQ(codeAfter(error(net::URLTransportError("NSURLErrorDomain", -1009, "offline"))), "network.-1009");
  EXPECT_EQ(codeAfter(error(support::DecodeError::keyNotFound("secret"))), "invalidConfigurationData");
  EXPECT_EQ(codeAfter(error(std::runtime_error("other"))), "listenerFailed");
  // A valid identity whose control origin is not the control service's.
  EXPECT_EQ(codeAfter(nullptr), "control.untrustedOrigin");
  // Reads the sink of the last codeAfter call, the one with the untrusted origin.
  const auto failed = sink->first("pairingListenerFailed");
  EXPECT_EQ(failed.level, observability::LogLevel::error);
  EXPECT_EQ(failed.category, "iroh.host");
}

TEST_F(ListenerStart, AFailedAttemptIsReplacedWithTheRememberedEngine) {
  failure = std::make_exception_ptr(support::Error(KivIrohIdentityFailure::invalidConfiguration));
  const auto engine = std::make_shared<FakePeerEngine>();
  // Attaching an engine starts an attempt by itself; startPairing has not been called at this
  // point.
  make()->attachEngine(engine);
  ASSERT_EQ(failedCode(), "invalidConfiguration");
  listener->startPairing();  // from the pairing pane
  ASSERT_EQ(failedCode(), "invalidConfiguration");
  EXPECT_EQ(attempts, 2);
  const auto host = sink->messages("iroh.host");
  // The first attempt wrote four messages, at 0 to 3, so the second begins at 4. Its
  // kivBusinessReady shows that the engine attached once is used again without a new attachEngine.
  EXPECT_EQ(std::vector<std::string>(host.begin() + 4, host.begin() + 6),
            (std::vector<std::string>{"kivListenerStarting", "kivBusinessReady"}));
  const auto records = sink->records();
  // A retry gets a listener id of its own, so the log lines of two attempts can be kept apart. 36
  // characters is the length of a UUID in text form.
  EXPECT_NE(RecordingLogSink::field(records[0], "listener"), RecordingLogSink::field(records[4], "listener"));
  EXPECT_EQ(RecordingLogSink::field(records[0], "listener").size(), 36u);
}

// While the identity step is held, two more requests to start, one of them through a new engine,
// join the attempt under way and do not begin another.
TEST_F(ListenerStart, AnAttemptUnderWayIsNotStartedTwice) {
  holdIdentity = true;
  make()->startPairing();
  listener->startPairing();
  listener->attachEngine(std::make_shared<FakePeerEngine>());
  // The one sleeper is the held identity step; until it sleeps the attempt has not reached the
  // state this test is about.
  ASSERT_TRUE(runUntil(io, [&] { return clock->pendingSleepers() == 1; }));
  const auto host = sink->messages("iroh.host");
  EXPECT_EQ(std::count(host.begin(), host.end(), "kivListenerStarting"), 1);
  EXPECT_EQ(attempts, 1);
  // Nothing is bound yet: the device operations refuse at once.
  EXPECT_EQ(peer_bindings::testing::codeOf<KivListenerFailure>(awaitError(io, listener->pairedDevices())),
            KivListenerFailure::invalidEcosystem);
  EXPECT_EQ(peer_bindings::testing::codeOf<KivListenerFailure>(awaitError(io, listener->invitationStatus("i"))),
            KivListenerFailure::invalidEcosystem);
}

TEST_F(ListenerStart, AnInvitationWaitsForTheStartAtMostItsLimit) {
  holdIdentity = true;
  make()->startPairing();
  auto invitation = start(io, listener->invitation());
  ASSERT_TRUE(runUntil(io, [&] { return clock->pendingSleepers() == 2; }));  // the step and the 150 ms poll
  // 399 steps of 150 ms make 59.85 s, just short of the limit; the step after the loop brings it
  // to 60 s.
  for (int i = 0; i < 399; ++i) {
    clock->advance(150ms);
    // The poll must be asleep again before the next advance. Time that passed while it was awake
    // would start no new look, and the count of steps would no longer match.
    ASSERT_TRUE(runUntil(io, [&] { return clock->pendingSleepers() == 2 || invitation->done; }));
  }
  EXPECT_FALSE(invitation->done);
  clock->advance(150ms);  // 60 s have passed
  ASSERT_TRUE(runUntil(io, [&] { return invitation->done; }));
  EXPECT_EQ(peer_bindings::testing::codeOf<KivListenerFailure>(invitation->error), KivListenerFailure::invalidEcosystem);
}

// The invitation must not wait out its minute once the start has failed. Its own error is the
// general one, so the cause has to be read from the status, which this test follows from stopped
// through starting to failed.
TEST_F(ListenerStart, AnInvitationEndsWhenTheStartFails) {
  holdIdentity = true;
  holdFor = 1s;
  failure = std::make_exception_ptr(support::Error(KivIrohIdentityFailure::identityNotRegistered));
  EXPECT_EQ(make()->status(), (KivListenerStatus{KivListenerState::stopped, std::nullopt}));
  listener->startPairing();
  auto invitation = start(io, listener->invitation());
  ASSERT_TRUE(runUntil(io, [&] { return clock->pendingSleepers() == 2; }));
  EXPECT_EQ(listener->status(), (KivListenerStatus{KivListenerState::starting, std::nullopt}));
  clock->advance(1s);  // the start fails long before the invitation's limit
  ASSERT_EQ(failedCode(), "identityNotRegistered");
  clock->advance(150ms);  // the next look sees it
  ASSERT_TRUE(runUntil(io, [&] { return invitation->done; }));
  EXPECT_EQ(peer_bindings::testing::codeOf<KivListenerFailure>(invitation->error), KivListenerFailure::invalidEcosystem);
  // The start's failure is the one the listener reports, not the invitation's
  // "no session" that followed from it.
  EXPECT_EQ(listener->status(), (KivListenerStatus{KivListenerState::failed, "identityNotRegistered"}));
  // A new attempt starts; the failure stays known until another replaces it.
  holdFor = 24h;
  listener->startPairing();
  // The old failure stays in the status next to the new state, so a caller must go by the state
  // and not take a failure code as proof that the listener has failed.
  EXPECT_EQ(listener->status(), (KivListenerStatus{KivListenerState::starting, "identityNotRegistered"}));
}

// Stops an attempt in the middle of its identity step. The clock is not advanced, so stop()
// finishes only if it cancels the step's sleep instead of waiting for it.
TEST_F(ListenerStart, StopDuringAStepFailsItsWaitersAndLeavesNoFailedMark) {
  holdIdentity = true;
  make()->startPairing();
  ASSERT_TRUE(runUntil(io, [&] { return clock->pendingSleepers() == 1; }));
  auto stopped = start(io, listener->stop());
  ASSERT_TRUE(runUntil(io, [&] { return stopped->done; }));
  EXPECT_EQ(RecordingLogSink::field(sink->records().back(), "code"), "listenerFailed");
  // A later start is a fresh attempt.
  holdIdentity = false;
  // A different failure from the one stop left in the log, so its code proves that the identity
  // step ran again.
  failure = std::make_exception_ptr(support::Error(KivIrohIdentityFailure::identityAlreadyInstalled));
  listener->startPairing();
  EXPECT_EQ(failedCode(), "identityAlreadyInstalled");
  EXPECT_EQ(attempts, 2);
  // Stop without a running attempt returns at once.
  auto again = start(io, listener->stop());
  ASSERT_TRUE(runUntil(io, [&] { return again->done; }));
}

// Both ways of starting are tried, startPairing and attachEngine, and neither may log or ask for
// the identity.
TEST_F(ListenerStart, ADisabledListenerDoesNothing) {
  make(false)->startPairing();
  listener->attachEngine(std::make_shared<FakePeerEngine>());
  // Runs whatever is ready and returns at once. There is no event to wait for, since the test is
  // about nothing happening.
  io.poll();
  EXPECT_TRUE(sink->records().empty());
  EXPECT_EQ(attempts, 0);
  EXPECT_FALSE(listener->enabled());
  EXPECT_EQ(listener->status(), (KivListenerStatus{KivListenerState::disabled, std::nullopt}));
}

// Approvals are kept apart for each endpoint id, in a folder or a keychain service named after it,
// so another identity does not inherit them.
TEST(KivListenerEnvironment, ApprovalsFollowTheInstanceDirectory) {
  const std::string endpoint(64, 'e');
  const auto files = KivListenerEnvironment::approvalStorage(endpoint, std::filesystem::path("/srv/kiv"), false);
  // Stops the test if the store is of another type, as the next check dereferences the cast's
  // result.
  ASSERT_NE(dynamic_cast<identity::FileCredentialStore*>(files.get()), nullptr);
  EXPECT_EQ(dynamic_cast<identity::FileCredentialStore*>(files.get())->directory(),
            std::filesystem::path("/srv/kiv/keychain/iroh-" + endpoint));
  const auto keychain = KivListenerEnvironment::approvalStorage(endpoint, std::nullopt, false);
  ASSERT_NE(dynamic_cast<identity::KeychainCredentialStore*>(keychain.get()), nullptr);
  EXPECT_EQ(dynamic_cast<identity::KeychainCredentialStore*>(keychain.get())->service(), "varn-tolm.iroh-kiv." + endpoint);
  // The flag outweighs the instance directory: the same path that gave a file store above gives
  // the keychain here.
  const auto bundled = KivListenerEnvironment::approvalStorage(endpoint, std::filesystem::path("/srv/kiv"), true);
  EXPECT_NE(dynamic_cast<identity::KeychainCredentialStore*>(bundled.get()), nullptr);
  const auto other = KivListenerEnvironment::approvalStorage(std::string(64, 'f'), std::nullopt, false);
  EXPECT_NE(dynamic_cast<identity::KeychainCredentialStore*>(other.get())->service(),
            dynamic_cast<identity::KeychainCredentialStore*>(keychain.get())->service());
}

TEST(KivListenerEnvironment, TheApplicationsEnvironmentIsComplete) {
  boost::asio::io_context io;
  KivListenerSettings settings;
  settings.hosts = {"control.test", "relay.test"};
  settings.objectStorage.host = "storage.test";
  const auto environment = KivListenerEnvironment::production(settings, io.get_executor(), support::systemClock(), nullptr);
  // The environment's members are functions that may be unset. One left out would otherwise show
  // up when a start or a request first calls it.
  EXPECT_TRUE(environment.identity && environment.makeControl && environment.approvals && environment.lease &&
              environment.objectStore && environment.admitted);
  EXPECT_FALSE(environment.computerName.empty());
  EXPECT_NO_THROW(environment.makeControl("https://control.test"));
  // The origin is checked when the control is made, against the host in the settings, so another
  // origin fails before a request can be sent to it.
  EXPECT_THROW(environment.makeControl("https://elsewhere.test"), support::Error);
}

}  // namespace kiv_iroh_projects_test
}  // namespace varn::peer_listener
