// Binding ids, resolver epochs and session generations: what a change of any
// of them does to readers' currency and to git notices already on their way.

#include <gtest/gtest.h>

#include "connector/engine/creation_bindings.h"
#include "connector/engine/creation_wake.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/tests/engine_fakes.h"
#include "support/error.h"

namespace creation_bindings_test {

using namespace engine_fakes;
using namespace varn;

// A comparable picture of one registration. Source and resolver are reduced to whether they are
// set, so the expected values can stand in a table without pointers.
struct Registration {
  std::uint64_t id;
  std::uint64_t epoch;
  bool ready;
  bool optionsReady;
  bool source;
  bool resolver;
  friend bool operator==(const Registration&, const Registration&) = default;
};

// Copies the values out under the access that with() gives, so the result does not change with
// later bindings. at() throws for an ecosystem that has no registration yet, so some change must
// come first.
Registration registrationOf(EngineCore& core, Ecosystem eco) {
  return core.creation().with([&](CreationBox& box) {
    const CreationRegistration& reg = box.creationRegistrations.at(eco);
    return Registration{reg.id, reg.resolverEpoch, reg.ready, reg.optionsReady, reg.source != nullptr,
                        reg.resolver != nullptr};
  });
}

TEST(CreationBindings, IdsAndEpochsOnlyGrowAndOlderOnesStopBeingCurrent) {
  Harness h;
  CreationBindings& bindings = h.core().creation();
  auto source = std::make_shared<IdleCreationSource>();
  // A resolver change before any binding: id 0, ready, but no source.
  EXPECT_EQ(bindings.replaceCreationOptionsResolver(Ecosystem::paseo, nullptr), 1u);
  EXPECT_EQ(registrationOf(h.core(), Ecosystem::paseo), (Registration{0, 1, true, true, false, false}));
  // The id and epoch match and the registration is ready, yet without a source nothing counts as
  // current.
  EXPECT_FALSE(bindings.optionsCurrent(Ecosystem::paseo, 0, 1));
  // The first binding answers 1 and raises the epoch again.
  EXPECT_EQ(bindings.bindCreation(Ecosystem::paseo, source, nullptr, nullptr), 1u);
  EXPECT_EQ(registrationOf(h.core(), Ecosystem::paseo), (Registration{1, 2, true, true, true, false}));
  EXPECT_TRUE(bindings.optionsCurrent(Ecosystem::paseo, 1, 2));

  struct Step {
    const char* name;
    std::function<void()> change;
    Registration after;
  };
  // The expected values build on each other, so the order of the steps matters. Binding and
  // setting a source raise both id and epoch; replacing the resolver raises the epoch alone, as in
  // 2, 3 to 2, 4.
  const std::vector<Step> steps = {
      {"a rebinding", [&] { bindings.bindCreation(Ecosystem::paseo, source, nullptr, nullptr); },
       {2, 3, true, true, true, false}},
      {"a resolver replacement", [&] { bindings.replaceCreationOptionsResolver(Ecosystem::paseo, nullptr); },
       {2, 4, true, true, true, false}},
      {"a binding without source", [&] { bindings.bindCreation(Ecosystem::paseo, nullptr, nullptr, nullptr); },
       {3, 5, true, true, false, false}},
      {"setting a source", [&] { bindings.setCreationSource(Ecosystem::paseo, source); },
       {4, 6, true, true, true, false}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Taken before the change, to show that this pair goes stale even where only the epoch moved.
    const Registration before = registrationOf(h.core(), Ecosystem::paseo);
    step.change();
    EXPECT_EQ(registrationOf(h.core(), Ecosystem::paseo), step.after);
    // The tokens of before are stale now; the new ones are current exactly when a source is bound.
    EXPECT_FALSE(bindings.optionsCurrent(Ecosystem::paseo, before.id, before.epoch));
    EXPECT_EQ(bindings.optionsCurrent(Ecosystem::paseo, step.after.id, step.after.epoch), step.after.source);
  }
  // Each change reset the cache for its own id or epoch, in order.
  std::lock_guard lock(h.cache->mutex);
  // A drop names the binding id, an invalidation the resolver epoch. A new binding does both, drop
  // first; a resolver replacement only invalidates, which is why epochs 1 and 4 stand without a
  // drop before them.
  EXPECT_EQ(h.cache->calls, (std::vector<std::string>{"invalidate:paseo:1", "drop:paseo:1", "invalidate:paseo:2",
                                                       "drop:paseo:2", "invalidate:paseo:3", "invalidate:paseo:4",
                                                       "drop:paseo:3", "invalidate:paseo:5", "drop:paseo:4",
                                                       "invalidate:paseo:6"}));
}

TEST(CreationBindings, ATokenIsStaleWhileTheNextBindingIsInProgress) {
  Harness h;
  CreationBindings& bindings = h.core().creation();
  auto source = std::make_shared<IdleCreationSource>();
  bindings.bindCreation(Ecosystem::happy, source, nullptr, nullptr);
  // Seen from inside the cache reset of the second binding.
  std::optional<bool> oldCurrent;
  std::optional<bool> newCurrent;
  // Installed after the first binding, so it sees only the second, in which id and epoch go from 1
  // to 2.
  h.cache->onDrop = [&] {
    oldCurrent = h.core().creation().optionsCurrent(Ecosystem::happy, 1, 1);
    newCurrent = h.core().creation().optionsCurrent(Ecosystem::happy, 2, 2);
  };
  bindings.bindCreation(Ecosystem::happy, source, nullptr, nullptr);
  EXPECT_EQ(oldCurrent, false);
  EXPECT_EQ(newCurrent, false);  // not ready yet
  // The same pair becomes current once the binding call has returned.
  EXPECT_TRUE(bindings.optionsCurrent(Ecosystem::happy, 2, 2));
}

TEST(CreationBindings, ParkedReadersWakeAtEveryChange) {
  Harness h;
  CreationBindings& bindings = h.core().creation();
  int woken = 0;
  const auto park = [&] {
    support::spawn(h.ioc.get_executor(), [&]() -> support::Task<void> {
      // The condition never becomes true by itself, so the reader can go on only when it is woken.
      co_await h.core().creation().wake()->park("herdr", [] { return false; });
      ++woken;
    });
    // Runs the coroutine as far as its park. Without this the change could come before the reader
    // waits, and the wake would find nobody.
    h.poll();
  };
  park();
  bindings.bindCreation(Ecosystem::herdr, nullptr, nullptr, nullptr);
  h.poll();
  EXPECT_EQ(woken, 1);
  park();
  bindings.replaceCreationOptionsResolver(Ecosystem::herdr, nullptr);
  h.poll();
  EXPECT_EQ(woken, 2);
  park();
  // Wakes go by ecosystem name, so the herdr reader stays parked and the count does not move.
  bindings.bindCreation(Ecosystem::paseo, nullptr, nullptr, nullptr);  // another ecosystem
  h.poll();
  EXPECT_EQ(woken, 2);
  // Releases the last reader, which holds references to local variables, before the test ends.
  h.core().creation().wake()->wake("herdr");
  h.poll();
}

// --- git notices and session generations ----------------------------------------------------------

GitNoticeScope scope(std::uint64_t sourceID, std::string directory = "/work/repo") {
  // Holds the directory twice: first as the device spelled it, with a slash at the end, then in
  // the plain form. A notice is matched against the plain form and written with the device's
  // spelling.
  return GitNoticeScope{Ecosystem::paseo, "machine-1", directory + "/", directory, sourceID};
}

struct NoticeCase {
  const char* name;
  std::string path;
  // Between the notice's build and its write.
  std::function<void(Harness&, const Session&, CreationBindings&)> meanwhile;
  std::vector<std::string> outcomes;  // per session in the order made: "written" or the drop
};

TEST(GitNotices, OnlyTheCurrentBindingGenerationAndScopeHearOfAChange) {
  auto source = std::make_shared<IdleCreationSource>();
  const std::vector<NoticeCase> cases = {
      {"both sessions of the scope", "/work/repo", nullptr, {"written", "written"}},
      {"the device's own spelling of the path", "/work/repo/", nullptr, {}},
      {"another directory", "/work/other", nullptr, {}},
      {"a new generation of the first session",
       "/work/repo",
       [](Harness& h, const Session& s, CreationBindings&) {
         // The connection id stays the same and only the generation changes, so a check of the id
         // alone would not notice it.
         h.core().withState([&](EngineBox& box) { box.sessions.at(s.connID).generation = support::Uuid::random(); });
       },
       {"sessionGone", "written"}},
      {"the first session read another directory",
       "/work/repo",
       [](Harness& h, const Session& s, CreationBindings&) {
         // The source id is still the current one; the directory alone makes the notice stale.
         h.core().withState([&](EngineBox& box) { box.sessions.at(s.connID).gitNoticeScope = scope(1, "/work/other"); });
       },
       {"sessionGone", "written"}},
      {"the first session ended",
       "/work/repo",
       [](Harness& h, const Session& s, CreationBindings&) {
         h.core().withState([&](EngineBox& box) { box.sessions.erase(s.connID); });
       },
       {"sessionGone", "written"}},
      {"the ecosystem was bound again",
       "/work/repo",
       [source](Harness&, const Session&, CreationBindings& b) { b.bindCreation(Ecosystem::paseo, source, nullptr, nullptr); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    CreationBindings& bindings = h.core().creation();
    // The scopes below name source id 1, so the case makes sense only if the binding got exactly
    // that id.
    ASSERT_EQ(bindings.bindCreation(Ecosystem::paseo, source, nullptr, nullptr), 1u);
    h.poll();
    const Session first = addSession(h.core(), [](Session& s) { s.gitNoticeScope = scope(1); });
    const Session second = addSession(h.core(), [](Session& s) { s.gitNoticeScope = scope(1); });
    // These two sessions must stay out of it, one through its source id and the other because it
    // has no scope.
    addSession(h.core(), [](Session& s) { s.gitNoticeScope = scope(7); });  // another source id
    addSession(h.core());                                                    // never read git facts
    h.core().notices().sendGitNotice(Ecosystem::paseo, c.path, 1, 42, nullptr);
    // The notice is already under way but is written only in the poll below, so a change made here
    // falls in between. A new binding turns the source id into 2, and the notice then leaves
    // neither a write nor a drop.
    if (c.meanwhile) c.meanwhile(h, first, bindings);
    h.poll();
    std::vector<std::string> outcomes;
    {
      std::lock_guard lock(h.transports->mutex);
      for (const auto& written : h.transports->written) {
        if (written.connID == first.connID || written.connID == second.connID) outcomes.push_back("written");
      }
      // Writes and drops are recorded in separate lists. Putting drops in front restores the
      // session order, because the cases above disturb only the first session.
      for (const auto& dropped : h.transports->abandoned) outcomes.insert(outcomes.begin(), dropped);
      for (const auto& written : h.transports->written) {
        // The revision 42 is written as a string, and the keys are in alphabetical order.
        EXPECT_EQ(support::toString(written.plaintext),
                  R"({"directory":"/work/repo/","eco":"paseo","kind":"gitFactsChanged","machineID":"machine-1","revision":"42","v":1})");
      }
    }
    EXPECT_EQ(outcomes, c.outcomes);
  }
}

TEST(GitNotices, TheCloudRelayGetsOneInvalidationPerNotice) {
  Harness::Options options;
  options.transport = std::make_shared<FakeCloudTransport>();
  Harness h(std::move(options));
  auto source = std::make_shared<IdleCreationSource>();
  ASSERT_EQ(h.core().creation().bindCreation(Ecosystem::paseo, source, nullptr, nullptr), 1u);
  addSession(h.core(), [](Session& s) { s.gitNoticeScope = scope(1); });
  addSession(h.core(), [](Session& s) { s.gitNoticeScope = scope(1); });
  // The path fits neither session's directory, and two sessions share the scope; still exactly one
  // invalidation comes out, so it depends on the binding and not on the sessions.
  h.core().notices().sendGitNotice(Ecosystem::paseo, "/anything", 1, 42, nullptr);
  h.poll();
  // A stale binding sends nothing.
  h.core().notices().sendGitNotice(Ecosystem::paseo, "/anything", 9, 43, nullptr);
  h.poll();
  {
    std::lock_guard lock(h.hostSetup->mutex);
    // Fatal on purpose, since the next line dereferences begin().
    ASSERT_EQ(h.hostSetup->invalidations.size(), 1u);
    const auto& invalidation = h.hostSetup->invalidations.begin()->second;
    // Still the first notice's revision: 43 came with source id 9, which is not the bound one.
    EXPECT_EQ(invalidation.revision, 42u);
    EXPECT_EQ(invalidation.ecosystem, "paseo");
    EXPECT_EQ(invalidation.online, std::nullopt);
  }
  std::lock_guard lock(h.transports->mutex);
  // On the cloud relay the sessions themselves are sent nothing.
  EXPECT_TRUE(h.transports->written.empty());
}

}  // namespace creation_bindings_test
