// Git facts reads in a real engine over fakes, answered through a scripted
// lane reply: decoding and budgets, the session check and notice orders, the
// four ways to the facts (Debian's git on temporary repositories for the
// direct ones, scripted git pages for the page cache's), a binding that
// changes under the read, and reads that end silently.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "connector/engine/lane_engine.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/engine/creation_bindings.h"
#include "connector/ingress/response_send.h"
#include "connector/lane/reads/git_facts_reads.h"
#include "connector/lane/reads/tests/lane_reply_capture.h"
#include "connector/model/git_facts_wire.h"
#include "git/git_command_executor.h"
#include "git/tests/git_test_support.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/task_handle.h"

namespace git_facts_reads_test {

using namespace engine_fakes;
using namespace varn::connector;
using git::testing::TempDir;

// Has to agree with kMainFacts below, which is the JSON these facts encode to: the two flags are
// isDefault and occupied.
git::GitFactsFacts mainBranch() {
  git::GitFactsCases::Git facts;
  facts.currentBranch = "main";
  facts.branches.push_back({"refs/heads/main", "main", true, true});
  return facts;
}

// The values reappear in the expected "life" JSON of the page cache test, so a change here needs
// the same change there. readRevision is left unset and is expected as 0.
git::GitFactsLife forcedLife() {
  git::GitFactsLife life;
  life.processInstance = "P";
  life.sourceID = 3;
  life.scope = "s";
  life.entryID = "e";
  life.successVersion = 1;
  life.verification = 1;
  life.refresh = "fresh";
  life.authority = git::GitFactsAuthority::authoritative;
  life.forceExecuted = true;
  return life;
}

// Git pages answering at once with what the test set; `during` runs inside
// every call (to change the engine while the cache serves).
class ScriptedPages final : public GitFactsPages {
 public:
  // The call is noted before the failure is thrown and before `admit` is read, so a failed
  // admission still appears in `calls` and `during` can still act on the engine first.
  support::Task<DirectoryAdmit> admitDirectory(std::string eco, std::string directory, std::uint64_t source) override {
    note("admit " + eco + " " + directory + " " + std::to_string(source));
    if (admitFailure) std::rethrow_exception(admitFailure);
    co_return admit;
  }
  support::Task<git::GitFactsFacts> serveGit(std::string eco, std::string directory,
                                             std::optional<std::uint64_t> source, bool revalidate,
                                             std::optional<support::Instant> cutoff) override {
    // A missing source is written as 0, and " revalidate" is added only when asked for, so
    // comparing the string also checks the flag.
    note("serve " + eco + " " + directory + " " + std::to_string(source.value_or(0)) +
         (revalidate ? " revalidate" : ""));
    cutoffs.push_back(cutoff);
    // Parking comes after the note and before the result. A test can therefore wait until the call
    // is visible and then cancel a read that is truly in the middle of serving.
    if (park) co_await park();
    if (failure) std::rethrow_exception(failure);
    co_return served;
  }
  // Shares `failure` and `cutoffs` with serveGit, but has no park: a test that needs a suspended
  // read must use the normal one.
  support::Task<std::pair<git::GitFactsFacts, git::GitFactsLife>> readGitAuthoritatively(
      std::string eco, std::string directory, std::uint64_t source, std::string reason,
      std::optional<support::Instant> cutoff) override {
    note("force " + eco + " " + directory + " " + std::to_string(source) + " " + reason);
    cutoffs.push_back(cutoff);
    if (failure) std::rethrow_exception(failure);
    co_return forced;
  }
  // Not a coroutine, so it answers within the caller's step. It also goes through note(), which
  // means `during` runs for this call too and has to tell the calls apart.
  std::optional<std::uint64_t> gitNoticeRevision(const std::string& eco, const std::string& directory,
                                                 std::uint64_t source, const git::GitFactsFacts&) override {
    note("revision " + eco + " " + directory + " " + std::to_string(source));
    return revision;
  }
  // The call is appended before `during` runs, so inside the hook calls.size() already counts the
  // current call: 1 during admission, 2 during the read that follows.
  void note(std::string call) {
    calls.push_back(std::move(call));
    if (during) during();
  }

  std::vector<std::string> calls;
  std::vector<std::optional<support::Instant>> cutoffs;
  std::function<void()> during;
  std::function<support::Task<void>()> park;
  DirectoryAdmit admit = DirectoryAdmit::admitted;
  git::GitFactsFacts served = mainBranch();
  std::pair<git::GitFactsFacts, git::GitFactsLife> forced{mainBranch(), forcedLife()};
  std::optional<std::uint64_t> revision;
  std::exception_ptr failure;
  std::exception_ptr admitFailure;  // thrown where nothing should throw
};

// The JSON is put together by hand so that tests can add malformed fields. `extra` must be empty
// or begin with a comma, since it is placed right before the closing brace.
std::string request(const std::string& eco, const std::string& directory, const std::string& extra = "",
                    const std::string& machine = "m-1") {
  // Only the directory is encoded as JSON, which lets a test pass a path with a NUL byte. `eco`
  // and `machine` go in raw and must not need escaping.
  return R"({"v":1,"kind":"gitFacts","eco":")" + eco + R"(","requestID":"r-1","machineID":")" + machine +
         R"(","directory":)" + support::writeJson(support::Json(directory)) + extra + "}";
}

struct Fixture {
  // The session starts with budgets, forced reads and notices all negotiated. `configure` runs
  // last, so a test can take any of them away before the session is added.
  explicit Fixture(std::function<void(Session&)> configure = nullptr) {
    reads = std::make_unique<GitFactsReads>(gitFactsReadFaces(h.core().lane(), engineReplies), pages);
    session = addSession(h.core(), [&](Session& s) {
      s.readBudget = true;
      s.gitFactsForce = "1";
      s.gitNotice = true;
      if (configure) configure(s);
    });
  }
  ~Fixture() { h.stop(); }

  // An empty `gate` means no gate function at all, which is different from a gate that allows no
  // directory; the latter cannot be expressed here.
  void bind(Ecosystem eco, std::uint64_t id, bool source, std::set<std::string> gate = {}, bool ready = true) {
    h.core().creation().with([&](CreationBox& box) {
      CreationRegistration& r = box.creationRegistrations[eco];
      r.id = id;
      r.ready = ready;
      r.source = source ? std::make_shared<IdleCreationSource>() : nullptr;
      if (gate.empty()) {
        r.directoryGate = nullptr;
      } else {
        // The set is captured by value because the registration keeps the function after bind()
        // has returned.
        r.directoryGate = [gate] { return gate; };
      }
    });
  }
  // The lane cutoff, the ingress notice order and the detached authorization stay at their
  // defaults; a test that needs one sets it on the returned read.
  GitFactsRead read(const std::string& payload) {
    GitFactsRead r;
    r.payload = support::Bytes(payload.begin(), payload.end());
    r.connID = session.connID;
    r.generation = session.generation;
    r.agentModelReply = lane.capture();
    return r;
  }
  void run(GitFactsRead r) { h.run(reads->handleGitFactsRequest(std::move(r))); }
  // Unlike run(), this returns while the read may still be waiting. The caller drives the harness
  // and can cancel through the handle.
  support::TaskHandle<void> start(GitFactsRead r) {
    // The lambda is mutable because the read is moved out of its capture; it can be called just
    // once.
    return support::spawn(h.ioc.get_executor(),
                          [this, r = std::move(r)]() mutable { return reads->handleGitFactsRequest(std::move(r)); });
  }
  // Runs one read and answers its reply, or "<none>".
  std::string answer(GitFactsRead r) {
    // Comparing sizes keeps the reply of an earlier read from being taken for this one's when this
    // read ends without an answer.
    const std::size_t before = replies.size();
    run(std::move(r));
    return replies.size() > before ? replies.back() : "<none>";
  }
  std::string answer(const std::string& payload) { return answer(read(payload)); }
  std::int64_t badFrames() {
    return engine_fakes::EngineProbe(h.core()).stats().badFrames;
  }
  // Fetches the engine's session anew on each call. The `session` member is what addSession
  // returned and does not show the notice orders drawn later.
  Session stored() {
    return engine_fakes::EngineProbe(h.core()).session(session.connID);
  }

  // Declared ahead of the harness, so it is set up before the engine exists and torn down after
  // it.
  git::testing::GitEnvironment environment;
  Harness h;
  EngineReplies engineReplies{h.core()};
  // The pages are kept alongside the reads that share them, so a test can script them and inspect
  // their calls between reads.
  std::shared_ptr<ScriptedPages> pages = std::make_shared<ScriptedPages>();
  std::unique_ptr<GitFactsReads> reads;
  Session session;
  lane_reply_capture::LaneReplies lane;
  std::vector<std::string>& replies = lane.replies;
  std::vector<std::optional<support::Instant>>& cutoffs = lane.cutoffs;
  std::vector<std::optional<DownlinkReadTrace>>& traces = lane.traces;
};

const std::string kMainFacts =
    R"({"branches":[{"fullName":"refs/heads/main","isDefault":true,"occupied":true,"shortName":"main"}],"case":"git","currentBranch":"main","undecodableLineCount":0})";
// A fresh repository with one commit: git knows no default branch.
const std::string kRepoFacts =
    R"({"branches":[{"fullName":"refs/heads/main","occupied":true,"shortName":"main"}],"case":"git","currentBranch":"main","undecodableLineCount":0})";

// The answer with sorted keys: revision and life only when given.
std::string reply(const std::string& eco, const std::string& facts, const std::string& revision = "",
                  const std::string& life = "") {
  // Keys have to be appended in alphabetical order, because the tests compare whole strings:
  // gitRevision sits between facts and kind, life between kind and requestID. The revision is a
  // quoted string, not a number.
  std::string out = R"({"eco":")" + eco + R"(","facts":)" + facts;
  if (!revision.empty()) out += R"(,"gitRevision":")" + revision + "\"";
  out += R"(,"kind":"gitFactsResponse")";
  if (!life.empty()) out += R"(,"life":)" + life;
  return out + R"(,"requestID":"r-1","v":2})";
}
std::string unavailableFacts(const std::string& reason) {
  return R"({"case":"unavailable","reason":")" + reason + R"("})";
}

TEST(GitFactsReads, RequestsThatDoNotDecodeAreCountedAndUnanswered) {
  Fixture f;
  // The cases in turn: remainingMs must be a positive whole JSON number, "read" accepts neither
  // "cacheAllowed" nor "fresh", the ecosystem must be known, version and kind must match, and
  // requestID, machineID and directory are each required. The last payload is not JSON at all.
  const std::vector<std::string> bad = {
      request("paseo", "/p", R"(,"remainingMs":0)"),
      request("paseo", "/p", R"(,"remainingMs":-1)"),
      request("paseo", "/p", R"(,"remainingMs":1.5)"),
      request("paseo", "/p", R"(,"remainingMs":true)"),
      request("paseo", "/p", R"(,"remainingMs":"100")"),
      request("paseo", "/p", R"(,"read":"cacheAllowed")"),
      request("paseo", "/p", R"(,"read":"fresh")"),
      request("nope", "/p"),
      R"({"v":2,"kind":"gitFacts","eco":"paseo","requestID":"r","machineID":"m","directory":"/p"})",
      R"({"v":1,"kind":"gitFact","eco":"paseo","requestID":"r","machineID":"m","directory":"/p"})",
      R"({"v":1,"kind":"gitFacts","eco":"paseo","machineID":"m","directory":"/p"})",
      R"({"v":1,"kind":"gitFacts","eco":"paseo","requestID":"r","directory":"/p"})",
      R"({"v":1,"kind":"gitFacts","eco":"paseo","requestID":"r","machineID":"m"})",
      "not json",
  };
  for (const auto& payload : bad) EXPECT_EQ(f.answer(payload), "<none>") << payload;
  // Each payload is counted exactly once, and the session's negotiated budget makes no difference
  // to a value that does not decode.
  EXPECT_EQ(f.badFrames(), static_cast<std::int64_t>(bad.size()));
  const auto warnings = f.h.log->withEvent("badFrame");
  ASSERT_EQ(warnings.size(), bad.size());
  for (const auto& warning : warnings) {
    EXPECT_EQ(warning.message, "gitFactsRequest decode failed");
    EXPECT_EQ(warning.level, observability::LogLevel::warning);
    EXPECT_EQ(warning.category, "relay.data");
    // The record is correlated by connection, because a request that failed to decode has no
    // request ID to rely on.
    EXPECT_EQ(warning.corr, f.session.connID.text());
    EXPECT_TRUE(warning.fields.empty());
  }
  EXPECT_TRUE(f.pages->calls.empty());
}

TEST(GitFactsReads, TheBudgetDecision) {
  using namespace GitFactsWire;
  const support::Instant t0 = support::Instant{} + std::chrono::hours(1);
  struct Case {
    std::optional<std::uint64_t> remainingMs;
    bool negotiated;
    GitReadBudgetDecision decision;
  };
  // A missing budget is Legacy on either kind of session, while 50 ms is accepted as t0 + 50 ms
  // only if negotiated. The largest value saturates at the maximum instant instead of overflowing.
  const std::vector<Case> cases = {
      {std::nullopt, true, budget::Legacy{}},
      {std::nullopt, false, budget::Legacy{}},
      {50, false, budget::Rejected{}},
      {50, true, budget::Accepted{t0 + std::chrono::milliseconds(50)}},
      {std::numeric_limits<std::uint64_t>::max(), true, budget::Accepted{support::Instant::max()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readBudgetDecision(c.remainingMs, c.negotiated, t0), c.decision) << c.remainingMs.value_or(0);
  }
}

TEST(GitFactsReads, TheReadsCutoffIsTheEarlierOfItsBudgetAndTheLanes) {
  // Opencode without a gate answers at once, so only the cutoff matters here.
  Fixture f;
  // The clock is not advanced in this test, so this instant is also the one that each read below
  // counts from.
  const support::Instant now = f.h.clock->monotonicNow();
  struct Case {
    std::string extra;
    std::optional<support::Instant> laneCutoff;
    std::optional<support::Instant> cutoff;
  };
  // A budget of 5 s against a lane cutoff at 2 s gives 2 s, and against 9 s gives 5 s. The lane's
  // cutoff only tightens a budget: without one it is ignored, even when it is set.
  const std::vector<Case> cases = {
      {R"(,"remainingMs":5000)", std::nullopt, now + std::chrono::seconds(5)},
      {R"(,"remainingMs":5000)", now + std::chrono::seconds(2), now + std::chrono::seconds(2)},
      {R"(,"remainingMs":5000)", now + std::chrono::seconds(9), now + std::chrono::seconds(5)},
      {"", now + std::chrono::seconds(2), std::nullopt},  // legacy: no cutoff at all
      {R"(,"remainingMs":18446744073709551615)", std::nullopt, support::Instant::max()},
  };
  for (const auto& c : cases) {
    GitFactsRead r = f.read(request("opencode", "/p", c.extra));
    r.laneCutoff = c.laneCutoff;
    // This must be an ASSERT: with no reply captured, the back() calls below would read an empty
    // vector.
    ASSERT_EQ(f.answer(std::move(r)), reply("opencode", unavailableFacts("directory-not-in-catalog"))) << c.extra;
    EXPECT_EQ(f.cutoffs.back(), c.cutoff) << c.extra;
    EXPECT_EQ(f.traces.back(), (DownlinkReadTrace{"gitFactsResponse", "r-1"}));
  }
  // A budget from a session that did not negotiate budgets.
  engine_fakes::EngineProbe(f.h.core()).editSession(f.session.connID, [&](Session& s) { s.readBudget = false; });
  // The same payload that was accepted above is now refused, so it is the session's state that
  // decides and not the request.
  EXPECT_EQ(f.answer(request("opencode", "/p", R"(,"remainingMs":5000)")), "<none>");
  EXPECT_EQ(f.badFrames(), 1);
  EXPECT_EQ(f.h.log->withEvent("badFrame").at(0).message, "gitFactsRequest read budget rejected");
  EXPECT_EQ(f.h.log->withEvent("badFrame").at(0).corr, f.session.connID.text());
}

TEST(GitFactsReads, OpencodeIsReadDirectlyInItsGatedDirectoriesOnly) {
  Fixture f;
  TempDir repo;
  git::testing::makeRepository(repo.path());
  TempDir plain;
  f.bind(Ecosystem::opencode, 1, false, {repo.path(), plain.path()}, false);  // readiness is not consulted
  const std::string force = R"(,"read":"force")";
  // A forced read is answered like a normal one here: the reply carries neither a life nor a
  // revision.
  EXPECT_EQ(f.answer(request("opencode", repo.path(), force)), reply("opencode", kRepoFacts));
  // This directory passes the gate but holds no repository, which is a proper answer of its own
  // and not an unavailable one.
  EXPECT_EQ(f.answer(request("opencode", plain.path())), reply("opencode", R"({"case":"notGit"})"));
  TempDir outside;
  // A real repository is created outside the gate, so the refusal below can only come from the
  // gate and not from git finding nothing.
  git::testing::makeRepository(outside.path());
  EXPECT_EQ(f.answer(request("opencode", outside.path())),
            reply("opencode", unavailableFacts("directory-not-in-catalog")));
  // No page cache, no notice order, one probe record each.
  EXPECT_TRUE(f.pages->calls.empty());
  EXPECT_EQ(f.stored().nextGitScopeOrder, 0u);
  const auto probes = f.h.log->withEvent("gitFactsProbe");
  // The refused directory leaves a probe record as well, hence three.
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(probes[0].message, "probe ok");
  EXPECT_EQ(probes[0].corr, f.session.connID.text());
  EXPECT_EQ(probes[1].message, "probe notGit");
  EXPECT_EQ(probes[2].message, "probe unavailable");
}

TEST(GitFactsReads, TheWaysThroughThePageCache) {
  const std::string life =
      R"({"authority":"authoritative","entryID":"e","forceExecuted":true,"processInstance":"P","readRevision":0,"refresh":"fresh","scope":"s","sourceID":3,"successVersion":1,"verification":1})";
  struct Case {
    std::string name;
    std::string extra;
    bool source;
    bool sessionForce;
    std::vector<std::string> calls;
    std::string answer;
  };
  // Admission comes first, then the read, then the notice revision. The 3 in each call is the id
  // of the binding, passed on as the source.
  const std::vector<std::string> forcedCalls = {"admit paseo /p/a 3", "force paseo /p/a 3 force",
                                                "revision paseo /p/a 3"};
  const std::vector<std::string> normalCalls = {"admit paseo /p/a 3", "serve paseo /p/a 3 revalidate",
                                                "revision paseo /p/a 3"};
  // A forced read without a source ends before the cache is asked for anything. A forced read on a
  // session that did not negotiate it is not refused: it becomes a normal revalidating read, and
  // its reply has no life.
  const std::vector<Case> cases = {
      {"forced", R"(,"read":"force")", true, true, forcedCalls, reply("paseo", kMainFacts, "7", life)},
      {"forced without a source", R"(,"read":"force")", false, true, {},
       reply("paseo", unavailableFacts("no-creation-source"))},
      {"normal", "", true, true, normalCalls, reply("paseo", kMainFacts, "7")},
      {"force not allowed", R"(,"read":"force")", true, false, normalCalls, reply("paseo", kMainFacts, "7")},
  };
  for (const auto& c : cases) {
    Fixture f([&](Session& s) {
      if (!c.sessionForce) s.gitFactsForce.reset();
    });
    // Comes back in the replies as "gitRevision":"7". The case without a source never asks for it.
    f.pages->revision = 7;
    f.bind(Ecosystem::paseo, 3, c.source);
    EXPECT_EQ(f.answer(request("paseo", "/p/a", c.extra)), c.answer) << c.name;
    EXPECT_EQ(f.pages->calls, c.calls) << c.name;
    EXPECT_EQ(f.h.log->count("gitFactsProbe"), 0u) << c.name;
    EXPECT_EQ(f.h.log->count("serviceCompleted"), 0u) << c.name;
  }
}

TEST(GitFactsReads, RefusalsFailuresAndABindingThatChangedUnderTheRead) {
  const std::string rebind = "rebind";
  struct Case {
    std::string name;
    std::string extra;
    DirectoryAdmit admit;
    std::exception_ptr failure;
    bool rebindDuringRead;  // the registration is replaced once the cache is asked
    std::string facts;
  };
  // Wraps a transport failure code in the error type whose code the read turns into the wire
  // reason, for example timeout into "timeout". Other exceptions end up as "query-failed".
  const auto failure = [](git::GitTransportFailure code) {
    return std::make_exception_ptr(support::Error(code, "git"));
  };
  const std::string force = R"(,"read":"force")";
  // A replaced binding turns the result into "query-failed", whether it was served, forced or a
  // refusal by the catalog, since it was obtained under a registration that no longer holds.
  const std::vector<Case> cases = {
      {"not in catalog", "", DirectoryAdmit::notInCatalog, nullptr, false,
       unavailableFacts("directory-not-in-catalog")},
      {"not in catalog, binding replaced", "", DirectoryAdmit::notInCatalog, nullptr, true,
       unavailableFacts("query-failed")},
      {"no current catalog", force, DirectoryAdmit::catalogUnavailable, nullptr, false,
       unavailableFacts("query-failed")},
      {"git timed out", "", DirectoryAdmit::admitted, failure(git::GitTransportFailure::timeout), false,
       unavailableFacts("timeout")},
      {"git failed", force, DirectoryAdmit::admitted, failure(git::GitTransportFailure::rpcFailure), false,
       unavailableFacts("rpc-failure")},
      {"other failure", "", DirectoryAdmit::admitted, std::make_exception_ptr(std::runtime_error("x")), false,
       unavailableFacts("query-failed")},
      {"read no longer current", "", DirectoryAdmit::admitted,
       std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)), false,
       unavailableFacts("query-failed")},
      {"served, binding replaced", "", DirectoryAdmit::admitted, nullptr, true, unavailableFacts("query-failed")},
      {"forced, binding replaced", force, DirectoryAdmit::admitted, nullptr, true, unavailableFacts("query-failed")},
      // A forced read that throws keeps the error's reason without a second check.
      {"forced failure, binding replaced", force, DirectoryAdmit::admitted,
       failure(git::GitTransportFailure::timeout), true, unavailableFacts("timeout")},
      {"served failure, binding replaced", "", DirectoryAdmit::admitted, failure(git::GitTransportFailure::timeout),
       true, unavailableFacts("query-failed")},
  };
  // A new fixture for each case, because the rebinding and the recorded calls would otherwise
  // carry over and upset the call count that the hook relies on.
  for (const auto& c : cases) {
    Fixture f;
    f.bind(Ecosystem::paseo, 3, true);
    f.pages->admit = c.admit;
    f.pages->failure = c.failure;
    if (c.rebindDuringRead) {
      f.pages->during = [&f] {
        // The rebinding has to hit the last cache call before the binding is checked again. An
        // admitted directory makes two calls, admission and read, so it happens in the second; a
        // refused one stops after admission, so it happens in the first.
        const std::size_t readCall = f.pages->admit == DirectoryAdmit::admitted ? 2 : 1;
        if (f.pages->calls.size() == readCall) f.bind(Ecosystem::paseo, 4, true);
      };
    }
    EXPECT_EQ(f.answer(request("paseo", "/p/a", c.extra)), reply("paseo", c.facts)) << c.name;
  }
  // Unavailable facts of a forced read carry no life.
  Fixture f;
  f.bind(Ecosystem::paseo, 3, true);
  // Only the facts are replaced; the pair still holds forcedLife(), so the missing life in the
  // reply is the read's own doing.
  f.pages->forced.first = git::GitFactsCases::Unavailable{"busy"};
  EXPECT_EQ(f.answer(request("paseo", "/p/a", force)), reply("paseo", unavailableFacts("busy")));
}

TEST(GitFactsReads, WithoutASourceGitIsReadDirectlyAndFenced) {
  Fixture f;
  TempDir repo;
  git::testing::makeRepository(repo.path());
  // A configuration naming programs git would run for the repository.
  TempDir outside;
  // Both programs below would create this file, so its absence proves that neither was run.
  const std::string marker = outside / "ran";
  const std::string program = git::testing::writeScript(outside / "monitor", "touch '" + marker + "'");
  // Git starts the configured fsmonitor program when it refreshes the index, and the
  // post-index-change hook after it writes the index. Either would be code chosen by the
  // repository and not by this program.
  git::testing::git(repo.path(), "config core.fsmonitor '" + program + "'");
  git::testing::writeScript(repo / ".git/hooks/post-index-change", "touch '" + marker + "'");
  f.bind(Ecosystem::paseo, 3, false, {repo.path()});
  EXPECT_EQ(f.answer(request("paseo", repo.path())), reply("paseo", kRepoFacts));
  // `outside` exists on disk but is not in the gate's set, so it is refused before git could
  // report on it.
  EXPECT_EQ(f.answer(request("paseo", outside.path())), reply("paseo", unavailableFacts("directory-not-in-catalog")));
  EXPECT_FALSE(git::testing::exists(marker));
  EXPECT_TRUE(f.pages->calls.empty());
  const auto probes = f.h.log->withEvent("gitFactsProbe");
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].message, "probe ok");
  // A source bound while git runs voids the answer (the gate is asked twice:
  // for git's allowed directories, then by the facts service).
  int gateCalls = 0;
  // Replaces the gate alone. The registration keeps its id 3, so what voids the answer is the
  // source that appears and not a new id.
  f.h.core().creation().with([&](CreationBox& box) {
    box.creationRegistrations[Ecosystem::paseo].directoryGate = [&f, &gateCalls, dir = repo.path()] {
      // The first call passes with no source bound. The second binds one, so the check after the
      // git run finds a source where the read began without one and discards facts that git did
      // deliver.
      if (++gateCalls == 2) {
        f.h.core().creation().with([](CreationBox& inner) {
          inner.creationRegistrations[Ecosystem::paseo].source = std::make_shared<IdleCreationSource>();
        });
      }
      return std::set<std::string>{dir};
    };
  });
  EXPECT_EQ(f.answer(request("paseo", repo.path())), reply("paseo", unavailableFacts("query-failed")));
  // No notice order was spent on an answer without a source, and none carries a revision.
  EXPECT_EQ(f.stored().gitNoticeScope, std::nullopt);
}

TEST(GitFactsReads, SessionChecksAndNoticeOrders) {
  Fixture f;
  f.bind(Ecosystem::paseo, 3, true);
  f.pages->revision = 5;
  // A session-less read without a detached authorization: nothing at all.
  GitFactsRead stale = f.read(request("paseo", "/p/a"));
  // No stored session has this generation, and the detached authorization is left unset, so
  // nothing can vouch for the read.
  stale.generation = support::Uuid::random();
  EXPECT_EQ(f.answer(stale), "<none>");
  EXPECT_TRUE(f.pages->calls.empty());
  // Not even a bad frame is logged: a stale read is not treated as the client's error.
  EXPECT_EQ(f.h.log->records().size(), 0u);

  // Eligible reads draw orders from the session, or take the lane's.
  EXPECT_EQ(f.answer(request("paseo", "/p/a")), reply("paseo", kMainFacts, "5"));
  // With no order from the lane, the session's counter goes from 0 to 1 and that 1 becomes the
  // admitted order.
  EXPECT_EQ(f.stored().nextGitScopeOrder, 1u);
  EXPECT_EQ(f.stored().admittedGitScopeOrder, 1u);
  ASSERT_TRUE(f.stored().gitNoticeScope);
  EXPECT_EQ(f.stored().gitNoticeScope->machineID, "m-1");
  EXPECT_EQ(f.stored().gitNoticeScope->sourceID, 3u);
  GitFactsRead lane = f.read(request("paseo", "/p/b"));
  // An order supplied by the lane is used as it is. The session's own counter stays at 1 while the
  // admitted order jumps to 9.
  lane.ingressNoticeOrder = 9;
  f.answer(lane);
  EXPECT_EQ(f.stored().nextGitScopeOrder, 1u);
  EXPECT_EQ(f.stored().admittedGitScopeOrder, 9u);
  EXPECT_EQ(f.stored().gitNoticeScope->directory, "/p/b");
  // A lower order never moves the scope back.
  GitFactsRead older = f.read(request("paseo", "/p/c"));
  // Order 4 is below the admitted 9, so this read must not claim the scope although it finishes
  // later. Without that rule a slow early request could point notices back at a directory the
  // device has left.
  older.ingressNoticeOrder = 4;
  f.answer(older);
  EXPECT_EQ(f.stored().gitNoticeScope->directory, "/p/b");
  EXPECT_EQ(f.stored().admittedGitScopeOrder, 9u);

  // Not eligible: no order, no authorization, no revision; still answered.
  const std::vector<std::string> ineligible = {
      request("paseo", "relative/dir"),
      request("paseo", std::string("/p/a\0b", 6)),
      request("paseo", "/p/a", "", ""),
  };
  f.pages->calls.clear();
  for (const auto& payload : ineligible) {
    GitFactsRead r = f.read(payload);
    // 20 is above the admitted 9, so an ineligible read that was wrongly let through would show up
    // as a moved scope below.
    r.ingressNoticeOrder = 20;
    EXPECT_EQ(f.answer(std::move(r)), reply("paseo", kMainFacts)) << payload;
  }
  // Revalidation depends on notice eligibility too: these reads are served from the cache without
  // asking for it, since no notice could deliver the fresher facts.
  for (const auto& call : f.pages->calls) {
    EXPECT_EQ(call.find("revision"), std::string::npos) << call;
    EXPECT_EQ(call.find("revalidate"), std::string::npos) << call;
  }
  EXPECT_EQ(f.stored().nextGitScopeOrder, 1u);
  EXPECT_EQ(f.stored().admittedGitScopeOrder, 9u);
  // The request was eligible before. With notices switched off on the session it draws no order
  // and its reply has no revision.
  engine_fakes::EngineProbe(f.h.core()).editSession(f.session.connID, [&](Session& s) { s.gitNotice = false; });
  EXPECT_EQ(f.answer(request("paseo", "/p/a")), reply("paseo", kMainFacts));
  EXPECT_EQ(f.stored().nextGitScopeOrder, 1u);
}

TEST(GitFactsReads, ADetachedAuthorizationStandsInForAGoneSession) {
  Fixture f;
  f.bind(Ecosystem::paseo, 3, true);
  f.pages->revision = 5;
  // The read still carries this connection's ID and generation, but they no longer lead to a
  // session, so the authorization on the read has to decide.
  engine_fakes::EngineProbe(f.h.core()).eraseSession(f.session.connID);
  struct Case {
    GitDetachedAuthorization authorization;
    std::string extra;
    std::string call;  // the page cache read it makes, or none
  };
  // The first flag permits a forced read and the second a budget. Without the first the forced
  // read falls back to a normal one; without the second the budget is refused and the cache is
  // never reached.
  const std::vector<Case> cases = {
      {{true, true}, R"(,"read":"force","remainingMs":1000)", "force paseo /p/a 3 force"},
      {{false, true}, R"(,"read":"force","remainingMs":1000)", "serve paseo /p/a 3"},
      {{true, false}, R"(,"remainingMs":1000)", ""},  // a budget it did not negotiate
  };
  for (const auto& c : cases) {
    f.pages->calls.clear();
    GitFactsRead r = f.read(request("paseo", "/p/a", c.extra));
    r.detachedAuthorization = c.authorization;
    const std::string got = f.answer(std::move(r));
    if (c.call.empty()) {
      EXPECT_EQ(got, "<none>");
      continue;
    }
    // No notice order: no "gitRevision".
    EXPECT_EQ(got.find("gitRevision"), std::string::npos) << got;
    // Exactly two calls: with no session to draw a notice order from, the revision is not asked
    // for and the normal read does not revalidate.
    EXPECT_EQ(f.pages->calls, (std::vector<std::string>{"admit paseo /p/a 3", c.call}));
  }
  // Comes from the last case alone.
  EXPECT_EQ(f.badFrames(), 1);
}

TEST(GitFactsReads, ReadsThatEndSilently) {
  {
    // The binding never gets ready: the wait ends at the read's cutoff.
    Fixture f;
    // The binding has a source but is not ready, so the read waits before it asks the cache to
    // admit the directory.
    f.bind(Ecosystem::paseo, 3, true, {}, false);
    const support::TaskHandle<void> task = f.start(f.read(request("paseo", "/p/a", R"(,"remainingMs":500)")));
    f.h.poll();
    EXPECT_FALSE(task.isDone());
    // 600 ms is past the 500 ms budget. The handle was still not done just before, so it is the
    // deadline that ends the wait.
    f.h.advance(std::chrono::milliseconds(600));
    f.h.waitUntil([&] { return task.isDone(); });
    EXPECT_TRUE(f.replies.empty());
    EXPECT_TRUE(f.pages->calls.empty());
  }
  {
    // A read cancelled (past its deadline) while the cache serves ends without an answer.
    Fixture f;
    f.bind(Ecosystem::paseo, 3, true);
    // The test clock is never advanced here, so the sleep cannot finish by itself and cancellation
    // is the one way out.
    f.pages->park = [&f]() -> support::Task<void> { co_await f.h.clock->sleep(std::chrono::hours(1)); };
    const support::TaskHandle<void> task = f.start(f.read(request("paseo", "/p/a")));
    // Admission and serving have both been noted, and the serve call notes itself before it parks.
    // Cancelling at this point therefore hits a read that has reached the cache.
    f.h.waitUntil([&] { return f.pages->calls.size() == 2; });
    task.cancel();
    f.h.waitUntil([&] { return task.isDone(); });
    EXPECT_TRUE(task.isDone());
    EXPECT_TRUE(f.replies.empty());
    // A cancelled read is not held against the client.
    EXPECT_EQ(f.badFrames(), 0);
  }
}

TEST(GitFactsReads, AnUnexpectedFailureIsRecordedAsAnErrorAndUnanswered) {
  Fixture f;
  f.bind(Ecosystem::paseo, 3, true);
  // Thrown from the admission and not from the read. A failing read becomes unavailable facts in a
  // reply, while this one is logged and leaves the request unanswered.
  f.pages->admitFailure = std::make_exception_ptr(std::runtime_error("catalog exploded"));
  EXPECT_EQ(f.answer(request("paseo", "/p/a")), "<none>");
  const auto records = f.h.log->withEvent("creationError");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, observability::LogLevel::error);
  EXPECT_EQ(records[0].category, "relay.data");
  EXPECT_EQ(records[0].message, "creation sourcing failed: catalog exploded");
  EXPECT_EQ(records[0].corr, f.session.connID.text());
  std::map<std::string, std::string> fields;
  // std::get throws if a field is not a PublicValue, so this loop also checks that both fields
  // were logged as public.
  for (const auto& [key, value] : records[0].fields) fields[key] = std::get<observability::PublicValue>(value).text;
  EXPECT_EQ(fields, (std::map<std::string, std::string>{{"eco", "paseo"}, {"kind", "gitFacts"}}));
  EXPECT_EQ(f.badFrames(), 0);

  // The read's own cancellation still ends it without a record.
  f.pages->admitFailure = nullptr;
  f.pages->park = [&f]() -> support::Task<void> { co_await f.h.clock->sleep(std::chrono::hours(1)); };
  const support::TaskHandle<void> task = f.start(f.read(request("paseo", "/p/a")));
  // The count includes the failed admission of the first read; the other two calls are this read's
  // admission and its serve call.
  f.h.waitUntil([&] { return f.pages->calls.size() == 3; });
  task.cancel();
  f.h.waitUntil([&] { return task.isDone(); });
  // Still the one record from the failure above, so the cancellation added none.
  EXPECT_EQ(f.h.log->count("creationError"), 1u);
  EXPECT_TRUE(f.replies.empty());
}

}  // namespace git_facts_reads_test
