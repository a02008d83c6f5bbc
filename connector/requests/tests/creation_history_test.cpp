// Thread creation, lookup, cancel and history page requests against scripted
// creation and history sources in a real engine.

#include <stdexcept>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/creation_bindings.h"
#include "connector/ingress/creation_sources.h"
#include "connector/requests/tests/request_fixture.h"
#include "domain/host_protocols.h"
#include "support/error.h"

namespace creation_history_test {

using namespace request_fixture;
using domain::HostCreationCancellationResult;
using domain::HostCreationResult;
using domain::ThreadCreationError;

// Wraps a typed error without throwing it, so that the handlers' failure mapping has a code to
// choose by; a plain runtime_error in the tables below stands for a failure that has none.
std::exception_ptr creationError(ThreadCreationError code) {
  return std::make_exception_ptr(support::Error(code, "refused"));
}

// A creation source that answers scripted values (or throws), taking 40 ms.
class ScriptedSource final : public CreationSourcing {
 public:
  explicit ScriptedSource(std::shared_ptr<support::ManualClock> clock) : clock_(std::move(clock)) {}
  // Logs "agent:-" for an empty agent, so that a call with no agent can be told from no call at
  // all.
  void setPendingCreateAgent(std::optional<std::string> agent) override {
    calls.push_back("agent:" + agent.value_or("-"));
  }
  support::Task<ThreadCatalogFactsWire> catalog() override { throw std::logic_error("not used"); }
  support::Task<HostCreationResult> create(std::string operationID, domain::ThreadSelection) override {
    // Logged before answer() can throw, so a failing call still shows in the list.
    calls.push_back("create:" + operationID);
    co_return answer();
  }
  support::Task<HostCreationResult> lookup(std::string operationID, std::optional<std::string> remoteID) override {
    calls.push_back("lookup:" + operationID + ":" + remoteID.value_or("-"));
    co_return answer();
  }
  support::Task<HostCreationCancellationResult> cancel(std::string operationID, std::optional<std::string>) override {
    calls.push_back("cancel:" + operationID);
    // The clock moves before the failure is raised, so a cancel that throws has taken its 40 ms
    // too. This repeats answer() because a cancellation has a result type of its own.
    clock_->advance(std::chrono::milliseconds(40));
    if (failWith) std::rethrow_exception(failWith);
    co_return cancellation;
  }

  HostCreationResult result = domain::HostCreationPending{};
  HostCreationCancellationResult cancellation = HostCreationCancellationResult::canceled;
  // Null means success. When set it wins over the scripted result and cancellation, which are then
  // never returned.
  std::exception_ptr failWith;
  std::vector<std::string> calls;

 private:
  HostCreationResult answer() {
    clock_->advance(std::chrono::milliseconds(40));
    if (failWith) std::rethrow_exception(failWith);
    return result;
  }
  // Shared with the fixture, which passes its own clock: time moved here is the time the handlers
  // measure, so a test can expect exactly 40 ms without waiting.
  std::shared_ptr<support::ManualClock> clock_;
};

// Paseo and opencode share one source, so a call for either lands in the same list and a test can
// compare it whole.
struct CreationFixture : Fixture {
  CreationFixture() {
    source = std::make_shared<ScriptedSource>(clock());
    bind(Ecosystem::paseo, source);
    bind(Ecosystem::opencode, source);
  }
  // Binding an ecosystem again replaces its source in place. A null source leaves an entry that is
  // ready but has nothing to call.
  void bind(Ecosystem eco, std::shared_ptr<CreationSourcing> s) {
    road->core().creation().with([&](CreationBox& box) {
      CreationRegistration& r = box.creationRegistrations[eco];
      r.id = 1;
      r.ready = true;
      r.source = std::move(s);
    });
  }
  // Any name other than "threadCreate" and "threadLookup" runs a cancel, and the agent matters to
  // a create alone. The expected replies depend on the fixed ids here: "op-1" comes back as
  // operationID, and "remote-9" as the remoteID of a lookup that failed with a conflict.
  void run(const std::string& service, Ecosystem eco = Ecosystem::paseo,
           std::optional<std::string> agent = std::nullopt) {
    const RequestContext context = contextOf(device());
    if (service == "threadCreate") {
      road->run(creations->handleCreationRequest(
          context, DataPlaneCodec::request::ThreadCreate{eco, "op-1", domain::ThreadSelection{}, agent}));
    } else if (service == "threadLookup") {
      road->run(
          creations->handleLookupRequest(context, DataPlaneCodec::request::ThreadLookup{eco, "op-1", "remote-9"}));
    } else {
      road->run(
          creations->handleCancelRequest(context, DataPlaneCodec::request::ThreadCancel{eco, "op-1", "remote-9"}));
    }
  }
  std::shared_ptr<ScriptedSource> source;
};

TEST(CreationRequests, ResultsAndFailuresGiveTheirRepliesAndOutcomes) {
  struct Case {
    std::string service;
    HostCreationResult result;
    HostCreationCancellationResult cancellation;
    std::exception_ptr error;
    // Empty when the request must leave no completion record, as for a creation that is still
    // pending.
    std::optional<std::string> outcome;
    std::string body;
  };
  // Lookups share this prefix: they are answered with the same "threadCreateResult" kind as
  // creations.
  const std::string create = R"({"eco":"paseo","kind":"threadCreateResult","operationID":"op-1","result":)";
  const std::string cancel = R"({"eco":"paseo","kind":"threadCancelResult","operationID":"op-1","result":)";
  const auto C = HostCreationCancellationResult::canceled;
  // An empty {} result is filler: those rows either throw or run a cancel, which does not read it.
  // Compare the two conflict rows: both answer "unknown", but the create has no remote id to give,
  // while the lookup returns the "remote-9" it was asked about.
  const std::vector<Case> cases = {
      {"threadCreate", domain::HostCreationPending{"r-7"}, C, nullptr, std::nullopt,
       create + R"({"case":"pending","remoteID":"r-7"},"v":2})"},
      {"threadCreate", domain::HostCreationCreated{{"h", "a"}, "res", "abc123"}, C, nullptr, "ok",
       create + R"({"case":"created","key":{"agentID":"a","hostID":"h"},"resolvedCommit":"abc123","resourceID":"res"},"v":2})"},
      {"threadLookup", domain::HostCreationFailed{"quota", std::nullopt}, C, nullptr, "rejected",
       create + R"({"case":"failed","code":"quota"},"v":2})"},
      {"threadLookup", domain::HostCreationUnknown{}, C, nullptr, "rejected", create + R"({"case":"unknown"},"v":2})"},
      {"threadCreate", {}, C, creationError(ThreadCreationError::conflict), "bridgeError",
       create + R"({"case":"unknown"},"v":2})"},
      {"threadLookup", {}, C, creationError(ThreadCreationError::conflict), "bridgeError",
       create + R"({"case":"unknown","remoteID":"remote-9"},"v":2})"},
      {"threadCreate", {}, C, creationError(ThreadCreationError::withheld), "bridgeError",
       create + R"({"case":"failed","code":"local-validation"},"v":2})"},
      {"threadCancel", {}, C, nullptr, "ok", cancel + R"("canceled","v":2})"},
      {"threadCancel", {}, HostCreationCancellationResult::unknown, nullptr, "rejected", cancel + R"("unknown","v":2})"},
      {"threadCancel", {}, C, creationError(ThreadCreationError::withheld), "bridgeError",
       cancel + R"("rejected","v":2})"},
      {"threadCancel", {}, C, std::make_exception_ptr(std::runtime_error("down")), "bridgeError",
       cancel + R"("unknown","v":2})"},
  };
  for (const auto& c : cases) {
    // A new fixture for every row, because the checks count log records and replies from zero.
    CreationFixture f;
    f.source->result = c.result;
    f.source->cancellation = c.cancellation;
    f.source->failWith = c.error;
    f.run(c.service);
    EXPECT_EQ(f.replies(1), std::vector<std::string>{c.body});
    const auto done = f.log().withEvent("serviceCompleted");
    // Must stop the test on a mismatch, since done[0] is read below. A pending row expects zero
    // records and leaves the loop body after the error count.
    ASSERT_EQ(done.size(), c.outcome ? 1u : 0u) << c.body;
    EXPECT_EQ(f.log().count("creationError"), c.error ? 1u : 0u);
    if (!c.outcome) continue;
    EXPECT_EQ(field(done[0], "outcome"), *c.outcome);
    EXPECT_EQ(field(done[0], "service"), c.service);
    // Holds for the failing rows as well, because the source moves the clock before it throws.
    EXPECT_EQ(field(done[0], "sourceMs"), "40");
    // The completion record is tied to the operation, whereas the creationError record below is
    // tied to the connection. Someone tracing one failed request needs both ids.
    EXPECT_EQ(done[0].corr, "op-1");
    if (c.error) {
      // Copied, not bound by reference: withEvent's result is a temporary that is gone after this
      // line.
      const auto error = f.log().withEvent("creationError")[0];
      EXPECT_EQ(error.message.rfind("creation sourcing failed: ", 0), 0u);
      EXPECT_EQ(field(error, "kind"), c.service);
      EXPECT_EQ(error.corr, f.device().session.connID.text());
    }
  }
}

TEST(CreationRequests, WithoutASourceTheDeviceHearsUnsupported) {
  for (const std::string service : {"threadCreate", "threadLookup", "threadCancel"}) {
    CreationFixture f;
    // A registration holding only a resolver has no source either.
    f.bind(Ecosystem::paseo, nullptr);
    f.run(service);
    // A cancel result is a bare string, while create and lookup carry an object, so "unsupported"
    // appears there as the code of a failed case.
    const std::string expected =
        service == "threadCancel"
            ? R"({"eco":"paseo","kind":"threadCancelResult","operationID":"op-1","result":"unsupported","v":2})"
            : R"({"eco":"paseo","kind":"threadCreateResult","operationID":"op-1","result":{"case":"failed","code":"unsupported"},"v":2})";
    EXPECT_EQ(f.replies(1), std::vector<std::string>{expected});
    const auto warning = f.log().withEvent("creationUnsupported");
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].message, "no creation source registered for ecosystem paseo; ruled response sent");
    EXPECT_EQ(field(warning[0], "kind"), service);
    const auto done = f.log().withEvent("serviceCompleted");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(field(done[0], "outcome"), "noSource");
    EXPECT_EQ(done[0].level, LogLevel::warning);
    // No source was called, so there is no source time to report, not even zero.
    EXPECT_EQ(field(done[0], "sourceMs"), "<none>");
    // The fixture still holds the source that was unbound, which is how the test can show that it
    // was left alone.
    EXPECT_TRUE(f.source->calls.empty());
  }
}

TEST(CreationRequests, OnlyOpencodeCreationsSetThePendingAgent) {
  struct Case {
    Ecosystem eco;
    std::optional<std::string> agent;
    // Order counts: the agent must be set before the create that uses it. Opencode makes the call
    // even without an agent, giving "agent:-", while paseo ignores the "plan" it was sent.
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {Ecosystem::opencode, "plan", {"agent:plan", "create:op-1"}},
      {Ecosystem::opencode, std::nullopt, {"agent:-", "create:op-1"}},
      {Ecosystem::paseo, "plan", {"create:op-1"}},
  };
  for (const auto& c : cases) {
    CreationFixture f;
    f.run("threadCreate", c.eco, c.agent);
    EXPECT_EQ(f.source->calls, c.calls);
  }
}

// Calls the two mappings directly, without a road. Creation errors split into a local failure and
// "unknown", which keeps the remote id "r"; an exception without a code counts as unknown. Cancels
// follow the same split except for unsupported: a creation reports it as "local-validation", a
// cancel as unsupported.
TEST(CreationRequests, FailuresMapByTheirCase) {
  struct Case {
    std::exception_ptr error;
    HostCreationResult result;
    HostCreationCancellationResult cancellation;
  };
  const HostCreationResult local = domain::HostCreationFailed{"local-validation", std::nullopt};
  const HostCreationResult unknown = domain::HostCreationUnknown{"r"};
  using R = HostCreationCancellationResult;
  const std::vector<Case> cases = {
      {creationError(ThreadCreationError::invalidSelection), local, R::rejected},
      {creationError(ThreadCreationError::unsupported), local, R::unsupported},
      {creationError(ThreadCreationError::conflict), unknown, R::unknown},
      {creationError(ThreadCreationError::unverifiedCapability), unknown, R::unknown},
      {creationError(ThreadCreationError::branchSetupFailed), local, R::rejected},
      {creationError(ThreadCreationError::withheld), local, R::rejected},
      {std::make_exception_ptr(std::runtime_error("x")), unknown, R::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreationRequests::creationResultFailure(c.error, "r"), c.result);
    EXPECT_EQ(cancellationFailure(c.error), c.cancellation);
  }
}

// --- history pages ----------------------------------------------------------------------------

class ScriptedHistory final : public domain::TimelineSource {
 public:
  support::Task<domain::HistoryPage> history(domain::HistoryRequest request) override {
    // Noted before any failure, and the limit is the one part of the request this source looks at.
    // The page is copied out, so the same script can serve many requests.
    limits.push_back(request.limit);
    if (failWith) std::rethrow_exception(failWith);
    co_return page;
  }
  domain::HistoryPage page;
  std::exception_ptr failWith;
  std::vector<std::int64_t> limits;
};

struct HistoryFixture : Fixture {
  HistoryFixture() {
    source = std::make_shared<ScriptedHistory>();
    road->core().setters().setHistorySource(Ecosystem::happy, source);
  }
  void page(std::int64_t limit = 50, Ecosystem eco = Ecosystem::happy) {
    domain::HistoryRequest request;
    request.agentID = "a-1";
    request.limit = limit;
    road->run(history->handleHistoryPageRequest(contextOf(device()),
                                                DataPlaneCodec::request::HistoryPage{eco, "r-1", request}));
  }
  std::shared_ptr<ScriptedHistory> source;
};

// The device gets this same page whether the source is missing or has failed; the log records are
// what tell the two apart.
const std::string kEmptyPage =
    R"({"eco":"happy","kind":"historyPageResponse","page":{"availability":{"case":"unavailable","reason":"orderUnavailable"},"messages":[]},"requestID":"r-1","v":2})";

TEST(HistoryRequests, MissingAndFailingSourcesAnswerTheEmptyPage) {
  {
    HistoryFixture f;
    // Clears every ecosystem, including the source the fixture has just set for happy.
    for (const Ecosystem eco : allEcosystems) f.road->core().setters().setHistorySource(eco, nullptr);
    f.page();
    EXPECT_EQ(f.replies(1), std::vector<std::string>{kEmptyPage});
    EXPECT_EQ(field(f.log().withEvent("creationUnsupported").at(0), "kind"), "historyPage");
    EXPECT_EQ(field(f.log().withEvent("serviceCompleted").at(0), "outcome"), "noSource");
  }
  {
    HistoryFixture f;
    f.source->failWith = std::make_exception_ptr(std::runtime_error("gone"));
    f.page();
    EXPECT_EQ(f.replies(1), std::vector<std::string>{kEmptyPage});
    // History failures share the creation event and its message prefix, so a search for
    // creationError finds both kinds.
    EXPECT_EQ(f.log().withEvent("creationError").at(0).message, "creation sourcing failed: gone");
    EXPECT_EQ(field(f.log().withEvent("serviceCompleted").at(0), "outcome"), "bridgeError");
  }
}

// The issue is part of the page the source returned, not a failure of the read: it travels to the
// device beside the cursors, and the outcome stays "ok".
TEST(HistoryRequests, APageWithAnIssueStillCompletesOk) {
  HistoryFixture f;
  f.source->page.issue = domain::TranscriptSyncError::staleRead;
  f.source->page.nextOlder = domain::TimelineCursor{"c-1"};
  f.source->page.availability = domain::availability::More{"rc"};
  f.page();
  EXPECT_EQ(f.replies(1),
            std::vector<std::string>{
                R"({"eco":"happy","kind":"historyPageResponse","page":{"availability":{"case":"more","remoteCursor":"rc"},"issue":"staleRead","messages":[],"nextOlderOpaque":"c-1"},"requestID":"r-1","v":2})"});
  EXPECT_EQ(field(f.log().withEvent("serviceCompleted").at(0), "outcome"), "ok");
}

TEST(HistoryRequests, TheLimitIsClampedBeforeTheSourceSeesIt) {
  HistoryFixture f;
  for (std::int64_t limit : {std::int64_t{0}, std::int64_t{-3}, std::int64_t{1}, std::int64_t{50}, std::int64_t{200},
                             std::int64_t{201}, std::numeric_limits<std::int64_t>::max()}) {
    f.page(limit);
  }
  // The range is 1 to 200, ends included: 0 and -3 rise to 1, 201 and the largest integer fall to
  // 200, and 1, 50 and 200 pass unchanged.
  EXPECT_EQ(f.source->limits, (std::vector<std::int64_t>{1, 1, 1, 50, 200, 200, 200}));
}

TEST(HistoryRequests, APageTooLargeForTheSessionIsRefusedAsCapacityExceeded) {
  HistoryFixture f;
  domain::ChatMessage message;
  // The id alone is as long as the reply cap, so the page must exceed it once the quotes and other
  // fields are added.
  message.id = std::string(HistoryRequests::replyCapBytes, 'm');
  message.agentID = "a-1";
  f.source->page.messages.push_back(message);
  f.page();
  EXPECT_EQ(
      f.replies(1),
      std::vector<std::string>{
          R"({"eco":"happy","kind":"historyPageResponse","page":{"availability":{"case":"unavailable","reason":"capacityExceeded"},"messages":[]},"requestID":"r-1","v":2})"});
  const auto done = f.log().withEvent("serviceCompleted");
  // The source did answer, so this is neither "bridgeError" nor "noSource": the page was turned
  // down for its size, and the device gets an empty one that says why.
  EXPECT_EQ(field(done.at(0), "outcome"), "rejected");
  EXPECT_EQ(done.at(0).level, LogLevel::warning);
}

}  // namespace creation_history_test
