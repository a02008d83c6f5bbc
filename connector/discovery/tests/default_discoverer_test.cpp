// The default discoverer over scripted probers: every ecosystem answered once,
// in fixed order, all probers at once, and the defaults it installs.

#include <gtest/gtest.h>

#include "connector/discovery/default_discoverer.h"
#include "connector/discovery/tests/discovery_test_support.h"
#include "support/path.h"

namespace varn::connector {
namespace default_discoverer_test {

using namespace std::chrono_literals;
using testing::Harness;

// Answers `result` after sleeping `delay` on the clock.
class ScriptedProber final : public EcosystemProbing {
 public:
  // Without a clock, `probe()` answers at once and `delay` plays no part; with one, the answer
  // waits until that clock has moved on by `delay`.
  ScriptedProber(EcosystemProbeResult result, std::shared_ptr<support::Clock> clock = nullptr,
                 support::Duration delay = {})
      : result_(std::move(result)), clock_(std::move(clock)), delay_(delay) {}

  support::Task<EcosystemProbeResult> probe() const override {
    // Counted before the sleep, so a probe shows up in `calls()` even while its answer is still
    // pending.
    ++*calls_;
    if (clock_) co_await clock_->sleep(delay_);
    co_return result_;
  }
  int calls() const { return *calls_; }

 private:
  EcosystemProbeResult result_;
  std::shared_ptr<support::Clock> clock_;
  support::Duration delay_;
  // Held by pointer because `probe()` is const and still has to count; a plain int member could
  // not be changed there.
  std::shared_ptr<int> calls_ = std::make_shared<int>(0);
};

TEST(DefaultDiscoverer, OneStatusPerEcosystemInFixedOrder) {
  Harness harness;
  const auto herdr = std::make_shared<ScriptedProber>(EcosystemProbeResult::undetermined("socket busy"));
  const DefaultDiscoverer::Probes probes = {
      {Ecosystem::opencode, std::make_shared<ScriptedProber>(EcosystemProbeResult::installed("1.2.3", false))},
      {Ecosystem::herdr, herdr},
      {Ecosystem::paseo, std::make_shared<ScriptedProber>(EcosystemProbeResult::installed("ws hello x", true))},
      {Ecosystem::happy, std::make_shared<ScriptedProber>(EcosystemProbeResult::notInstalled())},
  };
  // All four ecosystems have a scripted prober, so the socket path passed here must go unused; the
  // next check confirms that the herdr prober handed in is kept and not replaced by a default one.
  const DefaultDiscoverer discoverer(probes, "/unused/herdr.sock", harness.clock);
  EXPECT_EQ(discoverer.probes().at(Ecosystem::herdr), herdr);
  const auto statuses = harness.await(discoverer.discover());
  // An undetermined probe is reported as not installed, so herdr's "socket busy" text does not
  // reach the status. The last field repeats the flag of an installed result (true for paseo,
  // false for opencode) and stays empty for the ecosystems that are not installed.
  EXPECT_EQ(statuses, (std::vector<EcosystemStatus>{
                          {Ecosystem::happy, DiscoveryState::notInstalled(), std::nullopt},
                          {Ecosystem::paseo, DiscoveryState::installed("ws hello x"), true},
                          {Ecosystem::herdr, DiscoveryState::notInstalled(), std::nullopt},
                          {Ecosystem::opencode, DiscoveryState::installed("1.2.3"), false},
                      }));
  EXPECT_EQ(herdr->calls(), 1);
}

TEST(DefaultDiscoverer, RunsEveryProberAtOnce) {
  Harness harness;
  DefaultDiscoverer::Probes probes;
  for (const Ecosystem eco : allEcosystems) {
    probes[eco] = std::make_shared<ScriptedProber>(EcosystemProbeResult::installed("d", true), harness.clock, 5s);
  }
  const DefaultDiscoverer discoverer(probes, "/h", harness.clock);
  auto handle = harness.start(discoverer.discover());
  // Runs what is ready without moving the manual clock, so each prober that has been started stops
  // at its 5 s sleep. Four sleepers prove that they overlap; probing one after another would show
  // a single sleeper here.
  harness.poll();
  EXPECT_EQ(harness.clock->pendingSleepers(), 4u);
  // One step of 5 s must release all four. Probers run in sequence would need 20 s, and the second
  // would fall asleep only after this step and never wake.
  harness.clock->advance(5s);
  ASSERT_TRUE(harness.runUntil([&] { return handle.isDone(); }));
  EXPECT_EQ(harness.value(handle).size(), 4u);
}

TEST(DefaultDiscoverer, InstallsTheDefaultProbers) {
  Harness harness;
  testing::TemporaryFolder folder;
  const std::string herdrSocket = folder.write("herdr.sock");
  // An empty probe map makes the discoverer fill in a prober for each of the four ecosystems, and
  // the path given here reaches the herdr one.
  const DefaultDiscoverer discoverer({}, herdrSocket);
  ASSERT_EQ(discoverer.probes().size(), 4u);
  const auto* herdr = dynamic_cast<const SocketExistenceProber*>(discoverer.probes().at(Ecosystem::herdr).get());
  ASSERT_NE(herdr, nullptr);
  EXPECT_EQ(herdr->path(), herdrSocket);
  EXPECT_NE(dynamic_cast<const HappyAgentSocketProber*>(discoverer.probes().at(Ecosystem::happy).get()), nullptr);
  EXPECT_EQ(DefaultDiscoverer::defaultHerdrSocketPath(), support::homeDirectory() + "/.config/herdr/herdr.sock");

  // The real defaults on this machine: four statuses, herdr found by its marker.
  const auto statuses = harness.await(discoverer.discover());
  // Asserted rather than expected, because the lines below index the first four elements.
  ASSERT_EQ(statuses.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(statuses[i].eco, allEcosystems[i]);
  // Index 2 is herdr in the fixed order. Its marker is the empty file written above, so its answer
  // is known, while the other three depend on what this machine has and are checked for order
  // only.
  EXPECT_EQ(statuses[2], (EcosystemStatus{Ecosystem::herdr, DiscoveryState::installed(herdrSocket), true}));
}

}  // namespace default_discoverer_test
}  // namespace varn::connector
