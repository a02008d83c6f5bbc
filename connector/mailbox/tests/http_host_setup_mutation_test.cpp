// A device's host-setup mutation over the real delivery journal in a
// temporary folder and the real host-setup state, with a manual clock:
// provisioning and authentication answers run once per journal key and
// replayed, refusals, a device that lost its authorization, an entry left
// open until the journal's lease, two processes contending for one entry, and
// the journal key with its MAC under a key derived from the private key.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/handlers/handler_parts.h"
#include "connector/handlers/stream_parts.h"
#include "connector/mailbox/http_creation_replies.h"
#include "connector/page_cache/creation_fence.h"
#include "connector/mailbox/host_setup_keys.h"
#include "connector/mailbox/http_host_setup_mutation.h"
#include "connector/model/data_plane_replies.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "connector/streams/host_setup_state.h"
#include "crypto/key_agreement.h"
#include "pairing/host_setup_wire.h"
#include "relay/relay_transport_error.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "connector/keys/tests/keys_test_support.h"
#include "connector/mailbox/tests/process_race.h"
#include "support/tests/async_test_support.h"

namespace http_host_setup_mutation_test {

namespace fs = std::filesystem;
using namespace varn;
using namespace varn::connector;
using namespace std::chrono_literals;
using pairing::HostSetupWire::Mutation;
using pairing::HostSetupWire::Outcome;
using pairing::HostSetupWire::Receipt;
using support::Bytes;
using support::testing::runToEnd;

// Claims and pending requests both carry this value. A pending request can be answered only by a
// claim with the same fingerprint.
const std::string fingerprint = "fingerprint of dev-1";
// The bytes 1 to 32. The key is fixed because the MAC test compares against values computed from
// it.
const Bytes privateKey = [] {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
  return key;
}();

// Hands out whatever its public fields hold at the moment of the call, so a test can swap a
// handler or the journal between two executions. An empty handler stands for one that was never
// registered, and a null journal for an engine without one.
class Engine final : public HostSetupMutationEngine {
 public:
  explicit Engine(const support::Executor& executor) : state(std::make_shared<HostSetupState>(executor)) {}
  std::shared_ptr<MessageDeliveryJournal> journal() override { return messages; }
  Bytes connectorPrivateKey() override { return privateKey; }
  HostSetupState& hostSetup() override { return *state; }
  Provisioner provisioningHandler() override { return provisioner; }
  Answerer decisionHandler() override { return decision; }
  Answerer credentialHandler() override { return credential; }
  // Keeps each phase as "eco:phase" in call order, which lets a test see that "running" comes
  // before the final outcome.
  void provisioningUpdated(std::string eco, std::string phase) override { events.push_back(eco + ":" + phase); }

  std::shared_ptr<MessageDeliveryJournal> messages;
  std::shared_ptr<HostSetupState> state;
  Provisioner provisioner;
  Answerer decision, credential;
  std::vector<std::string> events;
};

// Gives just the path and does not create the directory, so it may be absent until a journal
// writes to it.
struct Folder : keys_testing::TemporaryDirectory {
  fs::path journal() const { return path() / "MessageOperations"; }
};

// Each call makes a new claim id. Without after it is a fresh claim that may run the mutation;
// with after, even 0, it is a resume, which reads what is stored and runs nothing.
OperationClaim claim(std::optional<std::uint32_t> after = std::nullopt) {
  OperationClaim made;
  made.id = support::Uuid::random();
  made.fingerprint = fingerprint;
  made.after = after;
  return made;
}

// Each call draws a new id, so two mutations with the same request text are still different
// mutations. To test a replay, pass the same object again.
Mutation mutation(const std::string& request) { return Mutation(support::Uuid::random(), support::toBytes(request)); }

// The default grant "AAEC" is base64 for the bytes 0, 1, 2, which the fixture's provisioner
// checks. The argument is pasted in without escaping, so it must not contain a quote or a
// backslash.
std::string provisioning(const std::string& grant = "AAEC") {
  return R"({"v":1,"kind":"provisioningRequest","eco":"happy","grantType":"token","payloadB64":")" + grant + R"("})";
}
std::string decision(const std::string& requestID) {
  return R"({"v":1,"kind":"authDecision","requestID":")" + requestID + R"(","decision":"approved"})";
}
std::string credential(const std::string& requestID) {
  return R"({"v":1,"kind":"authCredential","requestID":")" + requestID + R"(","secret":"s3cret"})";
}

// Members are built in declaration order and destroyed in reverse: the engine exists before
// mutations takes it, and the folder outlives the journal that writes into it. Handlers capture
// the fixture, so they may be used only while it lives.
struct HostSetupMutations : ::testing::Test {
  HostSetupMutations() {
    engine->messages = std::make_shared<MessageDeliveryJournal>(folder.journal(), clock);
    engine->provisioner = [this](std::string, std::string grantType, Bytes grant) -> support::Task<ProvisioningOutcome> {
      ++provisioned;
      EXPECT_EQ(grantType, "token");
      EXPECT_EQ(grant, (Bytes{0, 1, 2}));
      co_return ProvisioningOutcome{provisionOutcome, std::string("detail")};
    };
    engine->decision = [this](std::string requestID, std::string value) -> support::Task<bool> {
      answers.push_back(requestID + "=" + value);
      co_return answerAccepted;
    };
    // A copy of the decision handler, so credentials land in the same answers list. Clearing
    // engine->decision later leaves this one in place.
    engine->credential = engine->decision;
  }

  // Runs one mutation to its end and decodes the receipt. Exceptions pass through to the test,
  // which is how cases without a receipt are checked.
  Receipt execute(const Mutation& m, const OperationClaim& c, bool isAuthorized = true) {
    const Bytes bytes = runToEnd(ioc, mutations.executeHostSetupMutation(m, c, [isAuthorized] { return isAuthorized; }));
    return support::decodeJsonText<Receipt>(std::string(bytes.begin(), bytes.end()));
  }
  // A payload is built only when a provisioning outcome is given. Without one, detail is ignored
  // and the receipt carries just id and outcome, as for decisions, credentials and refusals before
  // the handler ran.
  Receipt expected(const Mutation& m, Outcome outcome, std::optional<std::string> provisioningOutcome = {},
                   std::optional<std::string> detail = std::string("detail")) const {
    Receipt receipt;
    receipt.id = m.id;
    receipt.outcome = outcome;
    if (provisioningOutcome) {
      receipt.payload = DataPlaneCodec::encodeProvisioningResult("happy", *provisioningOutcome, detail);
    }
    return receipt;
  }
  // Registers a request for this fixture's device, which an answer needs before it can be applied.
  void pending(const std::string& requestID) {
    runToEnd(ioc, engine->state->request(requestID, support::toBytes("frame of " + requestID), fingerprint));
  }
  // A missing directory counts as no entries. Names that start with a dot are left out, since they
  // are not entries.
  std::size_t journalEntries() const {
    if (!fs::exists(folder.journal())) return 0;
    return static_cast<std::size_t>(std::count_if(fs::directory_iterator(folder.journal()), fs::directory_iterator(),
                                                  [](const fs::directory_entry& e) {
                                                    return e.path().filename().string().front() != '.';
                                                  }));
  }

  Folder folder;
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::shared_ptr<Engine> engine = std::make_shared<Engine>(ioc.get_executor());
  HTTPHostSetupMutation mutations{engine};
  int provisioned = 0;
  std::string provisionOutcome = "ok";
  std::vector<std::string> answers;
  bool answerAccepted = true;
};

TEST_F(HostSetupMutations, AProvisioningRunsOncePerMutationAndIsReplayed) {
  const Mutation first = mutation(provisioning());
  EXPECT_EQ(execute(first, claim()), expected(first, Outcome::applied, "ok"));
  // One pair of phases for the first run. The replays below must not run the handler again.
  EXPECT_EQ(engine->events, (std::vector<std::string>{"happy:running", "happy:ok"}));
  // Delivered again in a new claim, and resumed: the stored receipt.
  EXPECT_EQ(execute(first, claim()), expected(first, Outcome::applied, "ok"));
  // A resume gets the same receipt as a fresh claim once the entry is complete.
  EXPECT_EQ(execute(first, claim(2u)), expected(first, Outcome::applied, "ok"));
  EXPECT_EQ(provisioned, 1);
  // A new mutation of the same grant is a new key.
  const Mutation second = mutation(provisioning());
  EXPECT_EQ(execute(second, claim()), expected(second, Outcome::applied, "ok"));
  EXPECT_EQ(provisioned, 2);
}

TEST_F(HostSetupMutations, ProvisioningRefusalsAreJournaledAndRunAgainInANewClaim) {
  // Near misses on purpose: the outcome must be exactly "ok", so another case or a trailing space
  // is a refusal. The text still reaches the device unchanged in the payload.
  for (const std::string outcome : {"OK", "ok ", "failed"}) {
    provisionOutcome = outcome;
    const Mutation m = mutation(provisioning());
    EXPECT_EQ(execute(m, claim()), expected(m, Outcome::rejected, outcome)) << outcome;
  }
  // Drops the phases of the three runs above, so the next check sees just the bad grant.
  engine->events.clear();
  const Mutation badGrant = mutation(provisioning("not base64!"));
  // The grant does not decode, so the mutation is refused before "running" is announced. The
  // receipt has no payload, as no outcome exists to report.
  EXPECT_EQ(execute(badGrant, claim()), expected(badGrant, Outcome::rejected));
  EXPECT_TRUE(engine->events.empty());

  engine->provisioner = nullptr;
  const Mutation noHandler = mutation(provisioning());
  const OperationClaim firstClaim = claim();
  EXPECT_EQ(execute(noHandler, firstClaim), expected(noHandler, Outcome::rejected));
  // The resume does not try the handler again; it reads the refusal the first claim stored.
  EXPECT_EQ(execute(noHandler, claim(0u)), expected(noHandler, Outcome::rejected)) << "resumed: the refusal";
  // A handler that fails is a refusal with its failure, not an open entry.
  engine->provisioner = [](std::string, std::string, Bytes) -> support::Task<ProvisioningOutcome> {
    throw std::runtime_error("grant store unavailable");
    // Not reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself instead of the returned task.
    co_return ProvisioningOutcome{};
  };
  // The same mutation in a new claim: a stored refusal does not block another run. The thrown
  // message is not passed on; the outcome is "failed" with no detail.
  EXPECT_EQ(execute(noHandler, claim()), expected(noHandler, Outcome::rejected, "failed", std::nullopt));
  provisionOutcome = "ok";
  engine->provisioner = [this](std::string, std::string, Bytes) -> support::Task<ProvisioningOutcome> {
    ++provisioned;
    co_return ProvisioningOutcome{"ok", std::string("detail")};
  };
  EXPECT_EQ(execute(noHandler, claim()), expected(noHandler, Outcome::applied, "ok")) << "a refusal runs again";
}

TEST_F(HostSetupMutations, AnAnsweredRequestIsRetiredAndItsReceiptReplayed) {
  pending("auth-1");
  const Mutation first = mutation(decision("auth-1"));
  // An applied answer has no payload, unlike an applied provisioning.
  EXPECT_EQ(execute(first, claim()), expected(first, Outcome::applied));
  EXPECT_EQ(answers, std::vector<std::string>{"auth-1=approved"});
  const auto seen = runToEnd(ioc, engine->state->snapshot(fingerprint));
  // Once answered, the request leaves the pending list and a cancel with the reason "completed"
  // takes its place, so the device can see it is settled.
  EXPECT_TRUE(seen.pending.empty());
  ASSERT_EQ(seen.cancellations.size(), 1u);
  EXPECT_EQ(seen.cancellations[0], DataPlaneCodec::encodeAuthCancel("auth-1", "completed"));

  // The same answer in another mutation and claim: replayed under its own id.
  const Mutation again = mutation(decision("auth-1"));
  // An answer's journal key is built from the request id and not the mutation id, so a second
  // mutation with the same text finds the first one's entry. Only the id in the receipt differs.
  EXPECT_EQ(execute(again, claim()), expected(again, Outcome::applied));
  EXPECT_EQ(answers.size(), 1u);

  // A credential the handler refuses stays pending and may be answered again.
  pending("auth-2");
  answerAccepted = false;
  const Mutation refused = mutation(credential("auth-2"));
  EXPECT_EQ(execute(refused, claim()), expected(refused, Outcome::rejected));
  // The refusal gave the request back rather than retiring it, which makes the next attempt
  // possible.
  EXPECT_EQ(runToEnd(ioc, engine->state->snapshot(fingerprint)).pending.size(), 1u);
  answerAccepted = true;
  EXPECT_EQ(execute(refused, claim()), expected(refused, Outcome::applied));
  // auth-1 appears once although two mutations carried it, because the second was replayed. auth-2
  // appears twice because a refused answer is asked again.
  EXPECT_EQ(answers, (std::vector<std::string>{"auth-1=approved", "auth-2=s3cret", "auth-2=s3cret"}));
}

TEST_F(HostSetupMutations, AnswersToRequestsNotHeldForThisClaimAreRefusedUnasked) {
  // Unknown request, another device's, one another claim holds, no handler.
  const Mutation unknown = mutation(decision("auth-none"));
  EXPECT_EQ(execute(unknown, claim()), expected(unknown, Outcome::rejected));
  // Held under another fingerprint, so a claim of this device may not answer it although the
  // request id exists.
  runToEnd(ioc, engine->state->request("auth-other", support::toBytes("frame"), "another device"));
  const Mutation others = mutation(decision("auth-other"));
  EXPECT_EQ(execute(others, claim()), expected(others, Outcome::rejected));
  pending("auth-held");
  const support::Uuid holder = support::Uuid::random();
  // The holder's id differs from the id of any claim made below, so the request counts as taken by
  // someone else.
  ASSERT_TRUE(runToEnd(ioc, engine->state->reserve("auth-held", fingerprint, holder)));
  const Mutation held = mutation(decision("auth-held"));
  EXPECT_EQ(execute(held, claim()), expected(held, Outcome::rejected));
  // All three refusals happened before the handler was reached.
  EXPECT_TRUE(answers.empty());
  // Must be released before the next step, or the refusal there would come from the reservation
  // and not from the absent handler.
  runToEnd(ioc, engine->state->release("auth-held", holder));
  engine->decision = nullptr;
  const Mutation noHandler = mutation(decision("auth-held"));
  EXPECT_EQ(execute(noHandler, claim()), expected(noHandler, Outcome::rejected));
  // The refusal released the request: another claim may hold it now.
  EXPECT_TRUE(runToEnd(ioc, engine->state->reserve("auth-held", fingerprint, holder)));
}

TEST_F(HostSetupMutations, ADeviceNoLongerAuthorizedChangesNothingAndARepeatLearnsIt) {
  const Mutation m = mutation(provisioning());
  const OperationClaim first = claim();
  // The caller gets an exception and not a receipt, and the handler is not called. The refusal is
  // still written to the journal, as the resume below shows.
  EXPECT_THROW(execute(m, first, false), std::exception);
  EXPECT_EQ(provisioned, 0);
  // Resumed: the stored refusal rather than "unknown" for ever.
  EXPECT_EQ(execute(m, claim(0u)), expected(m, Outcome::rejected));
  // Nothing ran, so a new claim of an authorized device runs it.
  EXPECT_EQ(execute(m, claim()), expected(m, Outcome::applied, "ok"));
  EXPECT_EQ(provisioned, 1);
}

TEST_F(HostSetupMutations, AnEntryLeftOpenIsUnknownUntilTheJournalsLeasePasses) {
  // Cancelled inside the handler: it may have acted, so nothing is recorded.
  engine->provisioner = [this](std::string, std::string, Bytes) -> support::Task<ProvisioningOutcome> {
    ++provisioned;
    // A cancellation is not handled like the ordinary exception in the refusal test. That one is
    // recorded as "failed"; this one leaves the entry open, because the outcome is not known.
    std::rethrow_exception(support::cancellationError());
    co_return ProvisioningOutcome{};
  };
  const Mutation m = mutation(provisioning());
  EXPECT_THROW(execute(m, claim()), std::exception);
  EXPECT_EQ(execute(m, claim(1u)), expected(m, Outcome::unknown));
  // Even a fresh claim may not run it while the entry is open, since a second run could provision
  // twice. Both claims learn "unknown".
  EXPECT_EQ(execute(m, claim()), expected(m, Outcome::unknown));
  EXPECT_EQ(provisioned, 1);
  // Moves the manual clock far enough for the open entry's lease to have passed, so a new claim
  // may take the entry over.
  clock->advance(10min);
  engine->provisioner = [this](std::string, std::string, Bytes) -> support::Task<ProvisioningOutcome> {
    ++provisioned;
    co_return ProvisioningOutcome{"ok", std::string("detail")};
  };
  EXPECT_EQ(execute(m, claim()), expected(m, Outcome::applied, "ok"));
  // One cancelled run and one after the lease. The takeover accepts that the handler may see the
  // same grant twice.
  EXPECT_EQ(provisioned, 2);
}

TEST_F(HostSetupMutations, PayloadsThatAreNoHostSetupRequestAreThrownUnjournaled) {
  const Mutation resumedNew = mutation(provisioning());
  // A resume of a mutation the journal has never seen cannot be told what happened, so it is
  // "unknown". It neither runs nor creates an entry.
  EXPECT_EQ(execute(resumedNew, claim(3u)), expected(resumedNew, Outcome::unknown));
  EXPECT_EQ(provisioned, 0);
  // Turns the way an execution ends into a word: the kind of a relay error, "other" for another
  // exception, "none" when it returned a receipt.
  const auto relayFailure = [&](const Mutation& m) {
    try {
      execute(m, claim());
    } catch (const relay::RelayError& e) {
      return std::string(support::rawValue(e.kind()));
    } catch (...) {
      return std::string("other");
    }
    return std::string("none");
  };
  // Valid JSON of a kind that is not a host-setup request gives a relay error, while text that is
  // no JSON at all fails with a different exception.
  EXPECT_EQ(relayFailure(mutation(R"({"v":1,"kind":"threadCancel","eco":"paseo","operationID":"op-1"})")),
            "invalidResponse");
  EXPECT_EQ(relayFailure(mutation("not json")), "other");
  // Covers the resume and both bad payloads: payloads are checked before the journal is touched.
  EXPECT_EQ(journalEntries(), 0u);
  // Without a journal nothing could stop a second run, so the mutation fails instead of going
  // ahead unrecorded.
  engine->messages = nullptr;
  EXPECT_EQ(relayFailure(mutation(provisioning())), "invalidConfiguration");
}

TEST_F(HostSetupMutations, TheJournalKeysMacUsesAKeyDerivedFromThePrivateKey) {
  const Bytes macKey = hostSetupMacKey(privateKey);
  // Fixed values on purpose. The MAC is part of the key that names the entry's file, so a changed
  // derivation would look for existing entries under other names and run their mutations again.
  EXPECT_EQ(support::hexEncode(macKey), "1d4d8372033fb54265a7200e1c1221c957d459ba3bda17dc59340ab657576d97");
  EXPECT_NE(macKey, privateKey);
  const Bytes payload = support::toBytes("payload");
  const Bytes mac = hostSetupMac(macKey, payload);
  EXPECT_EQ(support::base64Encode(mac), "jY0IKaiftBo4Bk+0rKvxdcO3SMIj2muhTeUHqDh82wE=");
  // The derivation matters: a MAC made directly with the private key would be a different value.
  EXPECT_NE(mac, crypto::hmacSHA256(privateKey, payload));
  // The parts are joined by colons in this order: prefix, fingerprint, subject and the MAC in
  // base64.
  EXPECT_EQ(hostSetupJournalKey("fp", "decision:r1", mac),
            "host-setup:fp:decision:r1:jY0IKaiftBo4Bk+0rKvxdcO3SMIj2muhTeUHqDh82wE=");

  // The entry a mutation writes is the one of that key.
  const Mutation m = mutation(provisioning());
  execute(m, claim());
  // For a provisioning the subject holds the mutation's own id. That is why the same grant in
  // another mutation is a new entry, while an answer's subject names the request.
  const std::string key = hostSetupJournalKey(fingerprint, "provisioning:" + m.id.text(), hostSetupMac(macKey, m.payload));
  EXPECT_TRUE(fs::exists(folder.journal() / MessageDeliveryJournal::fileName(key)));
  EXPECT_EQ(journalEntries(), 1u);
}

// Not on the fixture: a process that forks must have no other thread (a
// journal's worker) that might hold a lock the children inherit.
TEST(HostSetupMutationProcesses, TwoProcessesContendingForOneEntryRunItOnce) {
  Folder folder;
  // Made before the fork, so both children carry the same mutation id and so compete for the same
  // journal key.
  const Mutation m = mutation(provisioning());
  const std::vector<int> codes = mailbox_testing::raceInChildren(2, [&] {
    boost::asio::io_context childIoc;
    auto childEngine = std::make_shared<Engine>(childIoc.get_executor());
    // Each child opens its own journal on the shared folder, so nothing but the files can keep the
    // two apart. They use the system clock, as a manual one would exist separately in each
    // process.
    childEngine->messages = std::make_shared<MessageDeliveryJournal>(folder.journal(), support::systemClock());
    int runs = 0;
    childEngine->provisioner = [&runs](std::string, std::string, Bytes) -> support::Task<ProvisioningOutcome> {
      ++runs;
      co_return ProvisioningOutcome{"ok", std::nullopt};
    };
    HTTPHostSetupMutation childMutations(childEngine);
    const Bytes bytes = runToEnd(childIoc, childMutations.executeHostSetupMutation(m, claim(), [] { return true; }));
    const Receipt receipt = support::decodeJsonText<Receipt>(std::string(bytes.begin(), bytes.end()));
    // The exit code is all a child reports. 10 is the one that ran it, 11 and 12 are the two legal
    // ways to lose, and 13 is anything else, such as an unknown outcome after running it.
    if (runs == 1 && receipt.outcome == Outcome::applied) return 10;
    if (runs == 0 && receipt.outcome == Outcome::unknown) return 11;   // in flight in the other
    if (runs == 0 && receipt.outcome == Outcome::applied) return 12;   // replayed after it
    return 13;
  });
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], 10) << "exactly one process runs the mutation";
  // The loser's code depends on timing: 11 when it looked while the winner was still running, 12
  // when the winner had already stored its receipt.
  EXPECT_TRUE(codes[1] == 11 || codes[1] == 12) << codes[1];
}

// The makers the composition uses, over a real engine: the journal beside
// its control socket, its key store, its host-setup state and handlers, its
// creation registrations and fence.
TEST(HostSetupMutationOnTheEngine, TheMakersWorkOverTheEnginesOwnServices) {
  Folder folder;
  engine_fakes::Harness::Options options;
  // The options are moved into the harness, so directories, fence and host setup must be set
  // before it is built.
  options.config.messageWriteDirectory = folder.journal();
  options.config.creationWriteDirectory = folder.path() / "CreationOperations";
  options.creationExecutionFence = [](const fs::path& directory) { return std::make_shared<CreationFence>(directory); };
  options.hostSetup = hostSetupMaker();
  engine_fakes::Harness h(std::move(options));
  // The same fixed key as in the fixture, so the entry's file name can be worked out below.
  h.keyStore->privateKey = privateKey;
  std::vector<std::string> grants;
  h.core().setters().setProvisioningHandler(
      [&grants](std::string eco, std::string grantType, Bytes) -> support::Task<ProvisioningOutcome> {
        grants.push_back(eco + ":" + grantType);
        co_return ProvisioningOutcome{"ok", std::nullopt};
      });

  const std::shared_ptr<HTTPHostSetupMutating> mutations = makeHTTPHostSetupMutation(h.core(), h.slots);
  const Mutation m = mutation(provisioning());
  // m stays the same while claim() makes a new claim per call, so the second call is a redelivery.
  const auto execute = [&] {
    const Bytes bytes = h.run(mutations->executeHostSetupMutation(m, claim(), [] { return true; }));
    return support::decodeJsonText<Receipt>(std::string(bytes.begin(), bytes.end())).outcome;
  };
  EXPECT_EQ(execute(), Outcome::applied);
  EXPECT_EQ(execute(), Outcome::applied);
  // Two applied outcomes but one grant: the second came from the journal.
  EXPECT_EQ(grants, std::vector<std::string>{"happy:token"});
  const std::string key = hostSetupJournalKey(fingerprint, "provisioning:" + m.id.text(),
                                              hostSetupMac(hostSetupMacKey(privateKey), m.payload));
  // Shows that the composed object reads the private key from the engine's key store and writes to
  // the configured directory, with the same key format as the direct calls.
  EXPECT_TRUE(fs::exists(folder.journal() / MessageDeliveryJournal::fileName(key)));

  // No creation source registered for herdr: "unsupported", nothing fenced.
  const std::shared_ptr<HTTPCreationActions> creations = makeHTTPCreationActions(h.core());
  DataPlaneCodec::request::ThreadCreate create;
  create.eco = Ecosystem::herdr;
  create.operationID = "op-1";
  // The refusal is an ordinary encoded reply with the operation's id and not an exception.
  EXPECT_EQ(h.run(creations->threadCreate(create, support::toBytes("request"), claim(), [] { return true; })),
            DataPlaneCodec::encodeCreateResult(domain::HostCreationFailed{"unsupported", std::nullopt}, "op-1",
                                               Ecosystem::herdr));
  // The provisioning handler refers to grants, which is declared after h and so destroyed before
  // it. Stopping here ends the engine while grants still exists.
  h.stop();
}

}  // namespace http_host_setup_mutation_test
