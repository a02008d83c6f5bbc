/*
 * Checks how the device pane turns the companion model's state into what it shows: the
 * provisioning view of an ecosystem, whether provisioning has settled, the rows of paired phones
 * and the text of their names and dates. The free functions are called directly on a fake model or
 * plain values, while the pane itself is built from the environment's context. The pane's
 * revocations run as tasks on the environment's io_context, so they take effect only once the test
 * runs it.
 */
#include "app/windows/device_management_model.h"

#include <gtest/gtest.h>

#include "app/windows/tests/fake_companion_model.h"
#include "ui/theme/l10n.h"

namespace device_management_model_test {

using namespace varn;
using namespace varn::app;
using fakes::Environment;
using fakes::installed;
using fakes::notInstalled;
using P = ProvisioningRowState;
using V = ProvisioningView;

TEST(DeviceManagement, ProvisioningDecisionTable) {
  struct Case {
    // Without a value the model gets no entry for the ecosystem, which is a different case from an
    // entry that says false; the same holds for cap.
    std::optional<ProvisioningRowState> state;
    bool discovered;
    std::optional<bool> cap;
    ProvisioningStateView expected;
  };
  // Running, active and failed decide the view alone, whatever discovery and cap say. Pending
  // authorization and a missing state first need a discovered ecosystem. The cap matters only
  // without a state, where true gives connected, and false or no entry gives pending.
  const Case cases[] = {
      {P{P::Running{}}, false, std::nullopt, {V::connecting, {}}},
      {P{P::Running{}}, true, true, {V::connecting, {}}},
      {P{P::Active{}}, false, false, {V::connected, {}}},
      {P{P::Failed{"token expired"}}, false, true, {V::failed, "token expired"}},
      {P{P::Failed{"token expired"}}, true, std::nullopt, {V::failed, "token expired"}},
      {P{P::PendingAuth{}}, true, true, {V::pendingAuth, {}}},
      {P{P::PendingAuth{}}, false, true, {V::undiscovered, {}}},
      {std::nullopt, false, true, {V::undiscovered, {}}},
      {std::nullopt, true, true, {V::connected, {}}},
      {std::nullopt, true, false, {V::pendingAuth, {}}},
      {std::nullopt, true, std::nullopt, {V::pendingAuth, {}}},
  };
  int row = 0;
  for (const Case& c : cases) {
    Environment env;
    auto& m = env.model;
    // A later status for the same ecosystem never counts.
    m.statusesValue = {c.discovered ? installed(Ecosystem::paseo) : notInstalled(Ecosystem::paseo),
                       installed(Ecosystem::paseo)};
    if (c.state) m.provisioningValue[Ecosystem::paseo] = *c.state;
    if (c.cap) m.capsValue[Ecosystem::paseo] = *c.cap;
    EXPECT_EQ(provisioningStateView(Ecosystem::paseo, m), c.expected) << "row " << row;
    ++row;
  }
}

// Settled takes an admitted ecosystem that is effective and no provisioning still running. At the
// end herdr's cap is still true, but with nothing admitted it no longer counts.
TEST(DeviceManagement, AllSettled) {
  Environment env;
  auto& m = env.model;
  m.admitted = {Ecosystem::paseo, Ecosystem::herdr};
  EXPECT_FALSE(provisioningAllSettled(m));  // no admitted ecosystem effective
  m.capsValue[Ecosystem::herdr] = true;
  EXPECT_TRUE(provisioningAllSettled(m));
  m.provisioningValue[Ecosystem::happy] = P{P::Running{}};  // not admitted, still counts
  EXPECT_FALSE(provisioningAllSettled(m));
  m.provisioningValue.clear();
  m.admitted.clear();
  EXPECT_FALSE(provisioningAllSettled(m));
}

TEST(DeviceManagement, DeviceRowsAndRevocation) {
  Environment env;
  // The placeholder name and the date line are localized, so the language is fixed before the rows
  // are built.
  ui::TolmL10n::setLanguageOverride("en");
  auto& m = env.model;
  // The date is 9127 days in seconds; counted from the start of 2001 that is December 28, 2025, as
  // the row must read. The other two records cover a missing name and an empty one, which are
  // shown differently.
  m.devicesValue = {connector::DeviceRecord({1, 2, 3}, std::string("Ada's phone"), support::Date{788572800}),
                    connector::DeviceRecord({4, 5, 6}, std::nullopt, kDistantPast),
                    connector::DeviceRecord({7, 8, 9}, std::string(""), support::Date{0})};
  m.revokingValue = {m.devicesValue[1].deviceID()};
  DeviceManagementModel pane(env.context());
  const auto rows = pane.devices();
  ASSERT_EQ(rows.size(), 3);
  const auto first = rows[0].toMap();
  EXPECT_EQ(first["name"].toString().toStdString(), "Ada's phone");
  EXPECT_EQ(first["dateLine"].toString().toStdString(), "Paired Dec 28, 2025");
  EXPECT_TRUE(first["revokeEnabled"].toBool());
  const auto second = rows[1].toMap();
  EXPECT_EQ(second["name"].toString().toStdString(), "Unnamed phone");
  EXPECT_TRUE(second["dateLine"].toString().isEmpty());  // the distant past: no date line
  EXPECT_FALSE(second["revokeEnabled"].toBool());
  EXPECT_TRUE(rows[2].toMap()["name"].toString().isEmpty());  // an empty name stays empty
  pane.revoke(QString::fromStdString(m.devicesValue[0].deviceID()));
  pane.revoke(QString::fromStdString(m.devicesValue[1].deviceID()));  // already being revoked
  // Runs the tasks the two calls may have started; just the first device may appear, as the second
  // is already in the revoking set.
  env.run();
  EXPECT_EQ(m.revoked, (std::vector<std::string>{m.devicesValue[0].deviceID()}));
  m.setDeviceRevocationFailed(true);
  EXPECT_TRUE(pane.revocationAlert());
  // The alert has no state of its own here: dismissing it writes the flag back into the model.
  pane.dismissRevocationAlert();
  EXPECT_FALSE(m.revocationFailedValue);
}

// A phone's name reads as it is: an override that would make "invoice" +
// U+202E + "fdp.exe" read "invoiceexe.pdf" is drawn as its mark, and so is
// every other invisible control, the marks' own bracket and a byte that is
// no UTF-8; each mark's UTF-16 range goes with the text, and the pane's rows
// carry them.
TEST(DeviceManagement, ANamesControlsAreDrawnAsMarks) {
  struct Case {
    const char* name;
    const char* shown;
    // Start and end offsets in pairs, counted in UTF-16 units of the shown text, with the end
    // exclusive.
    QList<int> marks;
  };
  // In the second row "invoice" takes 7 units and a mark 8, so the first range is 7 to 15;
  // "fdp.exe" takes 7 more, so the second is 22 to 30. A replaced bad byte is a single unit, hence
  // 4 to 5.
  const Case cases[] = {
      {"Ada's phone", "Ada's phone", {}},
      {"invoice\u202Efdp.exe\u202C", "invoice\u27E8U+202E\u27E9fdp.exe\u27E8U+202C\u27E9", {7, 15, 22, 30}},
      {"zero\u200Bwidth \u2067\u05D0\u2069", "zero\u27E8U+200B\u27E9width \u27E8U+2067\u27E9\u05D0\u27E8U+2069\u27E9",
       {4, 12, 18, 26, 27, 35}},
      {"fake \u27E8U+202E\u27E9", "fake \u27E8U+27E8\u27E9U+202E\u27E9", {5, 13}},
      {"bad \xFF byte", "bad \uFFFD byte", {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShownName shown = shownName(c.name);
    EXPECT_EQ(shown.text, QString::fromUtf8(c.shown));
    EXPECT_EQ(shown.marks, c.marks);
  }
  Environment env;
  env.model.devicesValue = {connector::DeviceRecord({1}, std::string("invoice\u202Efdp.exe\u202C"), kDistantPast)};
  DeviceManagementModel pane(env.context());
  const QVariantMap row = pane.devices().at(0).toMap();
  EXPECT_EQ(row.value("name").toString(), QString::fromUtf8("invoice\u27E8U+202E\u27E9fdp.exe\u27E8U+202C\u27E9"));
  EXPECT_EQ(row.value("nameMarks").value<QList<int>>(), (QList<int>{7, 15, 22, 30}));
}

TEST(DeviceManagement, PairedDateFollowsTheLanguageOverride) {
  // The override beats the system locale, and without one the locale decides. The time zone is
  // passed in, so the day does not depend on the machine.
  EXPECT_EQ(pairedDate(support::Date{788572800}, std::string("ja"), "en_US", "UTC"), "2025年12月28日");
  EXPECT_EQ(pairedDate(support::Date{788572800}, std::nullopt, "de_DE", "UTC"), "28. Dez. 2025");
}

}  // namespace device_management_model_test
