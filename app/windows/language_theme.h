#pragma once
// The user's language and theme choices, the settings rows that change them,
// and the contract the app shell keeps when it stores and applies them.
//
// Stored settings (user defaults, or the instance preferences): the raw value
// of the language under "varntolm.language" and of the theme under
// "varntolm.theme"; a missing value, or one that is not exactly one of the
// raw values ("fr", "EN", "Dark"), reads as `system`. Choosing a language
// sets the localisation override first, then dismisses the toast on screen,
// then stores the choice; the window rebuilds its content then, so every
// text is looked up again at once. The theme is applied at launch and on
// every change, System following the desktop's colour scheme (light when the
// desktop states none). Main thread only.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varn::ui {
class ThemeObject;
class ToastPresenter;
}

namespace varn::app {

// What the desktop prefers (app/windows/desktop_appearance.h).
enum class DesktopColorScheme : int;
class DesktopAppearance;

inline constexpr std::string_view kLanguageSettingKey = "varntolm.language";
inline constexpr std::string_view kThemeSettingKey = "varntolm.theme";

enum class KivLanguage { system, english, simplifiedChinese, traditionalChinese, japanese };
inline constexpr std::array<KivLanguage, 5> kAllLanguages = {KivLanguage::system, KivLanguage::english,
                                                             KivLanguage::simplifiedChinese,
                                                             KivLanguage::traditionalChinese, KivLanguage::japanese};
std::string_view rawValue(KivLanguage language);
std::optional<KivLanguage> kivLanguageFromRaw(std::string_view raw);
// The code handed to the localisation override; none for `system`.
std::optional<std::string> languageOverride(KivLanguage language);
// The language's name, looked up anew in the language in effect.
std::string title(KivLanguage language);

enum class KivTheme { system, light, dark };
inline constexpr std::array<KivTheme, 3> kAllThemes = {KivTheme::system, KivTheme::light, KivTheme::dark};
std::string_view rawValue(KivTheme theme);
std::optional<KivTheme> kivThemeFromRaw(std::string_view raw);
// The colour scheme the window asks for: none follows the system.
enum class WindowScheme { light, dark };
std::optional<WindowScheme> windowScheme(KivTheme theme);
std::string title(KivTheme theme);
// The scheme the window is drawn in: the theme's, or for `system` the
// desktop's preference, light without one.
WindowScheme effectiveScheme(KivTheme theme, std::optional<DesktopColorScheme> desktop);

// The stored settings of the shell (user defaults or instance preferences).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<std::string> string(std::string_view key) const = 0;
  virtual void setString(std::string_view key, std::string_view value) = 0;
};

KivLanguage storedLanguage(const SettingsStore& store);
KivTheme storedTheme(const SettingsStore& store);
// What the shell does as the last step of constructing the application.
void applyStoredLanguage(const SettingsStore& store);

// The two bindings the window hands to the panes ("kivLanguage", "kivTheme").
// Without a store (a view outside the window's root) both read `system` and
// writing changes nothing.
class LanguageThemeSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(int languageIndex READ languageIndex WRITE setLanguageIndex NOTIFY languageChanged)
  Q_PROPERTY(int themeIndex READ themeIndex WRITE setThemeIndex NOTIFY themeChanged)
  Q_PROPERTY(QVariantList languageTitles READ languageTitles NOTIFY languageChanged)
  Q_PROPERTY(QVariantList themeTitles READ themeTitles NOTIFY languageChanged)

 public:
  LanguageThemeSettings(SettingsStore* store, ui::ToastPresenter* toasts, QObject* parent = nullptr);

  KivLanguage language() const;
  void setLanguage(KivLanguage language);
  KivTheme theme() const;
  void setTheme(KivTheme theme);

  int languageIndex() const;
  void setLanguageIndex(int index);
  int themeIndex() const;
  void setThemeIndex(int index);
  QVariantList languageTitles() const;  // one per language, in case order
  QVariantList themeTitles() const;

 Q_SIGNALS:
  void languageChanged();
  void themeChanged();

 private:
  SettingsStore* store_;
  ui::ToastPresenter* toasts_;
};

// Keeps the drawing tokens in step with the choices and the desktop: dark as
// `effectiveScheme` says, at once and on every change of the theme or of the
// desktop's colour scheme; reduce motion as the desktop says.
class AppearanceBinding : public QObject {
  Q_OBJECT
 public:
  AppearanceBinding(LanguageThemeSettings& settings, DesktopAppearance& desktop, ui::ThemeObject& theme,
                    QObject* parent = nullptr);

 private:
  void apply();
  LanguageThemeSettings& settings_;
  DesktopAppearance& desktop_;
  ui::ThemeObject& theme_;
};

}  // namespace varn::app
