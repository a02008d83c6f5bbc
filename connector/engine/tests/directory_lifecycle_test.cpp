// The directory lifecycle: host connection changes and creation bindings
// announce the directory state to sessions that asked for it.

#include <gtest/gtest.h>

#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/tests/engine_fakes.h"
#include "support/json_codec.h"

namespace directory_lifecycle_test {

using namespace engine_fakes;
using namespace varn;
using domain::ConnectionState;

// "kind online revision" of each notice written, in order.
std::vector<std::string> notices(Harness& h) {
  std::lock_guard lock(h.transports->mutex);
  std::vector<std::string> out;
  for (const auto& w : h.transports->written) {
    const support::Json json = support::parseJson(support::toString(w.plaintext));
    std::string line = json.at("kind").get<std::string>() + " " + json.value("eco", std::string("-"));
    if (json.contains("online")) line += json.at("online").get<bool>() ? " online" : " offline";
    line += " " + json.at("revision").get<std::string>();
    out.push_back(line);
  }
  return out;
}

DirectoryLifecycle record(Harness& h, Ecosystem eco) {
  return h.core().withState([&](EngineBox& box) {
    auto it = box.directoryLifecycle.find(eco);
    return it == box.directoryLifecycle.end() ? DirectoryLifecycle{} : it->second;
  });
}

TEST(DirectoryLifecycle, ConnectionChangesAndBindingsAnnounceTheDirectoryState) {
  Harness h;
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
  std::vector<std::string> expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    h.poll();
    expected.insert(expected.end(), step.added.begin(), step.added.end());
    EXPECT_EQ(notices(h), expected);
  }
  EXPECT_EQ(record(h, Ecosystem::happy), (DirectoryLifecycle{false, false, 3, 3}));
  EXPECT_EQ(record(h, Ecosystem::opencode), (DirectoryLifecycle{true, false, 1, 1}));
  EXPECT_EQ(record(h, Ecosystem::herdr), DirectoryLifecycle{});
  // Going offline dropped the ecosystem's pages.
  std::lock_guard lock(h.cache->mutex);
  EXPECT_NE(std::find(h.cache->calls.begin(), h.cache->calls.end(), "drop:happy:-"), h.cache->calls.end());
}

TEST(DirectoryLifecycle, ANoticeOvertakenByTheNextChangeIsNotWritten) {
  Harness h;
  addSession(h.core(), [](Session& s) { s.directoryNotice = true; });
  h.core().creation().bindCreation(Ecosystem::paseo, std::make_shared<IdleCreationSource>(), nullptr, nullptr);
  h.engine->noteHostConnection(Ecosystem::paseo, ConnectionState::online);
  h.engine->noteHostConnection(Ecosystem::paseo, ConnectionState::offline);
  h.poll();
  EXPECT_EQ(notices(h), std::vector<std::string>{"threadCatalogChanged paseo offline 2"});
}

}  // namespace directory_lifecycle_test
