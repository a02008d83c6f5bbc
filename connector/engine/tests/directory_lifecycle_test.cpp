// The directory lifecycle: host connection changes and creation bindings
// announce the directory state to sessions that asked for it; a committed
// Paseo catalog travels with its notice, or inline in the host-setup
// invalidation on the cloud relay, up to their sizes.

#include <gtest/gtest.h>

#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "support/json_codec.h"

namespace directory_lifecycle_test {

using namespace engine_fakes;
using namespace varn;
using domain::ConnectionState;

// "kind online revision" of each notice written, in order.
std::vector<std::string> notices(Harness& h) {
  // The jobs built by makeDownlinkJob append to written under this same mutex, so the whole read
  // happens under one lock.
  std::lock_guard lock(h.transports->mutex);
  std::vector<std::string> out;
  for (const auto& w : h.transports->written) {
    // A message without kind or revision makes at throw and so fails the test. A missing eco is
    // printed as a dash, and online is printed only when the message has it.
    const support::Json json = support::parseJson(support::toString(w.plaintext));
    std::string line = json.at("kind").get<std::string>() + " " + json.value("eco", std::string("-"));
    if (json.contains("online")) line += json.at("online").get<bool>() ? " online" : " offline";
    // The revision travels as a JSON string, not a number; reading a number as std::string here
    // would throw.
    line += " " + json.at("revision").get<std::string>();
    out.push_back(line);
  }
  return out;
}

// Returns a copy. An ecosystem without an entry reads as a default DirectoryLifecycle, which is
// how the herdr check below compares an untouched ecosystem.
DirectoryLifecycle record(Harness& h, Ecosystem eco) {
  return h.core().creation().with([&](CreationBox& box) {
    auto it = box.directoryLifecycle.find(eco);
    return it == box.directoryLifecycle.end() ? DirectoryLifecycle{} : it->second;
  });
}

TEST(DirectoryLifecycle, ConnectionChangesAndBindingsAnnounceTheDirectoryState) {
  Harness h;
  // Only this first session qualifies. The lines from notices carry no connection, so a notice
  // that also went to one of the other two would show up as an extra line and fail the comparison.
  addSession(h.core(), [](Session& s) { s.directoryNotice = true; });
  addSession(h.core());  // did not ask for directory notices
  addSession(h.core(), [](Session& s) {
    s.directoryNotice = true;
    s.handshakeReady = false;  // not yet through its hello
  });
  auto source = std::make_shared<IdleCreationSource>();
  h.core().creation().bindCreation(Ecosystem::happy, source, nullptr, nullptr);  // host state unknown: nothing
  h.poll();
  EXPECT_TRUE(notices(h).empty());

  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> added;
  };
  const std::vector<Step> steps = {
      {"online with a ready source", [&] { h.engine->noteHostConnection(Ecosystem::happy, ConnectionState::online); },
       {"threadCatalogChanged happy online 1"}},
      {"online again changes nothing", [&] { h.engine->noteHostConnection(Ecosystem::happy, ConnectionState::online); },
       {}},
      {"states other than online and offline do nothing",
       [&] { h.engine->noteHostConnection(Ecosystem::happy, ConnectionState::degraded); }, {}},
      {"a rebinding while online is a new revision",
       [&] { h.core().creation().bindCreation(Ecosystem::happy, source, nullptr, nullptr); },
       {"threadCatalogChanged happy online 2"}},
      {"offline", [&] { h.engine->noteHostConnection(Ecosystem::happy, ConnectionState::offline); },
       {"threadCatalogChanged happy offline 3"}},
      {"online without a source announces offline",
       [&] { h.engine->noteHostConnection(Ecosystem::opencode, ConnectionState::online); },
       {"threadCatalogChanged opencode offline 1"}},
      {"and a second time nothing",
       [&] { h.engine->noteHostConnection(Ecosystem::opencode, ConnectionState::online); }, {}},
      {"herdr never", [&] { h.engine->noteHostConnection(Ecosystem::herdr, ConnectionState::online); }, {}},
  };
  // Grows by each step's added lines and is compared with the whole log, so a step that expects
  // nothing also proves that no late notice arrived.
  std::vector<std::string> expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    h.poll();
    expected.insert(expected.end(), step.added.begin(), step.added.end());
    EXPECT_EQ(notices(h), expected);
  }
  // Happy went through revision 1 (online), 2 (rebinding) and 3 (offline), so both counters end at
  // 3. Opencode keeps true in its first field although its notice said offline: its host is online
  // but has no source.
  EXPECT_EQ(record(h, Ecosystem::happy), (DirectoryLifecycle{false, false, 3, 3}));
  EXPECT_EQ(record(h, Ecosystem::opencode), (DirectoryLifecycle{true, false, 1, 1}));
  EXPECT_EQ(record(h, Ecosystem::herdr), DirectoryLifecycle{});
  // Going offline dropped the ecosystem's pages.
  std::lock_guard lock(h.cache->mutex);
  // The trailing dash is how the fake cache writes a drop that names no active source.
  EXPECT_NE(std::find(h.cache->calls.begin(), h.cache->calls.end(), "drop:happy:-"), h.cache->calls.end());
}

TEST(DirectoryLifecycle, ANoticeOvertakenByTheNextChangeIsNotWritten) {
  Harness h;
  addSession(h.core(), [](Session& s) { s.directoryNotice = true; });
  h.core().creation().bindCreation(Ecosystem::paseo, std::make_shared<IdleCreationSource>(), nullptr, nullptr);
  h.engine->noteHostConnection(Ecosystem::paseo, ConnectionState::online);
  // There is no poll between the two changes, so the notice of revision 1 is still waiting when
  // revision 2 replaces it.
  h.engine->noteHostConnection(Ecosystem::paseo, ConnectionState::offline);
  h.poll();
  EXPECT_EQ(notices(h), std::vector<std::string>{"threadCatalogChanged paseo offline 2"});
}

// A Paseo catalog whose committed notice at revision 2 is exactly `bytes` long.
ThreadCatalogFactsWire catalogOfNotice(std::size_t bytes) {
  // Measures the full envelope, not the catalog alone. The revision is part of the length, so the
  // size holds only for a one-digit revision such as 2.
  const auto noticeBytes = [](const ThreadCatalogFactsWire& catalog) {
    support::Json extras = support::Json::object();
    extras["revision"] = "2";
    extras["catalog"] = DataPlaneCodec::catalogObject(catalog);
    return DataPlaneCodec::downlinkEnvelope(Ecosystem::paseo, "threadCatalogCommitted", std::move(extras)).size();
  };
  ThreadCatalogFactsWire catalog;
  // An empty path gives the size of everything around it. The path then grows by the bytes still
  // missing, one byte for each d, since that letter needs no JSON escape. The wanted size must be
  // at least the size with the empty path, or the unsigned subtraction wraps.
  catalog.directories = {""};
  catalog.directories[0] = std::string(bytes - noticeBytes(catalog), 'd');
  EXPECT_EQ(noticeBytes(catalog), bytes);
  return catalog;
}

// Paseo online with a bound source (revision 1), and a session that asked
// for directory notices; `commit` is the host page cache committing a catalog.
struct PaseoCommit {
  explicit PaseoCommit(bool cloud) {
    Harness::Options options;
    if (cloud) options.transport = std::make_shared<FakeCloudTransport>();
    h = std::make_unique<Harness>(std::move(options));
    addSession(h->core(), [](Session& s) { s.directoryNotice = true; });
    // Bound before the host goes online, so the online change finds a ready source and takes
    // revision 1; a commit then takes revision 2, as catalogOfNotice assumes.
    h->core().creation().bindCreation(Ecosystem::paseo, std::make_shared<IdleCreationSource>(), nullptr, nullptr);
    h->engine->noteHostConnection(Ecosystem::paseo, ConnectionState::online);
    h->poll();
    // The sink in commit must name the registration it speaks for, so the ID given at binding is
    // read back.
    sourceID = h->core().creation().with(
        [](CreationBox& box) { return box.creationRegistrations.at(Ecosystem::paseo).id; });
  }

  void commit(ThreadCatalogFactsWire catalog, bool initial) {
    // Plays the cache's part by calling the engine's sink directly; the poll then runs what the
    // sink queued.
    h->cache->sinks.directoryChangeSink("paseo", sourceID, initial, std::move(catalog), nullptr);
    h->poll();
  }

  // The host-setup invalidation held for Paseo's projects.
  std::optional<pairing::HostSetupWire::Invalidation> invalidation() {
    std::lock_guard lock(h->hostSetup->mutex);
    // The map is keyed by the invalidation's own key, so the entry is found by its ecosystem. The
    // result is a copy made under the lock.
    for (const auto& [key, held] : h->hostSetup->invalidations) {
      if (held.ecosystem == "paseo") return held;
    }
    return std::nullopt;
  }

  std::unique_ptr<Harness> h;
  std::uint64_t sourceID = 0;
};

TEST(DirectoryLifecycle, ASessionNoticeCarriesTheCommittedCatalogUpTo65536Bytes) {
  for (const std::size_t bytes : {std::size_t{65536}, std::size_t{65537}}) {
    SCOPED_TRACE(bytes);
    PaseoCommit paseo(false);
    const bool attached = bytes <= 65536;
    // The sink is given an empty catalog below, so a catalog of the measured size in the notice
    // must come from this snapshot.
    paseo.h->cache->snapshot = catalogOfNotice(bytes);
    // Gates may already have been released during setup, so only the difference is checked.
    const int released = paseo.h->cache->gatesReleased;
    paseo.commit(ThreadCatalogFactsWire{}, false);
    ASSERT_EQ(notices(*paseo.h).back(), "threadCatalogCommitted paseo 2");
    support::Bytes written;
    {
      std::lock_guard lock(paseo.h->transports->mutex);
      written = paseo.h->transports->written.back().plaintext;
    }
    const support::Json notice = support::parseJson(support::toString(written));
    EXPECT_EQ(notice.contains("catalog"), attached);
    if (attached) {
      EXPECT_EQ(written.size(), bytes);
    }
    // The gates open only once the catalog went out with the notice.
    EXPECT_EQ(paseo.h->cache->gatesReleased - released, attached ? 1 : 0);
  }
}

TEST(DirectoryLifecycle, TheHostSetupInvalidationCarriesTheCatalogInlineUpTo8192Bytes) {
  struct Case {
    const char* name;
    std::optional<std::size_t> bytes;  // none: an empty catalog
    bool initial;
    std::uint64_t revision;  // of the invalidation then held
    bool inlined;
  };
  const std::vector<Case> cases = {
      {"a catalog that fits", 8192, false, 2, true},
      {"one byte over goes without it", 8193, false, 2, false},
      {"the first catalog inline", 8192, true, 2, true},
      // The first catalog only ever goes inline: too big or empty, nothing is published.
      {"the first catalog too big", 8193, true, 1, false},
      {"the first catalog empty", std::nullopt, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh engine, so the revision held before the commit is 1 every time.
    PaseoCommit paseo(true);
    ThreadCatalogFactsWire catalog = c.bytes ? catalogOfNotice(*c.bytes) : ThreadCatalogFactsWire{};
    paseo.commit(catalog, c.initial);
    const auto held = paseo.invalidation();
    ASSERT_TRUE(held);
    // Revision 1 is the invalidation left from going online and 2 is the one the commit made. A 1
    // here therefore shows that the commit published nothing.
    EXPECT_EQ(held->revision, c.revision);
    EXPECT_EQ(held->online, std::optional<bool>(true));
    EXPECT_EQ(held->projectCatalog.has_value(), c.inlined);
    if (c.inlined) {
      // The inlined bytes are the whole notice envelope that catalogOfNotice measured, so the
      // limit of 8192 counts the envelope too.
      EXPECT_EQ(held->projectCatalog->size(), *c.bytes);
    }
    // Nothing goes to sessions directly on the cloud relay.
    EXPECT_TRUE(notices(*paseo.h).empty());
  }
}

}  // namespace directory_lifecycle_test
