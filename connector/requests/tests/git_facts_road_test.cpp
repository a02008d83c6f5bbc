// Git facts reads on the main leg end to end: a device seals a "gitFacts"
// request with its session key; the real ingress admits and routes it; the
// read takes the creation source's catalog and the git facts from a real host
// page cache that runs Debian's git through the engine's gated probe (or runs
// git directly for opencode); the answer comes back sealed with its git trace
// in the downlink's records. Temporary repositories: branches, a linked
// worktree, a plain directory, an fsmonitor program that must never run and
// a HEAD that is a FIFO.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "connector/engine/creation_wake.h"
#include "connector/engine/creation_bindings.h"
#include "connector/handlers/handler_parts.h"
#include "connector/model/git_request_correlation.h"
#include "connector/page_cache/page_cache.h"
#include "connector/requests/git_requests.h"
#include "connector/requests/tests/request_road.h"
#include "git/tests/git_test_support.h"
#include "support/json_codec.h"

namespace git_facts_road_test {

using namespace request_road;
using git::testing::TempDir;

// A creation source whose catalog lists the given directories.
class CatalogSource final : public IdleCreationSource {
 public:
  explicit CatalogSource(std::vector<std::string> directories) : directories_(std::move(directories)) {}
  support::Task<ThreadCatalogFactsWire> catalog() override {
    ThreadCatalogFactsWire wire;
    wire.directories = directories_;
    co_return wire;
  }

 private:
  std::vector<std::string> directories_;
};

std::string request(const std::string& eco, const std::string& directory, const std::string& extra = "") {
  return R"({"v":1,"kind":"gitFacts","eco":")" + eco + R"(","requestID":"r-1","machineID":"m-1","directory":)" +
         support::writeJson(support::Json(directory)) + extra + "}";
}

std::string field(const observability::LogRecord& record, const std::string& key) {
  const auto it = record.fields.find(key);
  return it == record.fields.end() ? "<none>" : std::get<observability::PublicValue>(it->second).text;
}

struct Fixture {
  Fixture() {
    road.start();
    device = &road.addDevice([](Session& s) {
      s.readBudget = true;
      s.gitFactsForce = "1";
      s.gitNotice = true;
    });
  }
  // Binds a creation source (or none) for the ecosystem, gated to the directories.
  void bind(Ecosystem eco, std::vector<std::string> directories, bool source) {
    const std::set<std::string> gate(directories.begin(), directories.end());
    road.core().creation().with([&](CreationBox& box) {
      CreationRegistration& r = box.creationRegistrations[eco];
      r.id = 3;
      r.ready = true;
      r.source = source ? std::make_shared<CatalogSource>(directories) : nullptr;
      r.directoryGate = [gate] { return gate; };
    });
    varn::connector::concreteHostPageCache(road.core())->drop(std::string(support::rawValue(eco)), 3);
  }
  // Sends one request and answers the reply it got (git may take a while),
  // or "<none>".
  std::string ask(const std::string& payload) {
    const std::size_t before = device->opened().size();
    road.sendSealed(*device, payload, seq++);
    const auto opened = road.replies(*device, before + 1);
    return opened.size() > before ? opened.back() : "<none>";
  }
  // Sends a request that gets no answer; answers how many replies came.
  std::size_t refused(const std::string& payload) {
    const std::size_t before = device->opened().size();
    road.sendSealed(*device, payload, seq++);
    road.road.settle();
    return device->opened().size() - before;
  }
  std::vector<observability::LogRecord> queued() {
    return road.harness().log->withEvent("downlinkWriteQueued");
  }

  git::testing::GitEnvironment environment;
  RequestRoad road;
  Device* device = nullptr;
  std::uint32_t seq = 0;
};

std::string reply(const std::string& eco, const std::string& facts, const std::string& more = "") {
  return R"({"eco":")" + eco + R"(","facts":)" + facts + more +
         R"(,"kind":"gitFactsResponse","requestID":"r-1","v":2})";
}

TEST(GitFactsRoad, RepositoriesAWorktreeAndAPlainDirectoryThroughThePageCache) {
  Fixture f;
  TempDir root;
  const std::string repo = root / "repo";
  const std::string worktree = root / "worktree";
  const std::string plain = root / "plain";
  git::testing::makeRepository(repo);
  git::testing::git(repo, "branch feature");
  git::testing::git(repo, "branch spare");
  git::testing::git(repo, "worktree add -q '" + worktree + "' feature");
  std::filesystem::create_directories(plain);
  // Programs the repository names for git to run: never run.
  const std::string marker = root / "ran";
  const std::string program = git::testing::writeScript(root / "monitor", "touch '" + marker + "'");
  git::testing::git(repo, "config core.fsmonitor '" + program + "'");
  git::testing::writeScript(repo + "/.git/hooks/post-index-change", "touch '" + marker + "'");
  TempDir outside;
  git::testing::makeRepository(outside.path());
  f.bind(Ecosystem::happy, {repo, worktree, plain}, true);

  EXPECT_EQ(
      f.ask(request("happy", repo)),
      reply("happy",
            R"({"branches":[{"fullName":"refs/heads/feature","occupied":true,"shortName":"feature"},{"fullName":"refs/heads/main","occupied":true,"shortName":"main"},{"fullName":"refs/heads/spare","shortName":"spare"}],"case":"git","currentBranch":"main","undecodableLineCount":0})"));
  EXPECT_EQ(
      f.ask(request("happy", worktree)),
      reply("happy",
            R"({"branches":[{"fullName":"refs/heads/feature","occupied":true,"shortName":"feature"},{"fullName":"refs/heads/main","occupied":true,"shortName":"main"},{"fullName":"refs/heads/spare","shortName":"spare"}],"case":"git","currentBranch":"feature","undecodableLineCount":0})"));
  EXPECT_EQ(f.ask(request("happy", plain)), reply("happy", R"({"case":"notGit"})"));
  EXPECT_EQ(f.ask(request("happy", outside.path())),
            reply("happy", R"({"case":"unavailable","reason":"directory-not-in-catalog"})"));
  EXPECT_FALSE(git::testing::exists(marker));

  // Each answer was traced as a git facts reply.
  const auto records = f.queued();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(field(records[0], "kind"), "gitFactsResponse");
  EXPECT_EQ(field(records[0], "intent"), "cacheAllowed");
  EXPECT_EQ(field(records[0], "scope"), digest8("happy\n" + repo));
  EXPECT_EQ(field(records[0], "request"), gitRequestCorrelation("r-1"));
  EXPECT_EQ(field(records[0], "force"), "absent");
  EXPECT_EQ(f.road.harness().log->count("serviceCompleted"), 0u);

  // A forced read runs git again and says so in its life and its trace.
  const std::string forced = f.ask(request("happy", repo, R"(,"read":"force")"));
  EXPECT_NE(forced.find(R"("forceExecuted":true)"), std::string::npos) << forced;
  EXPECT_NE(forced.find(R"("currentBranch":"main")"), std::string::npos) << forced;
  EXPECT_EQ(field(f.queued().back(), "intent"), "force");
  EXPECT_EQ(field(f.queued().back(), "force"), "executed");
  // The session's notice scope follows its latest read.
  const Session session =
      engine_fakes::EngineProbe(f.road.core()).session(f.device->session.connID);
  ASSERT_TRUE(session.gitNoticeScope);
  EXPECT_EQ(session.gitNoticeScope->canonicalDirectory, repo);
  EXPECT_EQ(session.admittedGitScopeOrder, 5u);
}

TEST(GitFactsRoad, WithoutASourceOrForOpencodeGitRunsDirectlyInGatedDirectories) {
  Fixture f;
  TempDir repo;
  git::testing::makeRepository(repo.path());
  TempDir outside;
  git::testing::makeRepository(outside.path());
  f.bind(Ecosystem::paseo, {repo.path()}, false);
  f.bind(Ecosystem::opencode, {repo.path()}, false);
  const std::string facts =
      R"({"branches":[{"fullName":"refs/heads/main","occupied":true,"shortName":"main"}],"case":"git","currentBranch":"main","undecodableLineCount":0})";
  EXPECT_EQ(f.ask(request("paseo", repo.path())), reply("paseo", facts));
  EXPECT_EQ(f.ask(request("opencode", repo.path(), R"(,"read":"force")")), reply("opencode", facts));
  EXPECT_EQ(f.ask(request("opencode", outside.path())),
            reply("opencode", R"({"case":"unavailable","reason":"directory-not-in-catalog"})"));
  // A forced read without a source runs no git at all.
  EXPECT_EQ(f.ask(request("paseo", repo.path(), R"(,"read":"force")")),
            reply("paseo", R"({"case":"unavailable","reason":"no-creation-source"})"));
  EXPECT_EQ(field(f.queued().at(1), "intent"), "cacheAllowed");  // opencode is never forced
  EXPECT_EQ(f.road.harness().log->count("gitFactsProbe"), 3u);
}

TEST(GitFactsRoad, AGitThatBlocksIsAnsweredTimeout) {
  Fixture f;
  TempDir repo;
  git::testing::makeRepository(repo.path());
  std::filesystem::remove(repo / ".git/HEAD");
  ASSERT_EQ(::mkfifo((repo / ".git/HEAD").c_str(), 0600), 0);
  f.bind(Ecosystem::opencode, {repo.path()}, false);
  const std::size_t sleepers = f.road.harness().clock->pendingSleepers();
  f.road.sendSealed(*f.device, request("opencode", repo.path()), 0);
  f.road.road.waitUntil([&] { return f.road.harness().clock->pendingSleepers() > sleepers; });
  f.road.harness().advance(std::chrono::seconds(11));
  EXPECT_EQ(f.road.replies(*f.device, 1),
            std::vector<std::string>{reply("opencode", R"({"case":"unavailable","reason":"timeout"})")});
}

TEST(GitFactsRoad, RefusedRequestsGetNoAnswer) {
  Fixture f;
  f.bind(Ecosystem::happy, {"/nowhere"}, true);
  EXPECT_EQ(f.refused(request("happy", "/nowhere", R"(,"remainingMs":0)")), 0u);
  engine_fakes::EngineProbe(f.road.core()).editSession(f.device->session.connID, [&](Session& s) { s.readBudget = false; });
  EXPECT_EQ(f.refused(request("happy", "/nowhere", R"(,"remainingMs":100)")), 0u);
  const auto warnings = f.road.harness().log->withEvent("badFrame");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message, "gitFactsRequest decode failed");
  EXPECT_EQ(warnings[1].message, "gitFactsRequest read budget rejected");
}

TEST(GitFactsRoad, ALegacyReadWaitingForTheBindingEndsAtTheRequestDeadline) {
  Fixture f;
  // Bound but never ready: a read without a budget waits for as long as its
  // task lives; the scheduler cancels it past its deadline and the ingress
  // answers the expiry.
  f.road.core().creation().with([](CreationBox& box) {
    CreationRegistration& r = box.creationRegistrations[Ecosystem::happy];
    r.id = 3;
    r.source = std::make_shared<CatalogSource>(std::vector<std::string>{"/p"});
  });
  f.road.sendSealed(*f.device, request("happy", "/p"), 0);
  for (int i = 0; i < 12; ++i) {
    f.road.harness().advance(std::chrono::seconds(10));
    f.road.road.settle();
  }
  const auto replies = f.road.replies(*f.device, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], reply("happy", R"({"case":"unavailable","reason":"timeout"})"));
  EXPECT_EQ(f.road.harness().log->count("hungWorkCancelled"), 1u);
  // The binding getting ready now wakes nothing.
  f.road.core().creation().with([](CreationBox& box) { box.creationRegistrations[Ecosystem::happy].ready = true; });
  f.road.core().creation().wake()->wake("happy");
  f.road.road.settle();
  EXPECT_EQ(f.device->opened().size(), 1u);
}

}  // namespace git_facts_road_test
