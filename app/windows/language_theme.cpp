/*
 * Turns the stored language and theme into what the interface uses, and user choices back into
 * stored raw values. Reading runs from the store through the FromRaw functions to an enumerator,
 * with `system` as the fallback; writing goes through rawValue. LanguageThemeSettings keeps no
 * copy of either choice, so its getters read the store anew at each call. AppearanceBinding
 * listens to the settings and the desktop and recomputes the drawing tokens when either one
 * changes.
 */
#include "app/windows/language_theme.h"

#include "app/windows/desktop_appearance.h"

#include "ui/theme/l10n.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/toast_presenter.h"

namespace varn::app {

std::string_view rawValue(KivLanguage language) {
  switch (language) {
    case KivLanguage::system: return "system";
    case KivLanguage::english: return "en";
    case KivLanguage::simplifiedChinese: return "zh-Hans";
    case KivLanguage::traditionalChinese: return "zh-Hant";
    case KivLanguage::japanese: return "ja";
  }
  // Reached only by a value outside the enumerators, which then reads as `system`.
  return "system";
}

std::optional<KivLanguage> kivLanguageFromRaw(std::string_view raw) {
  // The reverse lookup compares against rawValue itself, so both directions share one table. The
  // match is exact: "zh-Hant" gives traditionalChinese, "zh-hant" gives nothing. A new language
  // must also be in kAllLanguages to be found here.
  for (KivLanguage language : kAllLanguages) {
    if (rawValue(language) == raw) return language;
  }
  return std::nullopt;
}

std::optional<std::string> languageOverride(KivLanguage language) {
  // `system` has a raw value for the store, but that word is no language code, so it must not
  // reach the override.
  if (language == KivLanguage::system) return std::nullopt;
  return std::string(rawValue(language));
}

std::string title(KivLanguage language) {
  switch (language) {
    case KivLanguage::system: return ui::TolmL10n::string("companion.settings.language.system");
    case KivLanguage::english: return ui::TolmL10n::string("settings.language.english");
    case KivLanguage::simplifiedChinese: return ui::TolmL10n::string("settings.language.chinese");
    case KivLanguage::traditionalChinese: return ui::TolmL10n::string("settings.language.traditional_chinese");
    case KivLanguage::japanese: return ui::TolmL10n::string("settings.language.japanese");
  }
  return {};
}

std::string_view rawValue(KivTheme theme) {
  switch (theme) {
    case KivTheme::system: return "system";
    case KivTheme::light: return "light";
    case KivTheme::dark: return "dark";
  }
  return "system";
}

std::optional<KivTheme> kivThemeFromRaw(std::string_view raw) {
  for (KivTheme theme : kAllThemes) {
    if (rawValue(theme) == raw) return theme;
  }
  return std::nullopt;
}

std::optional<WindowScheme> windowScheme(KivTheme theme) {
  switch (theme) {
    case KivTheme::system: return std::nullopt;
    case KivTheme::light: return WindowScheme::light;
    case KivTheme::dark: return WindowScheme::dark;
  }
  return std::nullopt;
}

std::string title(KivTheme theme) {
  switch (theme) {
    case KivTheme::system: return ui::TolmL10n::string("settings.theme.system");
    case KivTheme::light: return ui::TolmL10n::string("settings.theme.light");
    case KivTheme::dark: return ui::TolmL10n::string("settings.theme.dark");
  }
  return {};
}

WindowScheme effectiveScheme(KivTheme theme, std::optional<DesktopColorScheme> desktop) {
  if (const auto chosen = windowScheme(theme)) return *chosen;
  // An empty `desktop` compares unequal to preferDark, so a desktop without a preference falls to
  // light along with one that prefers light.
  return desktop == DesktopColorScheme::preferDark ? WindowScheme::dark : WindowScheme::light;
}

KivLanguage storedLanguage(const SettingsStore& store) {
  const auto raw = store.string(kLanguageSettingKey);
  // A missing value and an unknown one take different paths here but both end as `system`.
  return raw ? kivLanguageFromRaw(*raw).value_or(KivLanguage::system) : KivLanguage::system;
}

KivTheme storedTheme(const SettingsStore& store) {
  const auto raw = store.string(kThemeSettingKey);
  return raw ? kivThemeFromRaw(*raw).value_or(KivTheme::system) : KivTheme::system;
}

void applyStoredLanguage(const SettingsStore& store) {
  ui::TolmL10n::setLanguageOverride(languageOverride(storedLanguage(store)));
}

LanguageThemeSettings::LanguageThemeSettings(SettingsStore* store, ui::ToastPresenter* toasts, QObject* parent)
    : QObject(parent), store_(store), toasts_(toasts) {}

KivLanguage LanguageThemeSettings::language() const {
  return store_ ? storedLanguage(*store_) : KivLanguage::system;
}

void LanguageThemeSettings::setLanguage(KivLanguage language) {
  if (!store_) return;
  // The signal comes last because its listeners read back: languageTitles looks its texts up under
  // the override, and language() reads the store. Sent earlier, it would show the old language.
  // Choosing the current language again still runs every step.
  ui::TolmL10n::setLanguageOverride(languageOverride(language));
  if (toasts_) toasts_->dismiss();
  store_->setString(kLanguageSettingKey, rawValue(language));
  Q_EMIT languageChanged();
}

KivTheme LanguageThemeSettings::theme() const { return store_ ? storedTheme(*store_) : KivTheme::system; }

void LanguageThemeSettings::setTheme(KivTheme theme) {
  if (!store_) return;
  // Stored before the signal, since AppearanceBinding::apply runs on it and reads the theme from
  // the store.
  store_->setString(kThemeSettingKey, rawValue(theme));
  Q_EMIT themeChanged();
}

// The enumerator's value serves as the index, while the setter looks the index up in
// kAllLanguages. The two agree only while enum and array keep the same order: japanese is 4 in
// both.
int LanguageThemeSettings::languageIndex() const { return static_cast<int>(language()); }
void LanguageThemeSettings::setLanguageIndex(int index) {
  // An index outside the list, such as -1 or 5, changes nothing and sends no signal.
  if (index >= 0 && index < static_cast<int>(kAllLanguages.size())) setLanguage(kAllLanguages[index]);
}
int LanguageThemeSettings::themeIndex() const { return static_cast<int>(theme()); }
void LanguageThemeSettings::setThemeIndex(int index) {
  if (index >= 0 && index < static_cast<int>(kAllThemes.size())) setTheme(kAllThemes[index]);
}

QVariantList LanguageThemeSettings::languageTitles() const {
  QVariantList titles;
  for (KivLanguage language : kAllLanguages) titles.push_back(QString::fromStdString(title(language)));
  return titles;
}

QVariantList LanguageThemeSettings::themeTitles() const {
  QVariantList titles;
  for (KivTheme theme : kAllThemes) titles.push_back(QString::fromStdString(title(theme)));
  return titles;
}

AppearanceBinding::AppearanceBinding(LanguageThemeSettings& settings, DesktopAppearance& desktop,
                                     ui::ThemeObject& theme, QObject* parent)
    : QObject(parent), settings_(settings), desktop_(desktop), theme_(theme) {
  // Both connections have this object as context, so they end with it. The settings, desktop and
  // theme are held by reference and must still exist whenever apply runs.
  QObject::connect(&settings_, &LanguageThemeSettings::themeChanged, this, [this] { apply(); });
  QObject::connect(&desktop_, &DesktopAppearance::changed, this, [this] { apply(); });
  // The signals report later changes only; this call sets the tokens for the state found at
  // construction.
  apply();
}

void AppearanceBinding::apply() {
  theme_.setDark(effectiveScheme(settings_.theme(), desktop_.colorScheme()) == WindowScheme::dark);
  theme_.setPlatformReduceMotion(desktop_.reduceMotion());
}

}  // namespace varn::app
