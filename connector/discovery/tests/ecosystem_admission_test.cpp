// Admission by feature, the host-list rows of detected ecosystems and their
// differences, and the bridge life-cycle table.

#include <gtest/gtest.h>

#include "connector/discovery/ecosystem_admission.h"

namespace varn::connector {
namespace ecosystem_admission_test {

using domain::CompanionHostEntry;
using domain::ConnectionState;
using domain::ProductFeature;
using domain::SchemeAdmission;

// Declares exactly the given features as admitted; features left out have no entry at all.
domain::FeatureRuntime admitting(std::vector<ProductFeature> features) {
  domain::FeatureRuntime runtime;
  for (const auto feature : features) runtime.declared[feature] = SchemeAdmission::admit;
  return runtime;
}

TEST(EcosystemAdmission, FollowsTheFeatureRuntimeInEcosystemOrder) {
  const auto all = admitting({ProductFeature::happy, ProductFeature::paseo, ProductFeature::herdr, ProductFeature::opencode});
  EXPECT_EQ(admittedEcosystems(all),
            (std::vector{Ecosystem::happy, Ecosystem::paseo, Ecosystem::herdr, Ecosystem::opencode}));
  EXPECT_EQ(ecosystemsShownOnPairingPage(all), (std::vector{Ecosystem::paseo, Ecosystem::herdr, Ecosystem::opencode}));

  // Declared with opencode first, yet the answer is happy, then opencode: the order comes from the
  // ecosystems and not from the declaration. Happy is admitted but left off the pairing page, so
  // only opencode remains there.
  const auto two = admitting({ProductFeature::opencode, ProductFeature::happy});
  EXPECT_EQ(admittedEcosystems(two), (std::vector{Ecosystem::happy, Ecosystem::opencode}));
  EXPECT_EQ(ecosystemsShownOnPairingPage(two), (std::vector{Ecosystem::opencode}));

  // A runtime that declares nothing admits nothing.
  EXPECT_TRUE(admittedEcosystems(domain::FeatureRuntime{}).empty());
  // An ecosystem and its product feature must share the same raw value, so renaming one side alone
  // fails here.
  for (const Ecosystem eco : allEcosystems) {
    EXPECT_EQ(support::rawValue(productFeature(eco)), support::rawValue(eco));
  }
}

// Builds an expected row. The defaults describe a bridged host without an error, so a case spells
// out only what departs from that; the workspaces capability is the same in each row.
CompanionHostEntry row(std::string id, domain::HostEcosystem kind, std::string name, ConnectionState state,
                       std::optional<domain::TypedHostError> error = std::nullopt,
                       domain::EntryBridging bridging = domain::EntryBridging::on) {
  CompanionHostEntry entry;
  entry.hostID = std::move(id);
  entry.ecosystem = kind;
  entry.displayName = std::move(name);
  entry.state = state;
  entry.typedError = std::move(error);
  entry.capabilities = domain::HostCapabilities::workspaces;
  entry.bridging = bridging;
  return entry;
}

// Pins how a row's state, error and bridging follow from the four input maps. The user's switch
// wins over the rest: opencode switched off, with an online tunnel and the note "n", still gives
// offline, no error and bridging off.
TEST(DirectoryProjector, OneRowPerDetectedEcosystem) {
  using HE = domain::HostEcosystem;
  const auto note = std::string("herdr socket not found");
  struct Case {
    const char* name;
    // Only a true entry yields a row; false and a missing entry both yield none, even when a
    // tunnel is online.
    std::map<Ecosystem, bool> detected;
    // A missing entry counts as switched on, which is why most cases leave this map empty.
    std::map<Ecosystem, bool> enabled;
    // A missing tunnel gives the state offline; an existing one passes its state on while the
    // ecosystem is switched on.
    std::map<Ecosystem, ConnectionState> tunnels;
    // A note becomes an unreachable error only on a row that is offline while switched on.
    // Degraded paseo with the note "n" keeps its state and carries no error.
    std::map<Ecosystem, std::string> notes;
    std::vector<CompanionHostEntry> expected;
  };
  const std::vector<Case> cases = {
      {"online tunnel", {{Ecosystem::paseo, true}}, {}, {{Ecosystem::paseo, ConnectionState::online}}, {},
       {row("paseo", HE::paseo, "Paseo", ConnectionState::online)}},
      {"switched off", {{Ecosystem::opencode, true}}, {{Ecosystem::opencode, false}},
       {{Ecosystem::opencode, ConnectionState::online}}, {{Ecosystem::opencode, "n"}},
       {row("opencode", HE::opencode, "OpenCode", ConnectionState::offline, std::nullopt, domain::EntryBridging::off)}},
      {"no tunnel with a note", {{Ecosystem::herdr, true}}, {}, {}, {{Ecosystem::herdr, note}},
       {row("herdr", HE::herdr, "herdr", ConnectionState::offline, domain::TypedHostError::unreachable(note))}},
      {"no tunnel, no note", {{Ecosystem::herdr, true}}, {{Ecosystem::herdr, true}}, {}, {},
       {row("herdr", HE::herdr, "herdr", ConnectionState::offline)}},
      {"offline tunnel with a note", {{Ecosystem::happy, true}}, {}, {{Ecosystem::happy, ConnectionState::offline}},
       {{Ecosystem::happy, "n"}},
       {row("happy", HE::happy, "Happy", ConnectionState::offline, domain::TypedHostError::unreachable("n"))}},
      {"degraded kept despite a note", {{Ecosystem::paseo, true}}, {}, {{Ecosystem::paseo, ConnectionState::degraded}},
       {{Ecosystem::paseo, "n"}}, {row("paseo", HE::paseo, "Paseo", ConnectionState::degraded)}},
      {"connecting kept", {{Ecosystem::paseo, true}}, {}, {{Ecosystem::paseo, ConnectionState::connecting}}, {},
       {row("paseo", HE::paseo, "Paseo", ConnectionState::connecting)}},
      {"not detected", {{Ecosystem::happy, false}}, {}, {{Ecosystem::happy, ConnectionState::online}}, {}, {}},
      {"nothing detected", {}, {}, {}, {}, {}},
      {"ecosystem order",
       {{Ecosystem::opencode, true}, {Ecosystem::happy, true}},
       {},
       {{Ecosystem::opencode, ConnectionState::online}, {Ecosystem::happy, ConnectionState::online}},
       {},
       {row("happy", HE::happy, "Happy", ConnectionState::online),
        row("opencode", HE::opencode, "OpenCode", ConnectionState::online)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryProjector::snapshot(c.detected, c.enabled, c.tunnels, c.notes), c.expected) << c.name;
  }
}

// `changes` takes the previous rows, then the next ones, and answers the rows to upsert followed
// by the host ids to remove. Rows are matched by host id and compared as a whole.
TEST(DirectoryProjector, ChangesUpsertDifferingRowsAndRemoveGoneOnes) {
  using HE = domain::HostEcosystem;
  const auto paseoOnline = row("paseo", HE::paseo, "Paseo", ConnectionState::online);
  const auto paseoOffline = row("paseo", HE::paseo, "Paseo", ConnectionState::offline);
  const auto herdr = row("herdr", HE::herdr, "herdr", ConnectionState::offline);
  const auto opencode = row("opencode", HE::opencode, "OpenCode", ConnectionState::online);

  // Paseo is upserted because its state differs under the same id, and herdr because it is new; no
  // id has gone, so the removals stay empty.
  EXPECT_EQ(DirectoryProjector::changes({paseoOnline}, {paseoOffline, herdr}),
            (DirectoryProjector::Changes{{paseoOffline, herdr}, {}}));
  // A row that is gone is named by its id alone, and the unchanged paseo row is not sent again.
  EXPECT_EQ(DirectoryProjector::changes({paseoOnline, opencode}, {paseoOnline}),
            (DirectoryProjector::Changes{{}, {"opencode"}}));
  EXPECT_EQ(DirectoryProjector::changes({paseoOnline, herdr}, {paseoOnline, herdr}), DirectoryProjector::Changes{});
  // Of two previous rows with one host id, the first counts.
  EXPECT_EQ(DirectoryProjector::changes({paseoOnline, paseoOffline}, {paseoOnline}), DirectoryProjector::Changes{});
  // The offline row comes first and is the one compared, so the online row counts as a change; in
  // the reverse order above nothing changes.
  EXPECT_EQ(DirectoryProjector::changes({paseoOffline, paseoOnline}, {paseoOnline}),
            (DirectoryProjector::Changes{{paseoOnline}, {}}));
}

// Pins the table of bridge actions. Attaching needs an unbridged ecosystem that is detected,
// enabled and has a credential. An existing bridge is detached as soon as detection or the user's
// switch is false, but a missing credential alone leaves it attached.
TEST(EcoLifecyclePlan, AttachesDetachesOrLeavesAlone) {
  struct Case {
    bool wasBridged, detected, userEnabled, credential;
    EcoLifecycleAction expected;
  };
  const Ecosystem eco = Ecosystem::happy;
  const std::vector<Case> cases = {
      {false, true, true, true, EcoLifecycleAction::attach(eco)},
      {false, true, true, false, EcoLifecycleAction::none()},
      {false, false, true, true, EcoLifecycleAction::none()},
      {false, true, false, true, EcoLifecycleAction::none()},
      {true, true, true, false, EcoLifecycleAction::none()},
      {true, true, true, true, EcoLifecycleAction::none()},
      {true, true, false, true, EcoLifecycleAction::detach(eco)},
      {true, false, true, false, EcoLifecycleAction::detach(eco)},
  };
  for (const auto& c : cases) {
    // The four flags are printed on failure because the cases have no names.
    EXPECT_EQ(EcoLifecyclePlan::plan(eco, c.wasBridged, c.detected, c.userEnabled, c.credential), c.expected)
        << c.wasBridged << c.detected << c.userEnabled << c.credential;
  }
  EXPECT_EQ(EcoLifecyclePlan::plan(Ecosystem::herdr, false, true, true, true), EcoLifecycleAction::attach(Ecosystem::herdr));
  // An action carries its ecosystem, so two attach actions for different ecosystems are not equal.
  EXPECT_NE(EcoLifecycleAction::attach(Ecosystem::herdr), EcoLifecycleAction::attach(Ecosystem::paseo));
}

}  // namespace ecosystem_admission_test
}  // namespace varn::connector
