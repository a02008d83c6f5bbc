// The host git probe with Debian's git in temporary repositories: git runs
// only in a directory the ecosystem's gate admits, never started by a
// repository setting.

#include <gtest/gtest.h>

#include "connector/engine/engine_notices.h"
#include "connector/engine/tests/engine_fakes.h"
#include "git/tests/git_test_support.h"

namespace git_probe_test {

using namespace engine_fakes;
using namespace varn;
namespace gt = varn::git::testing;

// Runs the engine's host git probe on real repositories in temporary folders and sorts each answer
// into one of three outcomes. The test admits two directories for paseo, plants a repository
// setting that would leave a marker file, then probes a table of paths one after another through
// the harness. The outcomes show where git was allowed to run, and the marker, checked after the
// table, shows that the setting never started its program.
enum class Outcome { git, notGit, refused };

// A refusal for some other reason fails the calling test but still returns refused, so the table
// goes on to its next case.
Outcome outcomeOf(const git::GitFactsFacts& facts) {
  if (std::holds_alternative<git::GitFactsCases::Git>(facts)) return Outcome::git;
  if (std::holds_alternative<git::GitFactsCases::NotGit>(facts)) return Outcome::notGit;
  EXPECT_EQ(std::get<git::GitFactsCases::Unavailable>(facts).reason, "directory-not-in-catalog");
  return Outcome::refused;
}

TEST(GitProbe, GitRunsOnlyInsideTheGate) {
  gt::GitEnvironment environment;
  gt::TempDir root;
  const std::string repo = root / "repo";
  const std::string plain = root / "plain";
  const std::string outside = root / "outside";
  gt::makeRepository(repo);
  gt::makeRepository(outside);
  std::filesystem::create_directories(plain);
  // The link's own path begins with the admitted repo, so a comparison of path text alone would
  // let it through; only its resolved target lies outside.
  std::filesystem::create_directory_symlink(outside, repo + "/escape");
  // A repository setting that would start a program if git honoured it.
  const std::string marker = root / "ran";
  gt::writeScript(root / "monitor", "touch '" + marker + "'");
  gt::git(repo, "config core.fsmonitor '" + (root / "monitor") + "'");

  Harness h;
  // The provider captures the two paths by reference; they are declared before the harness and so
  // outlive it. Only paseo gets a provider, which is why happy is refused even for the same repo.
  h.engine->setGitFactsDirectoryProvider(Ecosystem::paseo, [&] { return std::set<std::string>{repo, plain}; });
  struct Case {
    const char* name;
    std::string eco;
    std::string directory;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"a repository in the gate", "paseo", repo, Outcome::git},
      {"a trailing slash names the same folder", "paseo", repo + "/", Outcome::git},
      {"a plain folder in the gate", "paseo", plain, Outcome::notGit},
      {"a repository outside the gate", "paseo", outside, Outcome::refused},
      {"a climb out of the gate", "paseo", repo + "/../outside", Outcome::refused},
      {"a link in a gated folder to a folder outside", "paseo", repo + "/escape", Outcome::refused},
      {"a relative path", "paseo", "repo", Outcome::refused},
      {"an empty path", "paseo", "", Outcome::refused},
      {"an ecosystem without a gate", "happy", repo, Outcome::refused},
      {"no ecosystem", "nowhere", repo, Outcome::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const git::GitFactsFacts facts = h.run(h.core().notices().probeHostGit(c.eco, c.directory));
    EXPECT_EQ(outcomeOf(facts), c.expected);
  }
  // This means something only because earlier cases did run git in repo, where the setting is in
  // force.
  EXPECT_FALSE(gt::exists(marker));
  // Refused probes are logged too: ten cases give ten records. The count is taken before the
  // further probe below.
  EXPECT_EQ(h.log->count("gitFactsProbe"), cases.size());
  // The facts of the repository name its branch.
  const auto facts = h.run(h.core().notices().probeHostGit("paseo", repo));
  ASSERT_TRUE(std::holds_alternative<git::GitFactsCases::Git>(facts));
  EXPECT_EQ(std::get<git::GitFactsCases::Git>(facts).currentBranch, "main");
}

}  // namespace git_probe_test
