// Projects and skills of the peer path on an engine with the production host
// page cache: the Paseo catalog read anew or from the cache by revision,
// project validation and creation through a scripted Paseo creation source
// that makes project directories, and the skill project check.
#include <gtest/gtest.h>

#include "connector/engine/connector_engine.h"
#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/handlers/handler_parts.h"
#include "connector/model/work_records.h"
#include "connector/peer/peer_operations.h"
#include "connector/peer/tests/peer_road.h"
#include "domain/project_creation.h"
#include "git/tests/git_test_support.h"
#include "peer-engine/peer_engine.h"

namespace peer_projects_test {

using namespace peer_road;
using domain::ProjectCreation::Failure;

// Adds to the idle source the interface that project creation needs. Its public fields are the
// script: the road keeps a pointer to the very object it binds, so a test may change them after
// the bind and the next call sees it.
class ProjectSource final : public engine_fakes::IdleCreationSource, public ProjectDirectoryCreating {
 public:
  support::Task<ThreadCatalogFactsWire> catalog() override {
    ++catalogReads;
    co_return facts;
  }
  bool supportsProjectCreation() const override { return supports; }
  // Answers a path whatever the device may do, so noticing a grant lost meanwhile is left to the
  // peer engine.
  support::Task<std::string> validateProject(std::string name) override {
    if (duringValidation) duringValidation();
    co_return "/home/u/Projects/" + name;
  }
  // Makes no directory; it only answers the path one would have. Authorization is asked before the
  // scripted failure, so a device without a grant gets Failure::unavailable even while another
  // failure is set.
  support::Task<std::string> createProject(std::string name, std::optional<std::string>,
                                           std::function<bool()> authorized) override {
    if (!authorized()) support::raise(Failure::unavailable, "not authorized");
    // Rethrowing keeps the thrown type, which lets one field carry a coded error, a plain
    // runtime_error or a cancellation.
    if (failure) std::rethrow_exception(failure);
    co_return "/home/u/Projects/" + name;
  }
  ThreadCatalogFactsWire facts;
  bool supports = true;
  int catalogReads = 0;
  std::function<void()> duringValidation;
  std::exception_ptr failure;
};

// An engine started with no Paseo creation source, so that a test can first look at the state
// without a lane and then call bind.
struct ProjectsRoad {
  ProjectsRoad() : h(options()) {
    source->facts.directories = {"/p/alpha"};
    source->facts.directoryEntries = std::vector<ThreadCatalogFactsWire::DirectoryEntry>{{"/p/entry", "entry", {}}};
    h.engine->start();
    h.poll();
  }
  ~ProjectsRoad() { h.stop(); }
  // Static because the constructor calls it to build h, before the road has members to use.
  static Harness::Options options() {
    Harness::Options o;
    o.hostPageCache = hostPageCacheMaker();
    o.services = {o.slots.peer.filledBy(PeerOperations::maker({o.slots.pairing, o.slots.paseoPlanWrites, {}}))};
    return o;
  }
  void bind(std::shared_ptr<CreationSourcing> bound) {
    h.engine->bindCreation(Ecosystem::paseo, std::move(bound), nullptr, nullptr);
    // Lets the work the bind queued run, so that a count taken afterwards is a steady baseline.
    h.poll();
  }
  peer_engine::PeerEngine& peer() { return *h.engine->peer(); }
  // Only the catalog's own refusal counts as true; another exception escapes and fails the test
  // instead of passing for a refusal.
  bool catalogRefused(Ecosystem eco, std::optional<std::uint64_t> revision) {
    try {
      (void)h.run(peer().readIrohProjectCatalog(std::string(support::rawValue(eco)), revision));
    } catch (const IrohProjectCatalogUnavailable&) {
      return true;
    }
    return false;
  }
  template <class Value>
  std::optional<Failure> failureOf(support::Task<Value> task) {
    try {
      (void)h.run(std::move(task));
    } catch (const support::Error& error) {
      return error.as<Failure>();
    }
    return std::nullopt;
  }

  Harness h;
  std::shared_ptr<ProjectSource> source = std::make_shared<ProjectSource>();
};

TEST(PeerProjects, AListReadsTheCatalogAnewAndARevisionIsServedFromTheCacheWhenItIsNewEnough) {
  ProjectsRoad r;
  EXPECT_TRUE(r.catalogRefused(Ecosystem::paseo, std::nullopt));  // no lane
  r.bind(r.source);
  const int before = r.source->catalogReads;
  const peer_engine::PeerEngine::ProjectCatalog first = r.h.run(r.peer().readIrohProjectCatalog("paseo", std::nullopt));
  EXPECT_EQ(first.facts.directories, std::vector<std::string>{"/p/alpha"});
  (void)r.h.run(r.peer().readIrohProjectCatalog("paseo", std::nullopt));
  // Neither read named a revision, so the second went to the source again although the cache
  // already held an answer.
  EXPECT_EQ(r.source->catalogReads, before + 2);

  const peer_engine::PeerEngine::ProjectCatalog cached =
      r.h.run(r.peer().readIrohProjectCatalog("paseo", first.revision));
  EXPECT_EQ(cached.facts.directories, first.facts.directories);
  EXPECT_EQ(r.source->catalogReads, before + 2);
  // One past the cached revision cannot be met by what the cache holds, and it is refused rather
  // than answered with older facts.
  EXPECT_TRUE(r.catalogRefused(Ecosystem::paseo, cached.revision + 1));
  ASSERT_TRUE(r.peer().currentIrohProjectSnapshot());
  EXPECT_EQ(r.peer().currentIrohProjectSnapshot()->facts.directories, first.facts.directories);
  // Another ecosystem without a lane is refused at once.
  EXPECT_TRUE(r.catalogRefused(Ecosystem::opencode, std::nullopt));
}

TEST(PeerProjects, TheCatalogKeepsEveryFactOfTheCacheAndAnUnknownEcosystemHasNone) {
  ProjectsRoad r;
  // Set before the bind so that the first read already carries them.
  r.source->facts.machines = {{"m1", "Mac", true}, {"m2", "Studio", false}};
  r.source->facts.directoryEntries = std::vector<ThreadCatalogFactsWire::DirectoryEntry>{
      {"/p/entry", "entry", std::string("main")}, {"/p/other", "other", std::nullopt}};
  r.bind(r.source);
  const peer_engine::PeerEngine::ProjectCatalog catalog = r.h.run(r.peer().readIrohProjectCatalog("paseo", std::nullopt));
  peer_engine::PeerEngine::CatalogFacts expected;
  expected.machines = {{"m1", "Mac", true}, {"m2", "Studio", false}};
  expected.directories = {"/p/alpha"};
  expected.directoryEntries = std::vector<peer_engine::PeerEngine::CatalogFacts::DirectoryEntry>{
      {"/p/entry", "entry", std::string("main")}, {"/p/other", "other", std::nullopt}};
  // Comparing the whole struct makes a fact lost on the way from the source fail here, even one
  // that has no check of its own.
  EXPECT_EQ(catalog.facts, expected);
  EXPECT_EQ(r.peer().currentIrohProjectSnapshot(), catalog);
  // A name this computer does not know, and a known name in another case.
  for (const std::string name : {"no-such-ecosystem", "", "Paseo"}) {
    EXPECT_THROW((void)r.h.run(r.peer().readIrohProjectCatalog(name, std::nullopt)), IrohProjectCatalogUnavailable)
        << name;
  }
}

// Goes through the ways creation can be missing: no lane, a source without the creating interface,
// and one that has it but says no.
TEST(PeerProjects, ProjectsAreValidatedAndCreatedOnlyThroughASourceThatSupportsItForAnAuthorizedDevice) {
  ProjectsRoad r;
  EXPECT_FALSE(r.peer().supportsIrohProjectCreation());
  r.bind(std::make_shared<engine_fakes::IdleCreationSource>());
  EXPECT_FALSE(r.peer().supportsIrohProjectCreation());
  r.source->supports = false;
  r.bind(r.source);
  EXPECT_FALSE(r.peer().supportsIrohProjectCreation());
  EXPECT_EQ(r.failureOf(r.peer().validateIrohProject("demo", [] { return true; })), Failure::unavailable);
  // Flipped without a second bind: support is asked of the source at the time of the call, not
  // remembered from the bind.
  r.source->supports = true;
  EXPECT_TRUE(r.peer().supportsIrohProjectCreation());

  bool authorized = true;
  const std::function<bool()> mayAct = [&] { return authorized; };
  EXPECT_EQ(r.h.run(r.peer().validateIrohProject("demo", mayAct)), "/home/u/Projects/demo");
  // The device lost its grant while the source answered.
  r.source->duringValidation = [&] { authorized = false; };
  EXPECT_EQ(r.failureOf(r.peer().validateIrohProject("demo", mayAct)), Failure::unavailable);
  r.source->duringValidation = nullptr;
  EXPECT_EQ(r.failureOf(r.peer().createIrohProject("demo", std::nullopt, mayAct)), Failure::unavailable);

  authorized = true;
  EXPECT_EQ(r.h.run(r.peer().createIrohProject("demo", std::nullopt, mayAct)), "/home/u/Projects/demo");
  // Coded failures pass through unchanged, while the runtime_error becomes outcomeUnknown: it does
  // not tell whether a folder was made.
  const std::vector<std::pair<std::exception_ptr, Failure>> failures = {
      {std::make_exception_ptr(support::Error(Failure::directoryExists, "exists")), Failure::directoryExists},
      {std::make_exception_ptr(support::Error(Failure::invalidName, "name")), Failure::invalidName},
      {std::make_exception_ptr(std::runtime_error("disk")), Failure::outcomeUnknown},
  };
  for (const auto& [thrown, expected] : failures) {
    r.source->failure = thrown;
    EXPECT_EQ(r.failureOf(r.peer().createIrohProject("demo", std::nullopt, mayAct)), expected);
  }
}

// A creation that failed in a way that may have touched the disk or the
// host's list (cancelled on its way, too) has the catalog read anew; one
// refused before it did anything has not.
TEST(PeerProjects, ACreationThatMayHaveMadeTheFolderReadsTheCatalogAnew) {
  ProjectsRoad r;
  r.bind(r.source);
  (void)r.h.run(r.peer().readIrohProjectCatalog("paseo", std::nullopt));  // the cache holds it
  const std::function<bool()> mayAct = [] { return true; };
  struct Case {
    std::string name;
    std::exception_ptr thrown;
    bool readsAnew;
  };
  const std::vector<Case> cases = {
      {"the folder exists", std::make_exception_ptr(support::Error(Failure::directoryExists, "exists")), true},
      {"not registered", std::make_exception_ptr(support::Error(Failure::registrationFailed, "host")), true},
      {"an unknown failure", std::make_exception_ptr(std::runtime_error("disk")), true},
      {"cancelled", support::cancellationError(), true},
      {"an invalid name", std::make_exception_ptr(support::Error(Failure::invalidName, "name")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.source->failure = c.thrown;
    // Lets a re-read left from the case before finish first; otherwise it would be counted in this
    // case, and the invalid name at the end expects none.
    r.h.poll();
    const int before = r.source->catalogReads;
    EXPECT_THROW((void)r.h.run(r.peer().createIrohProject("demo", std::nullopt, mayAct)), std::exception);
    // The re-read may come after the failure is raised, so it gets a chance to run before the
    // counts are compared.
    r.h.poll();
    EXPECT_EQ(r.source->catalogReads > before, c.readsAnew) << r.source->catalogReads - before;
  }
}

TEST(PeerProjects, SkillsOfAProjectNeedAProjectPaseoKnows) {
  ProjectsRoad r;
  // The home folder alone needs no check (and no lane).
  (void)r.h.run(r.peer().readIrohSkills(std::nullopt));
  // The length 6 keeps the zero byte and the b after it; built from the literal alone the string
  // would stop at "/p/a".
  for (const std::string& path : {std::string("/"), std::string("relative"), std::string("/p/a\0b", 6)}) {
    SCOPED_TRACE(path);
    expectRaises([&] { (void)r.h.run(r.peer().readIrohSkills(path)); }, store::TolmError::controlUnavailable);
  }
  git::testing::TempDir project;
  r.source->facts.directoryEntries = std::vector<ThreadCatalogFactsWire::DirectoryEntry>{{project.path(), "p", {}}};
  r.bind(r.source);
  // Known by an entry's id only.
  EXPECT_NO_THROW((void)r.h.run(r.peer().readIrohSkills(project.path())));
  // A well-formed absolute path that is in neither list, so here it is the catalog that refuses
  // it, not the form of the path as above.
  expectRaises([&] { (void)r.h.run(r.peer().readIrohSkills(std::string("/p/unknown"))); },
               store::TolmError::controlUnavailable);
}

}  // namespace peer_projects_test
