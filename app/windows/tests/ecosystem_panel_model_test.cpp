/*
 * Checks the ecosystem pane in two ways. Tables feed a fake model to the functions that choose a
 * card's subtitle, its health dot and the footer. The other tests drive a pane through its buttons
 * and look at the calls the model recorded. Refreshing is a task that sleeps on the manual clock,
 * so a test sees it in progress after a run and finished once the clock has advanced by the fake's
 * delay.
 */
#include "app/windows/ecosystem_panel_model.h"

#include <gtest/gtest.h>

#include "app/windows/tests/fake_companion_model.h"
#include "ui/theme/l10n.h"

namespace ecosystem_panel_model_test {

using namespace varn;
using namespace varn::app;
using namespace std::chrono_literals;
using fakes::Environment;
using fakes::installed;
using fakes::notInstalled;

// The defaults describe a discovered, assembled and effective ecosystem without a health reading,
// which gives "active" and a gray dot. A table row therefore names just what departs from that.
struct CardSetup {
  Ecosystem eco = Ecosystem::herdr;
  bool discovered = true;
  std::string detail = "ok";
  std::optional<bool> healthy = std::nullopt;
  std::optional<bool> intent = std::nullopt;  // none: no entry
  bool pendingRestart = false;
  bool assembled = true;
  // No value leaves the ecosystem out of the caps, which must read as withdrawing, just as false
  // does.
  std::optional<bool> effective = true;
  bool openCodeSeeded = false;
};

// Builds a fresh environment for each setup, so nothing carries over between rows, and derives
// subtitle and dot from the same card inputs.
std::pair<std::string, std::optional<HealthDot>> evaluate(const CardSetup& s) {
  Environment env;
  auto& m = env.model;
  m.statusesValue = {s.discovered ? installed(s.eco, s.detail, s.healthy) : notInstalled(s.eco)};
  if (s.intent) m.bridgingValue[s.eco] = *s.intent;
  if (s.pendingRestart) m.pendingRestartValue.insert(s.eco);
  if (s.assembled) m.assembledValue.insert(s.eco);
  if (s.effective) m.capsValue[s.eco] = *s.effective;
  m.openCodeSeeded = s.openCodeSeeded;
  const auto card = cardInputs(s.eco, m);
  return {subtitleKey(card, m), healthDot(card)};
}

TEST(EcosystemPanel, SubtitleAndHealthDotTable) {
  struct Case {
    CardSetup setup;
    std::string subtitle;
    std::optional<HealthDot> dot;
  };
  // Earlier conditions hide later ones: not discovered, switched off, restart pending, password
  // missing, no bridge, not effective, and last the probe's reading. A missing password still
  // leaves the dot, while the conditions around it drop it. Subtitle and dot can disagree:
  // "auth-required" with a healthy probe asks for sign-in beside a green dot.
  const Case cases[] = {
      {{.eco = Ecosystem::paseo, .discovered = false}, "companion.eco.paseo_undetected", std::nullopt},
      {{.eco = Ecosystem::herdr, .discovered = false}, "companion.eco.not_installed", std::nullopt},
      {{.eco = Ecosystem::opencode, .discovered = false}, "companion.eco.not_installed", std::nullopt},
      {{.intent = false}, "companion.common.disabled", std::nullopt},
      {{.intent = true}, "companion.eco.active", HealthDot::gray},  // no health reading: active, gray
      {{.pendingRestart = true}, "companion.eco.enabled_reconnecting", std::nullopt},
      // pendingRestart wins over a missing opencode password
      {{.eco = Ecosystem::opencode, .detail = "auth-required: 401", .pendingRestart = true},
       "companion.eco.enabled_reconnecting", std::nullopt},
      {{.eco = Ecosystem::opencode, .detail = "auth-required: 401"}, "companion.eco.needs_password", HealthDot::gray},
      // a stored password: the assembly checks and the probe decide
      {{.eco = Ecosystem::opencode, .detail = "auth-required: 401", .openCodeSeeded = true},
       "companion.eco.status.sign_in", HealthDot::gray},
      {{.assembled = false}, "companion.eco.enabled_no_bridge", std::nullopt},
      {{.effective = false}, "companion.eco.withdrawing", std::nullopt},
      {{.effective = std::nullopt}, "companion.eco.withdrawing", std::nullopt},
      {{.detail = "auth-required", .healthy = true}, "companion.eco.status.sign_in", HealthDot::green},
      {{.healthy = true}, "companion.eco.active", HealthDot::green},
      {{.healthy = false}, "companion.eco.status.unresponsive", HealthDot::red},
  };
  int row = 0;
  for (const Case& c : cases) {
    const auto [subtitle, dot] = evaluate(c.setup);
    EXPECT_EQ(subtitle, c.subtitle) << "row " << row;
    EXPECT_EQ(dot, c.dot) << "row " << row;
    ++row;
  }
}

TEST(EcosystemPanel, HappyIsNeverACardAndTheRefreshFlagCoversTheRefresh) {
  Environment env;
  env.model.admitted = {Ecosystem::happy};
  EcosystemPanelModel pane(env.context());
  EXPECT_TRUE(pane.cards().isEmpty());
  env.model.admitted = {Ecosystem::happy, Ecosystem::paseo, Ecosystem::opencode};
  const auto cards = pane.cards();
  ASSERT_EQ(cards.size(), 2);
  EXPECT_EQ(cards[0].toMap()["eco"].toString().toStdString(), "paseo");
  pane.appear();
  // Lets the refresh start and reach its sleep; until then the model has not counted it.
  env.run();
  EXPECT_TRUE(pane.isRefreshing());
  pane.refresh();  // disabled meanwhile
  env.run();
  EXPECT_EQ(env.model.refreshes, 1);
  // Exactly the fake's refresh delay, so the task ends here and the button works again.
  env.advance(200ms);
  EXPECT_FALSE(pane.isRefreshing());
  pane.refresh();
  env.run();
  EXPECT_TRUE(pane.isRefreshing());
  env.advance(200ms);
  EXPECT_FALSE(pane.isRefreshing());
  EXPECT_EQ(env.model.refreshes, 2);
}

TEST(EcosystemPanel, SwitchAndDownloadButton) {
  Environment env;
  EcosystemPanelModel pane(env.context());
  pane.setBridging("herdr", false);
  // A name that is no ecosystem is dropped without a call, so one recorded call remains of the
  // two.
  pane.setBridging("nothing", true);
  env.run();
  ASSERT_EQ(env.model.bridgingCalls.size(), 1u);
  EXPECT_EQ(env.model.bridgingCalls[0], std::make_pair(Ecosystem::herdr, false));
  // The URL is opened within the call itself, so no run is needed before looking at the result.
  pane.openDownload("opencode");
  EXPECT_EQ(env.desktop.opened, (std::vector<std::string>{"https://opencode.ai"}));
  EXPECT_FALSE(env.toasts.shown());
  // Without a browser the toast says the page did not open.
  ui::TolmL10n::setLanguageOverride("en");
  env.desktop.handlesUrls = false;
  pane.openDownload("paseo");
  EXPECT_EQ(env.toasts.message().toStdString(), "No web browser could open https://paseo.sh/download.");
  EXPECT_TRUE(isOpenCodeAuthRequired({installed(Ecosystem::opencode, "auth-required")}));
  // The first status of an ecosystem decides: it says not installed, so the later one asking for
  // authorization is not looked at.
  EXPECT_FALSE(isOpenCodeAuthRequired({notInstalled(Ecosystem::opencode), installed(Ecosystem::opencode, "auth-required")}));
  EXPECT_FALSE(isOpenCodeAuthRequired({}));
}

// The footer speaks of switching a tool off only while a card shows its
// switch; with no tool found it says how one gets there.
TEST(EcosystemPanel, TheFooterFitsWhatTheCardsShow) {
  ui::TolmL10n::setLanguageOverride("en");
  const struct {
    std::vector<connector::EcosystemStatus> statuses;
    const char* key;
  } cases[] = {
      {{}, "companion.eco.install_footer"},
      {{notInstalled(Ecosystem::paseo), notInstalled(Ecosystem::herdr), notInstalled(Ecosystem::opencode)},
       "companion.eco.install_footer"},
      // Happy has no card, so its switch is never shown.
      {{installed(Ecosystem::happy), notInstalled(Ecosystem::paseo)}, "companion.eco.install_footer"},
      {{notInstalled(Ecosystem::paseo), installed(Ecosystem::herdr)}, "companion.eco.toggle_footer"},
  };
  for (const auto& c : cases) {
    Environment env;
    env.model.statusesValue = c.statuses;
    EcosystemPanelModel pane(env.context());
    // Compared through the key's own text, so rewording the footer does not break the test.
    EXPECT_EQ(pane.footer().toStdString(), ui::TolmL10n::string(c.key)) << c.key;
  }
}

TEST(EcosystemPanel, ADestroyedPaneIsNotTouchedByItsRefresh) {
  Environment env;
  // Held by pointer so that the pane can go while the environment, with its clock and pending
  // task, lives on.
  auto pane = std::make_unique<EcosystemPanelModel>(env.context());
  pane->refresh();
  // Without this run the task would not yet be waiting inside the model when the pane is
  // destroyed, and the case would not be tested.
  env.run();
  pane.reset();
  env.advance(200ms);  // the button's task ends without the pane
  EXPECT_EQ(env.model.refreshes, 1);
}

}  // namespace ecosystem_panel_model_test
