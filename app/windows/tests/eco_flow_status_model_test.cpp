#include "app/windows/eco_flow_status_model.h"

#include <gtest/gtest.h>

#include "app/windows/tests/fake_companion_model.h"
#include "ui/theme/l10n.h"

namespace eco_flow_status_model_test {

using namespace varn;
using namespace varn::app;
using namespace std::chrono_literals;
using fakes::Environment;
using fakes::installed;
using fakes::notInstalled;

std::vector<Ecosystem> ecos(const std::vector<FlowRow>& rows) {
  std::vector<Ecosystem> list;
  for (const auto& row : rows) list.push_back(row.eco);
  return list;
}

TEST(EcoFlowStatus, WhichEcosystemsGetARow) {
  Environment env;
  auto& m = env.model;
  // Happy is involved without being discovered; the others only when installed.
  m.statusesValue = {notInstalled(Ecosystem::happy), installed(Ecosystem::paseo), notInstalled(Ecosystem::herdr)};
  m.flowValue[Ecosystem::herdr] = EcoFlowState{EcoFlowState::Disabled{}};  // not installed: no row even so
  EXPECT_EQ(ecos(flowRows(m)), (std::vector<Ecosystem>{Ecosystem::happy, Ecosystem::paseo}));
  // Bridging stored off and no flow state: no row; with a flow state: a row.
  m.bridgingValue[Ecosystem::paseo] = false;
  EXPECT_EQ(ecos(flowRows(m)), (std::vector<Ecosystem>{Ecosystem::happy}));
  m.flowValue[Ecosystem::paseo] = EcoFlowState{EcoFlowState::Disabled{}};
  EXPECT_EQ(ecos(flowRows(m)), (std::vector<Ecosystem>{Ecosystem::happy, Ecosystem::paseo}));
  // Derived states: done with a bridge, in progress without.
  m.assembledValue = {Ecosystem::happy};
  EXPECT_EQ(flowView(flowRows(m)[0], m), FlowView::done);
  m.assembledValue.clear();
  EXPECT_EQ(flowView(flowRows(m)[0], m), FlowView::connecting);
  m.flowValue[Ecosystem::happy] = EcoFlowState{EcoFlowState::InProgress{}};
  EXPECT_EQ(flowView(flowRows(m)[0], m), FlowView::fetchingCredentials);
  m.admitted.clear();
  EXPECT_TRUE(flowRows(m).empty());
  EXPECT_FALSE(allRowsDone(flowRows(m)));  // an empty list is never all done
}

TEST(EcoFlowStatus, FailedRowsAndTheirButtons) {
  Environment env;
  auto& m = env.model;
  m.statusesValue = {installed(Ecosystem::opencode)};
  const std::string rejected = m.opencodeCredentialRejectedReason();
  m.flowValue[Ecosystem::opencode] = EcoFlowState{EcoFlowState::Failed{rejected}};
  m.flowValue[Ecosystem::happy] = EcoFlowState{EcoFlowState::Failed{rejected}};
  const auto rows = flowRows(m);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(flowView(rows[0], m), FlowView::failed);  // the same reason on Happy: the restart button
  EXPECT_EQ(flowView(rows[1], m), FlowView::failedCredentialRejected);
  m.flowValue[Ecosystem::opencode] = EcoFlowState{EcoFlowState::Failed{rejected + " "}};
  EXPECT_EQ(flowView(flowRows(m)[1], m), FlowView::failed);
  EcoFlowStatusModel list(env.context());
  list.retryReconnect();
  env.run();
  EXPECT_EQ(m.refreshes, 1);
  env.advance(200ms);
  EXPECT_EQ(m.calls, (std::vector<std::string>{"applyEcoLifecycle", "refreshSyncProjections"}));
  m.canRequestAuthorization = false;
  list.restartAuth();
  list.reenterPassword();
  env.run();
  EXPECT_EQ(m.calls.size(), 2u);  // both prominent buttons are disabled
  m.canRequestAuthorization = true;
  list.restartAuth();
  env.run();
  EXPECT_EQ(m.calls.back(), "evaluateProvisioningConditions");
}

TEST(EcoFlowStatus, WaitingTexts) {
  ui::TolmL10n::setLanguageOverride("en");
  EXPECT_EQ(waitCopy(Ecosystem::paseo), "Confirm Paseo on your phone");
  EXPECT_EQ(waitCopy(Ecosystem::opencode), "Enter the OpenCode password on your phone");
  Environment env;
  env.model.flowValue[Ecosystem::happy] = EcoFlowState{EcoFlowState::WaitingPhone{false}};
  EXPECT_EQ(flowView(flowRows(env.model)[0], env.model), FlowView::waitingOffline);
}

TEST(EcoFlowStatus, FoldsOneAndAHalfSecondsAfterEveryRowIsDone) {
  Environment env;
  auto& m = env.model;
  m.admitted = {Ecosystem::happy, Ecosystem::paseo};
  m.statusesValue = {installed(Ecosystem::paseo)};
  m.assembledValue = {Ecosystem::happy, Ecosystem::paseo};
  m.flowValue[Ecosystem::paseo] = EcoFlowState{EcoFlowState::InProgress{}};
  EcoFlowStatusModel list(env.context());
  EXPECT_FALSE(list.showsCollapsedSummary());
  // All done for 1.4 s, then one row leaves done: never folds.
  m.flowValue.erase(Ecosystem::paseo);
  m.publish();
  env.advance(1400ms);
  m.flowValue[Ecosystem::paseo] = EcoFlowState{EcoFlowState::InProgress{}};
  m.publish();
  env.advance(1s);
  EXPECT_FALSE(list.showsCollapsedSummary());
  // All done for 1.5 s: folds, with the count of rows.
  m.flowValue.erase(Ecosystem::paseo);
  m.publish();
  env.advance(1499ms);
  EXPECT_FALSE(list.showsCollapsedSummary());
  env.advance(1ms);
  EXPECT_TRUE(list.showsCollapsedSummary());
  ui::TolmL10n::setLanguageOverride("en");
  EXPECT_EQ(list.summaryText().toStdString(), "Agents connected: 2");
  EXPECT_EQ(list.hostName().toStdString(), "workstation");
  // A row leaves done after the fold: unfolded at once, and the next fold waits again.
  m.flowValue[Ecosystem::happy] = EcoFlowState{EcoFlowState::Declined{}};
  m.publish();
  EXPECT_FALSE(list.showsCollapsedSummary());
  m.flowValue.erase(Ecosystem::happy);
  m.publish();
  env.advance(1s);
  EXPECT_FALSE(list.showsCollapsedSummary());
  env.advance(500ms);
  EXPECT_TRUE(list.showsCollapsedSummary());
}

TEST(EcoFlowStatus, AHostWithoutANameIsMac) {
  Environment env;
  env.desktop.host = std::nullopt;
  EcoFlowStatusModel list(env.context());
  EXPECT_EQ(list.hostName().toStdString(), "Mac");
}

}  // namespace eco_flow_status_model_test
