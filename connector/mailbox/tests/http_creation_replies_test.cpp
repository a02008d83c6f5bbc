// The five thread-creation actions of the HTTPS road over the real creation
// fence in a temporary folder and a scripted creation source: each kind's
// reply, the mapping of the source's errors, a creation started once per
// operation id and request (also from two processes), a conflicting request,
// resumed claims and a damaged fence.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "connector/engine/contracts/creation_options.h"
#include "connector/mailbox/http_creation_replies.h"
#include "connector/model/creation_configuration_wire.h"
#include "connector/model/data_plane_replies.h"
#include "connector/model/device_request.h"
#include "connector/page_cache/creation_fence.h"
#include "support/error.h"
#include "connector/keys/tests/keys_test_support.h"
#include "connector/mailbox/tests/process_race.h"
#include "support/tests/async_test_support.h"

namespace http_creation_replies_test {

namespace fs = std::filesystem;
using namespace varn;
using namespace varn::connector;
using domain::HostCreationCancellationResult;
using domain::HostCreationResult;
using domain::ThreadCreationError;
using domain::ThreadCreationStatus;
using support::Bytes;
using support::testing::runToEnd;
using Phase = ThreadCreationStatus::Phase;
namespace request = DataPlaneCodec::request;

// A creation source answering what the test scripted, writing down each call.
class ScriptedSource final : public CreationSourcing {
 public:
  // Answers empty facts and leaves no trace in calls, unlike the other methods.
  support::Task<ThreadCatalogFactsWire> catalog() override { co_return ThreadCatalogFactsWire{}; }
  // Written to the same list as the creations, so a test can tell that the agent was told first.
  void setPendingCreateAgent(std::optional<std::string> agent) override {
    calls.push_back("agent:" + agent.value_or("none"));
  }
  support::Task<HostCreationResult> create(std::string operationID, domain::ThreadSelection) override {
    // Noted before the scripted error is raised, so a creation that failed still counts as
    // started.
    calls.push_back("create:" + operationID);
    if (createError) support::raise(*createError);
    co_return created;
  }
  // The entry ends with the remote id, or "-" without one, as in "lookup:op-1:-".
  support::Task<HostCreationResult> lookup(std::string operationID, std::optional<std::string> remoteID) override {
    calls.push_back("lookup:" + operationID + ":" + remoteID.value_or("-"));
    if (lookupFails) throw std::runtime_error("host unreachable");
    co_return found;
  }
  support::Task<ThreadCreationStatus> creationStatus(std::string operationID) override {
    calls.push_back("status:" + operationID);
    if (statusFails) throw std::runtime_error("host unreachable");
    // A copy is answered, so filling in the operation id does not change the script for the next
    // call.
    ThreadCreationStatus answer = status;
    // An empty scripted id means the operation that was asked about. A test that sets an id makes
    // the source answer about another operation, and clearing it goes back to matching answers.
    if (answer.operationID.empty()) answer.operationID = operationID;
    co_return answer;
  }
  support::Task<CreationConfigurationWire::Outcome> confirmCreationConfiguration(std::string, std::string agentID,
                                                                                 domain::ThreadSelection) override {
    // Only the agent id is noted; the operation id and the selection are ignored.
    calls.push_back("confirm:" + agentID);
    if (confirmFails) throw std::runtime_error("host unreachable");
    co_return CreationConfigurationWire::Outcome::confirmed;
  }
  support::Task<HostCreationCancellationResult> cancel(std::string operationID, std::optional<std::string>) override {
    calls.push_back("cancel:" + operationID);
    // The creation error goes before the plain failure, so a test that wants cancelFails to act
    // has to reset cancelError first.
    if (cancelError) support::raise(*cancelError);
    if (cancelFails) throw std::runtime_error("host unreachable");
    co_return HostCreationCancellationResult::canceled;
  }

  // The answer of a start is pending and that of a lookup is created, so the reply alone shows
  // which of the two was done.
  HostCreationResult created = domain::HostCreationPending{std::string("remote-1")};
  HostCreationResult found = domain::HostCreationCreated{domain::ConversationKey{"host-1", "agent-1"}, std::nullopt,
                                                         std::nullopt};
  std::optional<ThreadCreationError> createError;
  std::optional<ThreadCreationError> cancelError;
  // These raise a plain runtime_error, which carries no creation error to map to a more exact
  // result.
  bool lookupFails = false, statusFails = false, confirmFails = false, cancelFails = false;
  // By default the host knows the operation, so a repeated create leads to a lookup. The operation
  // id stays empty and is filled in when asked.
  ThreadCreationStatus status = [] {
    ThreadCreationStatus known;
    known.phase = Phase::accepted;
    known.revision = 3;
    return known;
  }();
  std::vector<std::string> calls;
};

// Hands out the sources and the fence a test put into its public members. Both can be replaced
// between two requests.
class Engine final : public CreationActionEngine {
 public:
  std::shared_ptr<CreationSourcing> creationSource(Ecosystem eco) override {
    auto found = sources.find(eco);
    // An ecosystem without an entry has no source; the tests use herdr for this case.
    return found == sources.end() ? nullptr : found->second;
  }
  std::shared_ptr<CreationExecutionFence> creationFence() override { return fence; }
  std::map<Ecosystem, std::shared_ptr<ScriptedSource>> sources;
  std::shared_ptr<CreationExecutionFence> fence;
};

struct Folder : keys_testing::TemporaryDirectory {
  // Only builds the path and makes no folder, so its existence later shows whether a request
  // touched the fence.
  fs::path fence() const { return path() / "CreationOperations"; }
};

// Without a value in after the claim is fresh; with one, even 0, it is resumed. The id is random
// each time, so a repeated create is recognised by its operation id and request, not by its claim.
OperationClaim claim(std::optional<std::uint32_t> after = std::nullopt) {
  OperationClaim made;
  made.id = support::Uuid::random();
  made.fingerprint = "fingerprint of dev-1";
  made.after = after;
  return made;
}

request::ThreadCreate createRequest(Ecosystem eco, std::string operationID) {
  request::ThreadCreate made;
  made.eco = eco;
  made.operationID = std::move(operationID);
  made.selection.projectID = "project-1";
  return made;
}

// Builds the expected reply with the production codec, so the tests check which outcome, operation
// and ecosystem is answered rather than the encoding.
Bytes result(const HostCreationResult& expected, const std::string& operationID, Ecosystem eco = Ecosystem::paseo) {
  return DataPlaneCodec::encodeCreateResult(expected, operationID, eco);
}

// Answered when nothing certain can be said of the operation: authorization lost, no usable fence,
// or an error that does not settle whether something was created.
const HostCreationResult unknownResult = domain::HostCreationUnknown{std::nullopt};
const HostCreationResult conflictResult = domain::HostCreationFailed{"operation-conflict", std::nullopt};
const HostCreationResult unsupportedResult = domain::HostCreationFailed{"unsupported", std::nullopt};
const HostCreationResult localValidation = domain::HostCreationFailed{"local-validation", std::nullopt};

// The replies are built while the engine is still empty, before the constructor's body adds the
// source and the fence. This works because they share the engine and ask it on each request, which
// also lets a test swap the fence later.
struct CreationReplies : ::testing::Test {
  CreationReplies() {
    engine->sources[Ecosystem::paseo] = source;
    engine->fence = std::make_shared<CreationFence>(folder.fence());
  }

  // The payload is the request as the fence compares it, apart from the parsed request. The same
  // parsed request with another payload is another request.
  Bytes create(const request::ThreadCreate& asked, std::string payload, std::optional<std::uint32_t> after = {},
               bool authorized = true) {
    return runToEnd(ioc, replies.threadCreate(asked, support::toBytes(payload), claim(after),
                                              [authorized] { return authorized; }));
  }
  std::vector<std::string> created() const {
    std::vector<std::string> out;
    for (const auto& call : source->calls) {
      // With position 0, rfind matches only at the start of the text, so this keeps just the
      // creations.
      if (call.rfind("create:", 0) == 0) out.push_back(call);
    }
    return out;
  }

  Folder folder;
  boost::asio::io_context ioc;
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  HTTPCreationReplies replies{engine};
};

TEST_F(CreationReplies, ARepeatedCreateIsStartedOnceAndAnotherRequestUnderItsIdIsRefused) {
  const request::ThreadCreate asked = createRequest(Ecosystem::paseo, "op-1");
  EXPECT_EQ(create(asked, "request A"), result(source->created, "op-1"));
  // The first request takes the fence and starts at once, without asking for a status.
  EXPECT_EQ(created(), std::vector<std::string>{"create:op-1"});

  // The device sent it again: the host knows the operation, so it is looked up.
  EXPECT_EQ(create(asked, "request A"), result(source->found, "op-1"));
  // The repeat finds the fence taken, asks for the status, which is accepted, and then looks up.
  // It has no remote id to give, hence the "-".
  EXPECT_EQ(source->calls, (std::vector<std::string>{"create:op-1", "status:op-1", "lookup:op-1:-"}));

  // Another request under the same operation id, also after a restart.
  engine->fence = std::make_shared<CreationFence>(folder.fence());
  // The parsed request is unchanged and the fence object is new, so the refusal rests on the
  // payload and on what the folder kept.
  EXPECT_EQ(create(asked, "request B"), result(conflictResult, "op-1"));
  EXPECT_EQ(created().size(), 1u);
}

TEST_F(CreationReplies, ATakenFenceTheHostNeverSawIsStartedOnlyWhenTheSourceMayStartAgain) {
  const request::ThreadCreate asked = createRequest(Ecosystem::paseo, "op-2");
  // Reserved, then the device lost its authorization: nothing started.
  EXPECT_EQ(create(asked, "request", std::nullopt, false), result(unknownResult, "op-2"));
  EXPECT_TRUE(created().empty());

  source->status.phase = Phase::notFound;
  source->status.supportsIdempotentStart = false;
  // The host does not know the operation, but the source does not promise that a second start is
  // harmless, so it is only looked up.
  EXPECT_EQ(create(asked, "request"), result(source->found, "op-2"));
  EXPECT_TRUE(created().empty());

  source->status.supportsIdempotentStart = true;
  // Now a start would be allowed, but authorization counts for a repeat as well, and without it
  // nothing is started.
  EXPECT_EQ(create(asked, "request", std::nullopt, false), result(unknownResult, "op-2"));
  EXPECT_TRUE(created().empty());
  // A status of another operation is no proof the host never saw this one.
  source->status.operationID = "op-other";
  EXPECT_EQ(create(asked, "request"), result(source->found, "op-2"));
  EXPECT_TRUE(created().empty());
  source->status.operationID.clear();
  // Only here do all conditions hold: a taken fence with the same request, a status of this very
  // operation, not found, a start that may be repeated, and an authorized device.
  EXPECT_EQ(create(asked, "request"), result(source->created, "op-2"));
  EXPECT_EQ(created(), std::vector<std::string>{"create:op-2"});
}

TEST_F(CreationReplies, AResumedCreateOnlyLooksUpAndMissingSourcesOrFenceStartNothing) {
  // After is 0 and the claim still counts as resumed: that there is a value decides, not how large
  // it is.
  EXPECT_EQ(create(createRequest(Ecosystem::paseo, "op-3"), "request", 0u), result(source->found, "op-3"));
  EXPECT_EQ(source->calls, std::vector<std::string>{"lookup:op-3:-"});
  EXPECT_FALSE(fs::exists(folder.fence())) << "a resumed claim touches no fence";

  // Without a source the answer comes before the fence, so the operation id is not used up.
  EXPECT_EQ(create(createRequest(Ecosystem::herdr, "op-4"), "request"),
            result(unsupportedResult, "op-4", Ecosystem::herdr));
  EXPECT_FALSE(fs::exists(folder.fence()));

  engine->fence = nullptr;
  // The source is there, but without a fence nothing could keep a repeat from starting twice, so
  // nothing is started.
  EXPECT_EQ(create(createRequest(Ecosystem::paseo, "op-5"), "request"), result(unknownResult, "op-5"));
  EXPECT_TRUE(created().empty());
}

TEST_F(CreationReplies, OpencodeIsToldItsAgentBeforeTheCreation) {
  auto opencode = std::make_shared<ScriptedSource>();
  engine->sources[Ecosystem::opencode] = opencode;
  request::ThreadCreate asked = createRequest(Ecosystem::opencode, "op-6");
  // The replies are not looked at here; the order of the source's calls is what counts.
  create(asked, "request without agent");
  // Needs a new operation id: under op-6 this other payload would be a conflict and would not
  // reach the source.
  asked.operationID = "op-7";
  asked.openCodeAgent = "build";
  create(asked, "request with agent");
  // The source is called before each creation, also with "none" when the request names no agent.
  EXPECT_EQ(opencode->calls, (std::vector<std::string>{"agent:none", "create:op-6", "agent:build", "create:op-7"}));
  create(createRequest(Ecosystem::paseo, "op-8"), "paseo request");
  EXPECT_EQ(source->calls, std::vector<std::string>{"create:op-8"}) << "only opencode is told an agent";
}

TEST_F(CreationReplies, SourceErrorsBecomeResults) {
  // One error gives two answers: the result expected of a create and the one expected of a cancel.
  struct Case {
    ThreadCreationError error;
    HostCreationResult create;
    HostCreationCancellationResult cancel;
  };
  const Case cases[] = {
      {ThreadCreationError::unsupported, localValidation, HostCreationCancellationResult::unsupported},
      {ThreadCreationError::invalidSelection, localValidation, HostCreationCancellationResult::rejected},
      {ThreadCreationError::branchSetupFailed, localValidation, HostCreationCancellationResult::rejected},
      {ThreadCreationError::withheld, localValidation, HostCreationCancellationResult::rejected},
      {ThreadCreationError::conflict, unknownResult, HostCreationCancellationResult::unknown},
      {ThreadCreationError::unverifiedCapability, unknownResult, HostCreationCancellationResult::unknown},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The fence remembers each operation, so reusing one id would turn the second case into a
    // lookup and its create error would never be raised.
    const std::string operationID = "op-error-" + std::to_string(++n);
    source->createError = c.error;
    source->cancelError = c.error;
    // The first four errors say that the request was turned down, so the creation failed. Conflict
    // and unverifiedCapability leave the outcome open and become unknown.
    EXPECT_EQ(create(createRequest(Ecosystem::paseo, operationID), "request"), result(c.create, operationID))
        << support::rawValue(c.error);
    const request::ThreadCancel cancel{Ecosystem::paseo, operationID, std::nullopt};
    EXPECT_EQ(runToEnd(ioc, replies.threadCancel(cancel, claim(), {})),
              DataPlaneCodec::encodeCancellation(c.cancel, operationID, Ecosystem::paseo))
        << support::rawValue(c.error);
  }
  // An error that is no creation error: unknown, the lookup's remote id kept.
  source->cancelError.reset();
  source->cancelFails = true;
  source->lookupFails = true;
  const request::ThreadLookup lookup{Ecosystem::paseo, "op-l", std::string("remote-9")};
  // The remote id the device sent comes back in the unknown result, so it is not lost with the
  // failed lookup.
  EXPECT_EQ(runToEnd(ioc, replies.threadLookup(lookup, claim(), {})),
            result(domain::HostCreationUnknown{std::string("remote-9")}, "op-l"));
  const request::ThreadCancel cancel{Ecosystem::paseo, "op-c", std::nullopt};
  EXPECT_EQ(runToEnd(ioc, replies.threadCancel(cancel, claim(), {})),
            DataPlaneCodec::encodeCancellation(HostCreationCancellationResult::unknown, "op-c", Ecosystem::paseo));
}

TEST_F(CreationReplies, LookupStatusCancelAndConfigurationAnswerTheirKinds) {
  const request::ThreadLookup lookup{Ecosystem::paseo, "op-9", std::string("remote-2")};
  // A resumed lookup still asks the source, unlike a resumed create, which starts nothing: a
  // lookup only reads and may be repeated.
  EXPECT_EQ(runToEnd(ioc, replies.threadLookup(lookup, claim(4u), {})), result(source->found, "op-9"));
  const request::ThreadLookup herdrLookup{Ecosystem::herdr, "op-9", std::nullopt};
  EXPECT_EQ(runToEnd(ioc, replies.threadLookup(herdrLookup, claim(), {})),
            result(unsupportedResult, "op-9", Ecosystem::herdr));

  // The answer whenever no usable status is there: the operation asked about, in phase unknown,
  // with the other fields at their defaults.
  ThreadCreationStatus fallback;
  fallback.operationID = "op-9";
  fallback.phase = Phase::unknown;
  ThreadCreationStatus known = source->status;
  // The fake fills in the same id when asked, so the expected status needs it too.
  known.operationID = "op-9";
  const request::ThreadCreationStatus status{Ecosystem::paseo, "op-9"};
  EXPECT_EQ(runToEnd(ioc, replies.threadCreationStatus(status, claim(), {})),
            DataPlaneCodec::encodeCreationStatus(known, Ecosystem::paseo));
  source->status.operationID = "op-other";
  // A status about op-other says nothing of op-9, so the fallback is answered and not the foreign
  // status.
  EXPECT_EQ(runToEnd(ioc, replies.threadCreationStatus(status, claim(), {})),
            DataPlaneCodec::encodeCreationStatus(fallback, Ecosystem::paseo));
  // Back to a matching id, so that the fallback below can only come from the failure.
  source->status.operationID.clear();
  source->statusFails = true;
  EXPECT_EQ(runToEnd(ioc, replies.threadCreationStatus(status, claim(), {})),
            DataPlaneCodec::encodeCreationStatus(fallback, Ecosystem::paseo));
  const request::ThreadCreationStatus herdrStatus{Ecosystem::herdr, "op-9"};
  // A missing source is answered like a failing one, under the ecosystem that was asked.
  EXPECT_EQ(runToEnd(ioc, replies.threadCreationStatus(herdrStatus, claim(), {})),
            DataPlaneCodec::encodeCreationStatus(fallback, Ecosystem::herdr));

  const request::ThreadCancel cancel{Ecosystem::paseo, "op-9", std::nullopt};
  EXPECT_EQ(runToEnd(ioc, replies.threadCancel(cancel, claim(), {})),
            DataPlaneCodec::encodeCancellation(HostCreationCancellationResult::canceled, "op-9", Ecosystem::paseo));
  const request::ThreadCancel resumedHerdr{Ecosystem::herdr, "op-9", std::nullopt};
  // A resumed cancel is answered unknown even where there is no source; only the fresh claim below
  // gets unsupported.
  EXPECT_EQ(runToEnd(ioc, replies.threadCancel(resumedHerdr, claim(2u), {})),
            DataPlaneCodec::encodeCancellation(HostCreationCancellationResult::unknown, "op-9", Ecosystem::herdr));
  EXPECT_EQ(runToEnd(ioc, replies.threadCancel(resumedHerdr, claim(), {})),
            DataPlaneCodec::encodeCancellation(HostCreationCancellationResult::unsupported, "op-9",
                                               Ecosystem::herdr));

  request::ThreadCreationConfiguration configuration;
  configuration.request = {Ecosystem::paseo, "op-9", "agent-1", domain::ThreadSelection{}};
  // The envelope repeats ecosystem, operation and agent of the request, so the cases below differ
  // only in the outcome.
  const auto configured = [&](CreationConfigurationWire::Outcome outcome) {
    return CreationConfigurationWire::encode(
        CreationConfigurationWire::Response{Ecosystem::paseo, "op-9", "agent-1", outcome});
  };
  EXPECT_EQ(runToEnd(ioc, replies.threadCreationConfiguration(configuration, {}, claim(), {})),
            configured(CreationConfigurationWire::Outcome::confirmed));
  // The source would confirm at this point, so unavailable comes from the resumed claim alone.
  EXPECT_EQ(runToEnd(ioc, replies.threadCreationConfiguration(configuration, {}, claim(1u), {})),
            configured(CreationConfigurationWire::Outcome::unavailable));
  source->confirmFails = true;
  EXPECT_EQ(runToEnd(ioc, replies.threadCreationConfiguration(configuration, {}, claim(), {})),
            configured(CreationConfigurationWire::Outcome::unavailable));
  const auto confirms = std::count(source->calls.begin(), source->calls.end(), "confirm:agent-1");
  // Three requests so far, of which the first and the third reached the source. The third counts
  // although it failed, because the call is noted before the exception.
  EXPECT_EQ(confirms, 2) << "a resumed configuration asks nothing";

  // An empty agent id: the source is asked, then the envelope is refused.
  configuration.request.agentID.clear();
  EXPECT_THROW(runToEnd(ioc, replies.threadCreationConfiguration(configuration, {}, claim(), {})), support::Error);
  // Nothing follows the colon because the agent id was empty. The entry proves that the source was
  // asked before the exception.
  EXPECT_EQ(source->calls.back(), "confirm:");
}

TEST_F(CreationReplies, ADamagedOrUnreadableFenceStartsNothing) {
  const request::ThreadCreate asked = createRequest(Ecosystem::paseo, "op-10");
  // A fence file that is not a digest (left by something else).
  fs::create_directories(folder.fence());
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // create reads it. The name comes from the fence itself, or the file would not be found.
  std::ofstream(folder.fence() / CreationFence::fileName("paseo", "op-10")) << "not a digest";
  // Content that does not match this request's digest counts as another request's, so the answer
  // is a conflict.
  EXPECT_EQ(create(asked, "request"), result(conflictResult, "op-10"));
  // A fence folder that cannot be made.
  std::ofstream(folder.path() / "blocked") << "a file";
  // "blocked" is a plain file, so no folder can be made below it.
  engine->fence = std::make_shared<CreationFence>(folder.path() / "blocked" / "CreationOperations");
  // Unlike the damaged file, this fence shows no other request, so the answer is unknown and not a
  // conflict.
  EXPECT_EQ(create(createRequest(Ecosystem::paseo, "op-11"), "request"), result(unknownResult, "op-11"));
  EXPECT_TRUE(created().empty());
}

TEST_F(CreationReplies, TwoProcessesCreatingOneOperationStartItOnce) {
  // The works run in child processes, whose memory and failed expectations this process does not
  // see, so each reports its outcome as a code.
  const std::vector<int> codes = mailbox_testing::raceInChildren(2, [&] {
    boost::asio::io_context childIoc;
    auto childSource = std::make_shared<ScriptedSource>();
    auto childEngine = std::make_shared<Engine>();
    childEngine->sources[Ecosystem::paseo] = childSource;
    // The folder is all the children share; context, source, engine and fence object are each
    // child's own.
    childEngine->fence = std::make_shared<CreationFence>(folder.fence());
    HTTPCreationReplies childReplies(childEngine);
    const Bytes reply = runToEnd(childIoc, childReplies.threadCreate(createRequest(Ecosystem::paseo, "op-12"),
                                                                     support::toBytes("request"), claim(),
                                                                     [] { return true; }));
    // The winner of the fence calls create first. The loser begins with the status and, since it
    // is accepted, goes on to the lookup.
    const bool started = !childSource->calls.empty() && childSource->calls.front() == "create:op-12";
    // 10 stands for a start answered as pending, 11 for a lookup answered as created, and 13 for a
    // reply that does not fit what was called. Two starts would give 10 twice.
    if (started && reply == result(childSource->created, "op-12")) return 10;
    if (!started && reply == result(childSource->found, "op-12")) return 11;
    return 13;
  });
  EXPECT_EQ(codes, (std::vector<int>{10, 11})) << "exactly one process starts the creation";
}

}  // namespace http_creation_replies_test
