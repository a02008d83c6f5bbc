// Git diff and branch catalog requests with Debian's git on temporary
// repositories: admitted and refused directories, a plain directory, a
// repository whose configuration names an fsmonitor program, and a HEAD that
// is a FIFO so that git blocks until its deadline.

#include <sys/stat.h>

#include <stdexcept>

#include "connector/requests/git_requests.h"
#include "connector/engine/creation_bindings.h"
#include "connector/ingress/response_send.h"
#include "connector/requests/tests/request_fixture.h"
#include "git/tests/git_test_support.h"
#include "support/json_codec.h"

namespace git_requests_test {

using namespace request_fixture;
using git::testing::TempDir;

// Builds a GitRequests on the fixture's road and hands its handlers raw payload bytes, so
// decoding, the directory gate, the git run and the reply are exercised in one pass. Tests then
// read the device's replies, the badFrames counter and the log. A directory counts as refused
// until admit() has put it into the gate.
struct GitFixture : Fixture {
  // The handler object is built in the body because it takes references from the road and the
  // reply sender, which the base fixture sets up first. It is also destroyed before them.
  GitFixture() {
    gitRequests = std::make_unique<GitRequests>(road->core(), *engineReplies, road->core().creation(),
                                                road->core().hostCache(), road->core().sharedClock());
  }
  // Admits the directories through the ecosystem's creation gate.
  void admit(std::set<std::string> directories) {
    // The lambda keeps its own copy of the set, since the gate is called long after admit() has
    // returned. A second admit() replaces the set and does not add to it.
    road->core().creation().with([&](CreationBox& box) {
      CreationRegistration& r = box.creationRegistrations[Ecosystem::paseo];
      r.ready = true;
      r.directoryGate = [directories] { return directories; };
    });
  }
  // The directory goes through the JSON writer, so a path with a newline still makes a well-formed
  // request and gets as far as the directory check.
  static support::Bytes catalogRequest(const std::string& directory) {
    return bytesOf(R"({"v":1,"kind":"gitBranchCatalogRequest","eco":"paseo","operationID":"op-1","directory":)" +
                   support::writeJson(support::Json(directory)) + "}");
  }
  void catalog(const std::string& directory) {
    road->run(gitRequests->handleGitBranchCatalogRequest(contextOf(device()), catalogRequest(directory)));
  }
  void diff(const std::string& request) {
    road->run(gitRequests->handleGitDiffRequest(contextOf(device()), bytesOf(request)));
  }
  // Takes the payload as text, for requests that catalogRequest() cannot form, such as one without
  // a directory.
  void catalogPayload(const std::string& request) {
    road->run(gitRequests->handleGitBranchCatalogRequest(contextOf(device()), bytesOf(request)));
  }

  git::testing::GitEnvironment environment;
  std::unique_ptr<GitRequests> gitRequests;
};

// The answer to any refused catalog. It matches only requests made by catalogRequest(), whose
// operation ID and eco it repeats.
const std::string kUnavailable =
    R"({"code":"unavailable","eco":"paseo","kind":"gitBranchCatalogResponse","ok":false,"operationID":"op-1","v":2})";

// A well-formed diff request is answered with a refusal, while a malformed one gets no answer and
// is only counted and logged.
TEST(GitRequests, DiffsAreAlwaysUnavailableOnTheDataPath) {
  GitFixture f;
  // The query has two valid shapes, the word "summary" or an object naming a file.
  const std::vector<std::string> good = {
      R"({"v":1,"kind":"gitDiffRequest","eco":"happy","operationID":"d-1","threadKey":"t","query":"summary"})",
      R"({"v":1,"kind":"gitDiffRequest","eco":"happy","operationID":"d-1","threadKey":"t","query":{"file":"a.txt"}})",
  };
  for (const auto& request : good) {
    f.diff(request);
  }
  const std::string unavailable =
      R"({"code":"unavailable","eco":"happy","kind":"gitDiffResponse","ok":false,"operationID":"d-1","v":2})";
  EXPECT_EQ(f.replies(2), (std::vector<std::string>{unavailable, unavailable}));
  // Each entry breaks one thing: no threadKey, an unknown query word, version 2, and text that is
  // not JSON.
  const std::vector<std::string> bad = {
      R"({"v":1,"kind":"gitDiffRequest","eco":"happy","operationID":"d-1","query":"summary"})",
      R"({"v":1,"kind":"gitDiffRequest","eco":"happy","operationID":"d-1","threadKey":"t","query":"all"})",
      R"({"v":2,"kind":"gitDiffRequest","eco":"happy","operationID":"d-1","threadKey":"t","query":"summary"})",
      "not json",
  };
  for (const auto& request : bad) {
    f.diff(request);
  }
  // Pending work must finish first, or a late reply to a bad request would go unseen by the count
  // below.
  f.road->settle();
  EXPECT_EQ(f.device().opened().size(), 2u);
  EXPECT_EQ(f.stats().badFrames, 4);
  const auto warnings = f.log().withEvent("badFrame");
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0].message, "gitDiffRequest decode failed");
  EXPECT_EQ(warnings[0].corr, f.device().session.connID.text());
}

TEST(GitRequests, ABranchCatalogOfAnAdmittedRepository) {
  GitFixture f;
  TempDir repo;
  git::testing::git(repo.path(), "init");
  // The commit gives the next command something to point the new branch at; git refuses to branch
  // from a repository without commits.
  git::testing::git(repo.path(), "commit --allow-empty -m first");
  git::testing::git(repo.path(), "branch feature");
  TempDir plain;
  // Both directories go in one call because a later call would drop the first.
  f.admit({repo.path(), plain.path()});
  f.catalog(repo.path());
  f.catalog(plain.path());
  // The branch that is checked out is the occupied one. A plain directory is a successful answer
  // with isGit false and no branches, not an error.
  EXPECT_EQ(f.replies(2),
            (std::vector<std::string>{
                R"({"branches":[{"fullName":"refs/heads/feature","isRemote":false,"occupied":false,"shortName":"feature"},{"fullName":"refs/heads/main","isRemote":false,"occupied":true,"shortName":"main"}],"eco":"paseo","isGit":true,"kind":"gitBranchCatalogResponse","ok":true,"operationID":"op-1","truncated":false,"v":2})",
                R"({"branches":[],"eco":"paseo","isGit":false,"kind":"gitBranchCatalogResponse","ok":true,"operationID":"op-1","truncated":false,"v":2})"}));
}

TEST(GitRequests, GitRunsOnlyInAdmittedDirectoriesAndNeverRunsRepositoryPrograms) {
  GitFixture f;
  TempDir repo;
  git::testing::git(repo.path(), "init");
  git::testing::git(repo.path(), "commit --allow-empty -m first");
  // A repository that names a program git would run for it.
  TempDir outside;
  // Both planted programs touch this one file, so its absence at the end shows that neither ran.
  const std::string marker = outside / "ran";
  const std::string program = git::testing::writeScript(outside / "monitor", "touch '" + marker + "'");
  // The programs are planted after init and commit, because the setup's own git commands could
  // otherwise run them and leave the marker.
  git::testing::git(repo.path(), "config core.fsmonitor '" + program + "'");
  git::testing::writeScript(repo / ".git/hooks/reference-transaction", "touch '" + marker + "'");

  // Not admitted, relative, or broken: unavailable, no git.
  f.catalog(repo.path());
  f.catalog("relative/path");
  // The newline is escaped in the JSON, so it is the directory check that refuses this, not the
  // decoder.
  f.catalog(repo.path() + "\nx");
  f.catalog("/" + std::string(4096, 'a'));
  // Admitted through a link: git runs in the canonical directory.
  TempDir links;
  // The gate holds the link while the request names its target, so the two match only when
  // compared as resolved paths.
  std::filesystem::create_directory_symlink(repo.path(), links / "link");
  f.admit({links / "link"});
  f.catalog(repo.path());
  const auto replies = f.replies(5);
  ASSERT_EQ(replies.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(replies[i], kUnavailable) << i;
  EXPECT_NE(replies[4].find(R"("isGit":true)"), std::string::npos);
  EXPECT_FALSE(git::testing::exists(marker));
  // All five requests decoded; a refused directory is an answer and does not count as a bad frame.
  EXPECT_EQ(f.stats().badFrames, 0);
}

TEST(GitRequests, AGitThatBlocksIsAnsweredTimeout) {
  GitFixture f;
  TempDir repo;
  git::testing::git(repo.path(), "init");
  git::testing::git(repo.path(), "commit --allow-empty -m first");
  // HEAD is swapped only after the commit, which needs the real one. Opening a FIFO for reading
  // waits for a writer, and none ever comes.
  std::filesystem::remove(repo / ".git/HEAD");
  ASSERT_EQ(::mkfifo((repo / ".git/HEAD").c_str(), 0600), 0);
  f.admit({repo.path()});
  bool done = false;
  const RequestContext context = f.contextOf(f.device());
  // Counted before the request starts, so that the sleeper added by its deadline can be told from
  // those already there.
  const std::size_t sleepers = f.clock()->pendingSleepers();
  // Spawned rather than run to its end, because the test has to move the clock while the handler
  // waits. The captured locals stay alive until done is seen below.
  support::spawn(f.road->h->ioc.get_executor(), [&]() -> support::Task<void> {
    co_await f.gitRequests->handleGitBranchCatalogRequest(context, GitFixture::catalogRequest(repo.path()));
    done = true;
  });
  // Time may move only once the deadline is asleep on the clock; moved earlier, the deadline would
  // start from the later time and not fire.
  f.road->waitUntil([&] { return f.clock()->pendingSleepers() > sleepers; });
  f.road->h->advance(std::chrono::seconds(11));
  f.road->waitUntil([&] { return done; });
  EXPECT_EQ(f.replies(1),
            std::vector<std::string>{
                R"({"code":"timeout","eco":"paseo","kind":"gitBranchCatalogResponse","ok":false,"operationID":"op-1","v":2})"});
}

TEST(GitRequests, BadCatalogRequestsAreCountedAndUnanswered) {
  GitFixture f;
  // The first request lacks its directory and the second names an unknown eco.
  for (const std::string request : {R"({"v":1,"kind":"gitBranchCatalogRequest","eco":"paseo","operationID":"o"})",
                                    R"({"v":1,"kind":"gitBranchCatalogRequest","eco":"nope","operationID":"o","directory":"/"})"}) {
    f.catalogPayload(request);
  }
  f.road->settle();
  EXPECT_TRUE(f.device().opened().empty());
  EXPECT_EQ(f.stats().badFrames, 2);
  EXPECT_EQ(f.log().withEvent("badFrame").at(0).message, "gitBranchCatalogRequest decode failed");
}

}  // namespace git_requests_test
