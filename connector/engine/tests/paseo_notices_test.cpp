// Paseo provider notices: only signals of the bound connection count, the
// cache decides the revision, capable sessions get the exact notice.

#include <gtest/gtest.h>

#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/tests/engine_fakes.h"

namespace paseo_notices_test {

using namespace engine_fakes;
using namespace varn;

// Sends provider signals into the engine and follows them through the fake cache to the frames
// written for devices. Only the addresses of these two variables matter, as the identity a signal
// claims to come from; their values are never read. A test binds one address, signals with it or
// with the other, and then looks at what the cache noted and which sessions were written to.
// Signals are queued, so nothing shows before the harness is polled.
int boundConnection = 0;  // two distinct identities
int otherConnection = 0;

// Sets up three sessions, of which two take provider notices and one of those has a read in
// flight, and binds paseo to the first identity. The fake cache answers with revision 7 unless a
// test changes that.
struct Paseo {
  explicit Paseo(bool route = true) {
    Harness::Options options;
    // Without this limit provider snapshots are not handled at all; the first test turns it off to
    // show that even the bound connection is then ignored.
    if (route) options.config.providerStatusAttemptLimit = std::chrono::seconds(30);
    h = std::make_unique<Harness>(std::move(options));
    capable = addSession(h->core(), [](Session& s) { s.providerNotice = true; }).connID;
    reading = addSession(h->core(), [](Session& s) {
                s.providerNotice = true;
                s.providerReadsInFlight = 1;
              }).connID;
    addSession(h->core());  // never asked for provider notices
    h->core().creation().bindCreation(Ecosystem::paseo, std::make_shared<IdleCreationSource>(&boundConnection),
                                      nullptr, nullptr);
    h->cache->providerRevisionToAnswer = 7;
  }
  void snapshot(const void* source) {
    // The entries are passed with b before a, so that a test can see them arrive sorted. The last
    // argument is asked whether the snapshot is still current.
    h->engine->notePaseoProviderSnapshot(source, 3, {ProviderStatusEntry{"b", "B", true, "ok", std::nullopt}, ProviderStatusEntry{"a", "A", false, "off", std::nullopt}},
                                         [] { return true; });
    h->poll();
  }
  // Checks the exact text of each frame on the way, so a test that only compares receivers also
  // covers the content. The revision travels as a string, not as a number.
  std::vector<support::Uuid> receivers() {
    std::lock_guard lock(h->transports->mutex);
    std::vector<support::Uuid> out;
    for (const auto& w : h->transports->written) {
      EXPECT_EQ(support::toString(w.plaintext), R"({"eco":"paseo","kind":"providerStatusChanged","revision":"7","v":1})");
      out.push_back(w.connID);
    }
    std::sort(out.begin(), out.end());  // the sessions map's order
    return out;
  }
  std::size_t snapshotsNoted() {
    std::lock_guard lock(h->cache->mutex);
    return h->cache->providerNotices.size();
  }

  std::unique_ptr<Harness> h;
  support::Uuid capable;
  support::Uuid reading;
};

TEST(PaseoNotices, OnlyTheBoundConnectionsSnapshotsCount) {
  {
    Paseo off(false);
    off.snapshot(&boundConnection);
    EXPECT_EQ(off.snapshotsNoted(), 0u);
  }
  Paseo p;
  p.snapshot(&otherConnection);
  EXPECT_EQ(p.snapshotsNoted(), 0u);
  p.snapshot(&boundConnection);
  // An assertion and not an expectation, because the first notice is read by index below.
  ASSERT_EQ(p.snapshotsNoted(), 1u);
  {
    std::lock_guard lock(p.h->cache->mutex);
    const ProviderNotice& notice = p.h->cache->providerNotices[0];
    EXPECT_EQ(notice.bridgeEpoch, 3);
    ASSERT_EQ(notice.entries.size(), 2u);
    EXPECT_EQ(notice.entries[0].id, "a");  // sorted by id
  }
  // receivers returns its ids sorted, and random ids come in no fixed order, so the expected pair
  // is sorted as well.
  std::vector<support::Uuid> both{p.capable, p.reading};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(p.receivers(), both);
}

TEST(PaseoNotices, ACoveredPublishSparesSessionsWithReadsInFlight) {
  Paseo p;
  p.h->cache->providerRevisionToAnswer = std::nullopt;  // waits in a refresh attempt: nothing sent now
  p.snapshot(&boundConnection);
  EXPECT_TRUE(p.receivers().empty());
  std::function<void(std::uint64_t, bool)> publish;
  {
    std::lock_guard lock(p.h->cache->mutex);
    // The callback is copied out and called after the lock is released, so a publish that goes
    // back to the cache cannot block on this mutex.
    publish = p.h->cache->providerNotices.at(0).publish;
  }
  // The second argument marks the revision as covered. The session with a read in flight is then
  // left out, while the earlier test with an immediate answer wrote to both.
  publish(7, true);
  p.h->poll();
  EXPECT_EQ(p.receivers(), std::vector<support::Uuid>{p.capable});
}

TEST(PaseoNotices, ANewBindingMakesQueuedNoticesStale) {
  Paseo p;
  // Not polled yet, so this notice is still queued when the new binding arrives.
  p.h->engine->notePaseoProviderSnapshot(&boundConnection, 3, {}, [] { return true; });
  // The same address is bound again, so the notice goes stale through the binding itself and not
  // through a different connection.
  p.h->core().creation().bindCreation(Ecosystem::paseo, std::make_shared<IdleCreationSource>(&boundConnection), nullptr,
                                      nullptr);
  p.h->poll();
  EXPECT_TRUE(p.receivers().empty());
  // A bridge that says its snapshot is no longer current sends nothing either.
  p.h->engine->notePaseoProviderSnapshot(&boundConnection, 4, {}, [] { return false; });
  p.h->poll();
  EXPECT_TRUE(p.receivers().empty());
}

TEST(PaseoNotices, AProjectCatalogChangeOfTheBoundConnectionRefreshesItsBindingsDirectory) {
  struct Case {
    const char* name;
    const void* source;
    bool current;
    bool rebind;  // bound again first: the new binding's id counts
    bool refreshed;
  };
  // The rebind case uses the same source as the first one, so only the binding's id tells them
  // apart.
  const std::vector<Case> cases = {
      {"the bound connection", &boundConnection, true, false, true},
      {"after a new binding", &boundConnection, true, true, true},
      {"another connection", &otherConnection, true, false, false},
      {"no connection", nullptr, true, false, false},
      {"a signal no longer current", &boundConnection, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Paseo p;
    if (c.rebind) {
      p.h->core().creation().bindCreation(Ecosystem::paseo, std::make_shared<IdleCreationSource>(&boundConnection),
                                          nullptr, nullptr);
    }
    // Read after the possible rebind, so the refresh is expected under the id of the binding now
    // in force.
    const std::uint64_t id =
        p.h->core().creation().with([](CreationBox& box) { return box.creationRegistrations.at(Ecosystem::paseo).id; });
    {
      // Drops the calls recorded while the binding was set up, so that only the signal's own
      // effect is compared.
      std::lock_guard lock(p.h->cache->mutex);
      p.h->cache->calls.clear();
    }
    p.h->engine->notePaseoProjectCatalogChanged(c.source, [current = c.current] { return current; });
    p.h->poll();
    std::vector<std::string> refreshes;
    {
      std::lock_guard lock(p.h->cache->mutex);
      for (const auto& call : p.h->cache->calls) {
        if (call.starts_with("authoritative:")) refreshes.push_back(call);
      }
    }
    // The expected call carries the binding's id, so a refresh made for a replaced binding would
    // fail here.
    EXPECT_EQ(refreshes, c.refreshed ? std::vector<std::string>{"authoritative:paseo:" + std::to_string(id)}
                                     : std::vector<std::string>{});
    // Only the cache decides what devices hear: nothing is written here.
    std::lock_guard lock(p.h->transports->mutex);
    EXPECT_TRUE(p.h->transports->written.empty());
  }
}

}  // namespace paseo_notices_test
