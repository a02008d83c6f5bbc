// The declared capabilities on the manual clock: discovery flapping around the
// 10 s window, the user's switches, health flips and their log records.

#include <gtest/gtest.h>

#include "connector/engine/tests/engine_fakes.h"

namespace caps_test {

using namespace engine_fakes;
using namespace varn;

EcosystemStatus status(Ecosystem eco, bool installed, std::optional<bool> healthy = std::nullopt) {
  return EcosystemStatus{eco, installed ? DiscoveryState::installed("probe") : DiscoveryState::notInstalled(),
                         healthy};
}

// One refresh of a flapping paseo: when it happens (ms after the first),
// what discovery says, what is declared afterwards and which record it writes.
struct Step {
  int atMs;
  bool installed;
  bool declared;
  const char* event;  // "capsChanged", "capsWithdrawalHeld" or "" (none for paseo)
};

TEST(EngineCaps, AFlappingEcosystemIsWithdrawnOnlyAfterTenQuietSeconds) {
  const std::vector<Step> steps = {
      {0, true, true, "capsChanged"},           // declared at once
      {1000, false, true, "capsWithdrawalHeld"},  // withdrawal starts at 1 s
      {10900, false, true, "capsWithdrawalHeld"}, // 9.9 s later: still held
      {11000, false, false, "capsChanged"},     // exactly 10 s: withdrawn
      {11500, true, true, "capsChanged"},       // back at once
      {12000, false, true, "capsWithdrawalHeld"}, // a new wait from 12 s
      {15000, true, true, ""},                  // the wait is cancelled
      {16000, false, true, "capsWithdrawalHeld"}, // and restarts at 16 s
      {25999, false, true, "capsWithdrawalHeld"},
      {26000, false, false, "capsChanged"},
      {27000, false, false, ""},                // stays withdrawn, nothing logged
  };
  Harness h;
  EXPECT_EQ(h.engine->currentCaps(), (std::map<Ecosystem, bool>{{Ecosystem::happy, false},
                                                                 {Ecosystem::paseo, false},
                                                                 {Ecosystem::herdr, false},
                                                                 {Ecosystem::opencode, false}}));
  int now = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.atMs);
    h.advance(std::chrono::milliseconds(step.atMs - now));
    now = step.atMs;
    h.discovery->set({status(Ecosystem::paseo, step.installed)});
    const std::size_t changedBefore = h.log->count("capsChanged");
    const std::size_t heldBefore = h.log->count("capsWithdrawalHeld");
    const auto caps = h.run(h.engine->refreshCaps());
    EXPECT_EQ(caps.at(Ecosystem::paseo), step.declared);
    EXPECT_EQ(h.engine->currentCaps(), caps);
    const std::string event = step.event;
    EXPECT_EQ(h.log->count("capsChanged") - changedBefore, event == "capsChanged" ? 1u : 0u);
    EXPECT_EQ(h.log->count("capsWithdrawalHeld") - heldBefore, event == "capsWithdrawalHeld" ? 1u : 0u);
  }
  const auto withdrawn = h.log->withEvent("capsChanged").back();
  EXPECT_EQ(withdrawn.level, observability::LogLevel::warning);
  EXPECT_EQ(withdrawn.category, "discovery.caps");
  EXPECT_EQ(withdrawn.fields.at("from"), observability::public_("true"));
  EXPECT_EQ(withdrawn.fields.at("to"), observability::public_("false"));
}

TEST(EngineCaps, TheUserSwitchMasksDiscoveryAndIsStored) {
  Harness h;
  h.discovery->set({status(Ecosystem::herdr, true), status(Ecosystem::happy, false)});
  h.run(h.engine->refreshCaps());
  const std::size_t changed = h.log->count("capsChanged");
  EXPECT_FALSE(h.engine->setBridging(Ecosystem::herdr, false).at(Ecosystem::herdr));
  EXPECT_EQ(h.log->count("capsChanged"), changed + 1);
  EXPECT_EQ(h.bridging->switches.at(Ecosystem::herdr), false);
  // Switching on an ecosystem discovery does not declare changes nothing visible.
  EXPECT_FALSE(h.engine->setBridging(Ecosystem::happy, true).at(Ecosystem::happy));
  EXPECT_EQ(h.log->count("capsChanged"), changed + 1);
  // Discovery still sees herdr: it stays masked across refreshes until switched on.
  EXPECT_FALSE(h.run(h.engine->refreshCaps()).at(Ecosystem::herdr));
  EXPECT_TRUE(h.engine->setBridging(Ecosystem::herdr, true).at(Ecosystem::herdr));
  EXPECT_EQ(h.log->withEvent("capsChanged").back().level, observability::LogLevel::info);
}

TEST(EngineCaps, HealthFlipsAreLoggedOnlyBetweenTwoKnownValues) {
  struct Case {
    const char* name;
    std::vector<std::optional<bool>> healths;
    std::size_t flips;
  };
  const std::vector<Case> cases = {
      {"true then none then false", {true, std::nullopt, false}, 0},
      {"true then false", {true, false}, 1},
      {"false, true, true", {false, true, true}, 1},
      {"true, false, true", {true, false, true}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    for (const auto& health : c.healths) {
      h.discovery->set({status(Ecosystem::opencode, true, health)});
      h.run(h.engine->refreshCaps());
    }
    EXPECT_EQ(h.log->count("healthFlipped"), c.flips);
  }
}

}  // namespace caps_test
