// Git facts read directly while an ecosystem has no creation source, with
// Debian's git on temporary repositories: the gate, a plain directory, a
// source bound while git runs, and a HEAD that is a FIFO.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "connector/engine/tests/engine_fakes.h"
#include "connector/engine/creation_bindings.h"
#include "connector/lane/core/absent_git.h"
#include "git/tests/git_test_support.h"
#include "support/task_handle.h"
#include "support/visit.h"

namespace absent_git_test {

using namespace engine_fakes;
using namespace varn::connector;
using git::testing::TempDir;

// Flattens the facts to one string, so that a test compares the case and the reason in a single
// expectation.
std::string describe(const git::GitFactsFacts& facts) {
  return std::visit(
      support::Overloaded{[](const git::GitFactsCases::Git&) { return std::string("git"); },
                          [](const git::GitFactsCases::Unavailable& u) { return "unavailable:" + u.reason; },
                          [](const git::GitFactsCases::NotGit&) { return std::string("notGit"); }},
      facts);
}

// An engine over a fake clock with one committed repository and one plain directory. The gates it
// hands out point back into the fixture, so it has to outlive the reads that use them.
struct Fixture {
  Fixture() {
    git::testing::git(repo.path(), "init");
    git::testing::git(repo.path(), "commit --allow-empty -m first");
  }
  // Stops the engine before the members are destroyed, as a gate still in use would reach
  // gateCalls and onGate through this.
  ~Fixture() { h.stop(); }
  CreationSample sample(std::set<std::string> gated) {
    CreationSample s;
    s.missing = true;
    s.directoryGate = [this, gated] {
      // Counted before the hook runs, so the hook sees 1 for the first call.
      ++gateCalls;
      if (onGate) onGate(gateCalls);
      return gated;
    };
    return s;
  }
  std::string read(const std::string& directory, CreationSample s) {
    return describe(h.run(fencedAbsentGit(h.core().creation(), h.core().sharedClock(), Ecosystem::paseo, "m-1",
                                          directory, std::move(s))));
  }
  git::testing::GitEnvironment environment;
  Harness h;
  TempDir repo;
  TempDir plain;
  int gateCalls = 0;
  std::function<void(int)> onGate;
};

TEST(AbsentGit, GitRunsOnlyInGatedDirectories) {
  Fixture f;
  EXPECT_EQ(f.read(f.repo.path(), f.sample({f.repo.path(), f.plain.path()})), "git");
  EXPECT_EQ(f.read(f.plain.path(), f.sample({f.repo.path(), f.plain.path()})), "notGit");
  EXPECT_EQ(f.read(f.repo.path(), f.sample({f.plain.path()})), "unavailable:directory-not-in-catalog");
  CreationSample ungated;
  ungated.missing = true;
  // A sample with no gate at all fails as a query, unlike a gate whose set lacks the directory.
  EXPECT_EQ(f.read(f.repo.path(), ungated), "unavailable:query-failed");
}

TEST(AbsentGit, ASourceBoundMeanwhileVoidsTheAnswer) {
  Fixture f;
  // Bound before the read starts: no git at all.
  f.h.core().creation().with([](CreationBox& box) {
    CreationRegistration& r = box.creationRegistrations[Ecosystem::paseo];
    r.id = 1;
    r.ready = true;
    r.source = std::make_shared<IdleCreationSource>();
  });
  EXPECT_EQ(f.read(f.repo.path(), f.sample({f.repo.path()})), "unavailable:query-failed");
  // The gate was not even asked, so the read was refused by the binding check that comes first.
  EXPECT_EQ(f.gateCalls, 0);
  // Bound while git runs (the service asks the gate once git is under way).
  f.h.core().creation().with([](CreationBox& box) { box.creationRegistrations.clear(); });
  f.onGate = [&f](int call) {
    // The first call is let through unchanged; binding there would stop the read before git starts
    // and repeat the case above.
    if (call < 2) return;
    f.h.core().creation().with([](CreationBox& box) {
      CreationRegistration& r = box.creationRegistrations[Ecosystem::paseo];
      r.id = 2;
      r.ready = true;
      r.source = std::make_shared<IdleCreationSource>();
    });
  };
  EXPECT_EQ(f.read(f.repo.path(), f.sample({f.repo.path()})), "unavailable:query-failed");
  // Shows that the hook did bind the source, so the failure comes from the change and not from
  // something earlier.
  EXPECT_GE(f.gateCalls, 2);
}

TEST(AbsentGit, AGitThatBlocksTimesOut) {
  Fixture f;
  std::filesystem::remove(f.repo / ".git/HEAD");
  // Opening a FIFO for reading blocks until a writer opens it, and none does here, so git hangs on
  // HEAD.
  ASSERT_EQ(::mkfifo((f.repo / ".git/HEAD").c_str(), 0600), 0);
  std::optional<git::GitFactsFacts> facts;
  // Taken before the read starts, so that a higher count later means the read has armed its timer.
  const std::size_t sleepers = f.h.clock->pendingSleepers();
  CreationSample gated = f.sample({f.repo.path()});
  const std::string directory = f.repo.path();
  support::spawn(f.h.ioc.get_executor(), [&]() -> support::Task<void> {
    std::string machine = "m-1";
    git::GitFactsFacts answer = co_await fencedAbsentGit(f.h.core().creation(), f.h.core().sharedClock(),
                                                         Ecosystem::paseo, machine, directory, gated);
    facts = std::move(answer);
  });
  // Advancing the clock before the timer is armed would leave the timer counting from the later
  // time, and the read would not end.
  f.h.waitUntil([&] { return f.h.clock->pendingSleepers() > sleepers; });
  f.h.advance(std::chrono::seconds(11));
  f.h.waitUntil([&] { return facts.has_value(); });
  ASSERT_TRUE(facts);
  // The timeout has its own reason, apart from the query-failed of a changed binding.
  EXPECT_EQ(describe(*facts), "unavailable:timeout");
}

}  // namespace absent_git_test
