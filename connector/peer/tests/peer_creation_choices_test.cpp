// Creation choices of the peer path on an engine with the peer operations: a
// bound Paseo lane with a scripted resolver, the Paseo directory catalog from
// the engine's host page cache, and Debian's git on a temporary repository
// for the branches; a directory the catalog does not list, or a lane
// replaced while the resolver answers, is refused.
#include <gtest/gtest.h>

#include "connector/engine/connector_engine.h"
#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/model/work_records.h"
#include "connector/peer/peer_operations.h"
#include "git/tests/git_test_support.h"
#include "peer-engine/peer_engine.h"

namespace peer_creation_choices_test {

using namespace varn;
using namespace varn::connector;
using engine_fakes::Harness;

CreationOption option(std::string id, std::optional<std::string> title) {
  CreationOption o;
  o.id = std::move(id);
  o.title = std::move(title);
  return o;
}

// One object stands in for both resolver interfaces. The answers are built from the provider id
// passed in ("codex" gives "codex-m1", "x" gives "x-default"), so a test can tell from the result
// which provider was asked for.
class ScriptedResolver final : public CreationOptionsResolving, public DraftApprovalModesResolving {
 public:
  support::Task<std::vector<CreationOption>> providers() override {
    // "codex" has no title on purpose: it is the case in which the reader has to fall back to the
    // id.
    co_return std::vector<CreationOption>{option("claude", "Claude"), option("codex", std::nullopt)};
  }
  support::Task<std::vector<CreationOption>> models(std::string provider, std::optional<std::string>) override {
    ++modelReads;
    // The hook runs after the call has been counted and before the answer is returned, so whatever
    // it changes happens while the caller is still waiting for the models.
    if (duringModels) duringModels();
    co_return std::vector<CreationOption>{option(provider + "-m1", std::nullopt)};
  }
  support::Task<std::vector<domain::ThreadOption>> draftApprovalModes(std::string provider, std::string) override {
    domain::ThreadOption mode;
    mode.id = provider + "-default";
    mode.title = "Default";
    co_return std::vector<domain::ThreadOption>{mode};
  }
  int modelReads = 0;
  std::function<void()> duringModels;
};

// An engine whose Paseo lane lists exactly one directory, a real git repository. The repository
// has to exist before the lane is bound, and the engine has to be started and polled before the
// page cache and the lane are set.
struct ChoicesRoad {
  ChoicesRoad() : h(options()) {
    git::testing::makeRepository(repo.path());
    git::testing::git(repo.path(), "branch feature");
    git::testing::git(repo.path(), "branch spare");
    // Checking "feature" out in a second worktree makes it occupied, while "spare" stays free.
    // Together with the checked-out "main" the repository has three branches.
    git::testing::git(repo.path(), "worktree add -q " + (outside / "wt") + " feature");
    h.engine->start();
    h.poll();
    h.cache->served.directories = {repo.path()};
    bind();
  }
  ~ChoicesRoad() { h.stop(); }
  // Static because it runs in the constructor's initializer list, before the harness exists. The
  // peer operations are made from slots of the same options object that is returned.
  static Harness::Options options() {
    Harness::Options o;
    o.services = {o.slots.peer.filledBy(PeerOperations::maker({o.slots.pairing, o.slots.paseoPlanWrites, {}}))};
    return o;
  }
  // Every call makes a new registration, even though the directory and the resolver stay the same.
  // Calling it a second time is therefore how a test replaces the lane.
  void bind() {
    // The callback captures its own copy of the path, so it does not refer back to this object.
    const std::string dir = repo.path();
    h.engine->bindCreation(Ecosystem::paseo, std::make_shared<engine_fakes::IdleCreationSource>(),
                           [dir] { return std::set<std::string>{dir}; }, resolver);
  }
  peer_engine::PeerEngine& peer() { return *h.engine->peer(); }
  // True only for the catalog refusal. Any other exception passes through and fails the test, and
  // a read that succeeds gives false.
  template <class Value>
  bool refused(support::Task<Value> read) {
    try {
      (void)h.run(std::move(read));
    } catch (const IrohProjectCatalogUnavailable&) {
      return true;
    }
    return false;
  }

  // Members are destroyed in reverse order: the harness goes first and the two directories last,
  // so the repository outlives the engine that reads it.
  git::testing::TempDir repo;
  git::testing::TempDir outside;
  std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
  Harness h;
};

TEST(PeerCreationChoices, ProvidersModelsAndDraftModesOfAListedDirectory) {
  ChoicesRoad r;
  const std::vector<domain::ThreadOption> providers =
      r.h.run(r.peer().readIrohCreationOptions(r.repo.path(), std::nullopt));
  ASSERT_EQ(providers.size(), 2U);
  EXPECT_EQ(providers[0].title, "Claude");
  EXPECT_EQ(providers[1].title, "codex");  // no title: the id
  const std::vector<domain::ThreadOption> models =
      r.h.run(r.peer().readIrohCreationOptions(r.repo.path(), std::string("codex")));
  ASSERT_EQ(models.size(), 1U);
  EXPECT_EQ(models[0].id, "codex-m1");
  const std::vector<domain::ThreadOption> modes = r.h.run(r.peer().readIrohDraftApprovalModes(r.repo.path(), "x"));
  ASSERT_EQ(modes.size(), 1U);
  EXPECT_EQ(modes[0].id, "x-default");
  // A provider the list lacks is refused without asking for its models.
  EXPECT_TRUE(r.refused(r.peer().readIrohCreationOptions(r.repo.path(), std::string("other"))));
  // The one counted read is the "codex" request above. Had "other" reached the resolver, the count
  // would be 2.
  EXPECT_EQ(r.resolver->modelReads, 1);
}

TEST(PeerCreationChoices, ADirectoryTheCatalogDoesNotListIsRefused) {
  ChoicesRoad r;
  // In order: empty, relative, the listed path with a trailing slash, the listed path with a
  // trailing NUL byte, and a directory that exists but is not listed. The third names the same
  // directory on disk and is still refused, so the path must match as it is spelled.
  for (const std::string& directory :
       {std::string(), std::string("relative/path"), r.repo.path() + "/", r.repo.path() + std::string(1, '\0'),
        r.outside.path()}) {
    SCOPED_TRACE(directory);
    EXPECT_TRUE(r.refused(r.peer().readIrohCreationOptions(directory, std::nullopt)));
    EXPECT_TRUE(r.refused(r.peer().readIrohCreationGit(directory)));
  }
}

TEST(PeerCreationChoices, BranchesComeFromGitWithTheOccupiedOnesDisabled) {
  ChoicesRoad r;
  const domain::ThreadGitOptions options = r.h.run(r.peer().readIrohCreationGit(r.repo.path()));
  EXPECT_TRUE(options.isGit);
  EXPECT_EQ(options.currentBranch, "main");
  std::map<std::string, std::optional<std::string>> disabled;
  for (const auto& branch : options.branches) disabled[branch.title] = branch.disabledReason;
  // The size is checked first because operator[] below would insert a missing name with an empty
  // reason, and a lost "spare" would then look like a free branch.
  ASSERT_EQ(disabled.size(), 3U);
  EXPECT_EQ(disabled["spare"], std::nullopt);
  EXPECT_EQ(disabled["feature"], "occupied");

  // A listed directory outside git answers no branches.
  git::testing::TempDir plain;
  // The page cache and the lane's directory set are both switched to the plain directory, as both
  // named the repository until now.
  r.h.cache->served.directories = {plain.path()};
  const std::string dir = plain.path();
  r.h.engine->bindCreation(Ecosystem::paseo, std::make_shared<engine_fakes::IdleCreationSource>(),
                           [dir] { return std::set<std::string>{dir}; }, r.resolver);
  const domain::ThreadGitOptions none = r.h.run(r.peer().readIrohCreationGit(plain.path()));
  EXPECT_FALSE(none.isGit);
  EXPECT_TRUE(none.branches.empty());
}

TEST(PeerCreationChoices, ALaneReplacedWhileTheResolverAnswersDropsTheAnswer) {
  ChoicesRoad r;
  // The replacement has the same directory and the same resolver, so only the new registration
  // itself can be the reason for the refusal.
  r.resolver->duringModels = [&] { r.bind(); };
  EXPECT_TRUE(r.refused(r.peer().readIrohCreationOptions(r.repo.path(), std::string("claude"))));
}

}  // namespace peer_creation_choices_test
