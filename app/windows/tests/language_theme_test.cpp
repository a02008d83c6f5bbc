/*
 * Checks how a chosen language and theme travel between stored strings, enum values and the
 * running interface, and how the setup prompt reaches the clipboard. A settings object writes each
 * choice to a store, and a language choice also changes the override that text lookups read. That
 * override is shared by the whole process and outlives a test, so a test that compares translated
 * text must first set the language it expects. Toasts run on manual clocks, so no real time has to
 * pass.
 */
#include "app/windows/language_theme.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <map>

#include "app/windows/skill_prompt_model.h"
#include "app/windows/tests/fake_companion_model.h"
#include "support/clock.h"
#include "ui/theme/l10n.h"
#include "ui/theme/toast_presenter.h"

namespace language_theme_test {

using namespace varn;
using namespace varn::app;

// Keeps settings in a map that tests can also reach directly, to plant raw values the setters
// would not write or to read back what was stored. A key never written reads as nullopt, which is
// how the tests get the defaults.
class MemoryStore : public SettingsStore {
 public:
  std::optional<std::string> string(std::string_view key) const override {
    auto it = values.find(std::string(key));
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void setString(std::string_view key, std::string_view value) override {
    values[std::string(key)] = std::string(value);
  }
  std::map<std::string, std::string> values;
};

TEST(LanguageTheme, RawValuesAndStoredSettings) {
  EXPECT_EQ(rawValue(KivLanguage::simplifiedChinese), "zh-Hans");
  EXPECT_EQ(languageOverride(KivLanguage::system), std::nullopt);
  EXPECT_EQ(languageOverride(KivLanguage::japanese), "ja");
  // Raw values match by exact case: "EN" and "Dark" name nothing.
  EXPECT_EQ(kivLanguageFromRaw("EN"), std::nullopt);
  EXPECT_EQ(kivThemeFromRaw("Dark"), std::nullopt);
  EXPECT_EQ(windowScheme(KivTheme::system), std::nullopt);
  EXPECT_EQ(windowScheme(KivTheme::dark), WindowScheme::dark);
  MemoryStore store;
  EXPECT_EQ(storedLanguage(store), KivLanguage::system);
  store.values["varntolm.language"] = "fr";
  store.values["varntolm.theme"] = "Dark";
  // An unknown stored value reads as system, just as an absent one does.
  EXPECT_EQ(storedLanguage(store), KivLanguage::system);
  EXPECT_EQ(storedTheme(store), KivTheme::system);
  store.values["varntolm.language"] = "zh-Hant";
  applyStoredLanguage(store);
  EXPECT_EQ(ui::TolmL10n::languageOverride(), "zh-Hant");
}

TEST(LanguageTheme, ChoosingALanguageSetsTheOverrideDismissesTheToastAndStores) {
  fakes::guiApp();
  boost::asio::io_context ioc;
  support::ManualClock clock;
  ui::ToastPresenter toasts(ioc.get_executor(), clock, std::chrono::seconds(3));
  MemoryStore store;
  LanguageThemeSettings settings(&store, &toasts);
  toasts.present({"Setup prompt copied"});
  settings.setLanguage(KivLanguage::japanese);
  // Nothing advances the clock or runs the context, so the three seconds cannot have ended the
  // toast; the language change did.
  EXPECT_FALSE(toasts.shown());
  EXPECT_EQ(store.values["varntolm.language"], "ja");
  EXPECT_EQ(ui::TolmL10n::languageOverride(), "ja");
  EXPECT_EQ(title(KivLanguage::system), "システム");  // named in the language in effect
  settings.setLanguage(KivLanguage::system);
  EXPECT_EQ(ui::TolmL10n::languageOverride(), std::nullopt);
  // Choosing system clears the override but is still stored, as a value of its own.
  EXPECT_EQ(store.values["varntolm.language"], "system");
  settings.setThemeIndex(2);
  EXPECT_EQ(store.values["varntolm.theme"], "dark");
  EXPECT_EQ(settings.languageTitles().size(), 5);
  EXPECT_EQ(settings.themeTitles().size(), 3);
  // Outside the window's root: system for both, and writes change nothing.
  LanguageThemeSettings outside(nullptr, nullptr);
  outside.setLanguage(KivLanguage::english);
  EXPECT_EQ(outside.language(), KivLanguage::system);
  EXPECT_EQ(ui::TolmL10n::languageOverride(), std::nullopt);
}

TEST(SkillPrompt, CopiesTheInstructionABlankLineAndThePrompt) {
  fakes::Environment env;
  ui::TolmL10n::setLanguageOverride("en");
  ui::ToastPresenter toasts(env.ioc.get_executor(), env.clock, std::chrono::seconds(3));
  SkillPromptModel button(env.desktop, toasts);
  button.copyPrompt();
  EXPECT_EQ(env.desktop.clipboard, ui::TolmL10n::string("companion.onboarding.skill_install_instruction") + "\n\n" +
                                       ui::TolmL10n::string("companion.onboarding.setup_prompt"));
  EXPECT_EQ(toasts.message().toStdString(), "Setup prompt copied");
  // Clears the first toast, so that the check after the refused copy can only see a new one.
  toasts.dismiss();
  env.desktop.clipboardAccepts = false;
  button.copyPrompt();
  EXPECT_TRUE(button.copyFailed());
  EXPECT_FALSE(toasts.shown());
  button.dismissAlert();
  env.desktop.clipboardAccepts = true;
  button.copyPrompt();
  EXPECT_FALSE(button.copyFailed());
  EXPECT_TRUE(toasts.shown());
  ui::TolmL10n::setLanguageOverride("ja");
  button.copyPrompt();
  // Nine bytes are three characters here, at three bytes each in UTF-8.
  EXPECT_EQ(env.desktop.clipboard.substr(0, 9), "このエ");  // the texts of the language in effect
}

}  // namespace language_theme_test
