// The panes' QML in an offscreen window: every hover help shows while the
// pointer is over its control, the removal dialog's buttons, and the
// controls' colours in the dark appearance.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "app/windows/advanced_settings_model.h"
#include "app/windows/device_management_model.h"
#include "app/windows/eco_flow_status_model.h"
#include "app/windows/ecosystem_panel_model.h"
#include "app/windows/language_theme.h"
#include "app/windows/pairing_panel_model.h"
#include "app/windows/skill_prompt_model.h"
#include "app/windows/tests/fake_companion_model.h"
#include "app/windows/windows_qml.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/toast_presenter.h"
#include "ui/theme/ui_qml.h"

namespace pane_qml_test {

using namespace varn;
using namespace varn::app;
using namespace std::chrono_literals;

std::string text(const char* key) { return ui::TolmL10n::string(key); }

// Every pane over the sample model, in one offscreen window.
struct Panes {
  fakes::Environment env;
  ui::ThemeObject theme;
  QQmlApplicationEngine engine;
  fakes::EnabledLoginItem loginItem;
  fakes::NoSettings store;
  ui::ToastPresenter toasts{env.ioc.get_executor(), env.clock, 3s};
  AdvancedSettingsModel advanced{env.context(), loginItem};
  LanguageThemeSettings settings{&store, nullptr};
  PairingPanelModel pairing{env.context(), true};
  EcosystemPanelModel ecosystems{env.context()};
  DeviceManagementModel devices{env.context()};
  EcoFlowStatusModel flow{env.context()};
  SkillPromptModel skill{env.desktop, toasts};
  QQuickWindow* window = nullptr;

  explicit Panes(bool dark = false) {
    ui::TolmL10n::setLanguageOverride("en");
    theme.setDark(dark);
    fakes::fillSampleState(env.model);
    env.model.flowValue[Ecosystem::paseo] = EcoFlowState{EcoFlowState::Failed{"The daemon did not answer."}};
    installUiModule(engine, theme, ui::findResourceBundle());
    installWindowsModule(engine);
    auto* context = engine.rootContext();
    context->setContextProperty("testAdvanced", &advanced);
    context->setContextProperty("testSettings", &settings);
    context->setContextProperty("testPairing", &pairing);
    context->setContextProperty("testEcosystem", &ecosystems);
    context->setContextProperty("testDevices", &devices);
    context->setContextProperty("testFlow", &flow);
    context->setContextProperty("testSkill", &skill);
    engine.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Kiv 1.0\n"
        "Window { visible: true; width: 1900; height: 1500; color: Theme.windowBackground\n"
        "  SkillPromptButton { x: 8; y: 8; model: testSkill }\n"
        "  PairingPane { x: 0; y: 60; width: 950; height: 640; pairingModel: testPairing; ecosystemModel: testEcosystem }\n"
        "  DeviceManagementPanel { x: 0; y: 720; width: 950; height: 760; model: testDevices; flowModel: testFlow }\n"
        "  AdvancedSettings { x: 960; y: 0; width: 900; height: 1500; model: testAdvanced; settings: testSettings }\n"
        "}");
    if (engine.rootObjects().isEmpty()) return;
    window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    settle();            // the window, and with it the panes, come on screen
    env.advance(100ms);  // the view models' first requests complete
    settle();
  }
  ~Panes() {
    // Views go before their view models.
    for (QObject* root : engine.rootObjects()) delete root;
  }

  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  void moveTo(QPointF scenePoint) {
    QMouseEvent move(QEvent::MouseMove, scenePoint, scenePoint, window->mapToGlobal(scenePoint), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    settle();
  }
  void click(QPointF scenePoint) {
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, scenePoint, scenePoint, window->mapToGlobal(scenePoint), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(window, &event);
    }
    settle();
  }
};

QVariant attached(QQuickItem* item, const char* name) {
  return QQmlProperty(item, QString::fromLatin1(name), qmlContext(item)).read();
}

void eachItem(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
  visit(item);
  for (QQuickItem* child : item->childItems()) eachItem(child, visit);
}

QPointF centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

// An item's hover help: the text of its attached tool tip (whose one tool
// tip the attached ones share), or of a tool tip of its own that draws its
// text as plain characters; no tip without a text.
std::pair<QObject*, std::string> hoverHelp(QQuickItem* item) {
  if (const QString text = attached(item, "ToolTip.text").toString(); !text.isEmpty()) {
    return {attached(item, "ToolTip.toolTip").value<QObject*>(), text.toStdString()};
  }
  for (QObject* child : item->children()) {
    if (child->inherits("QQuickToolTip") && !child->property("text").toString().isEmpty()) {
      return {child, child->property("text").toString().toStdString()};
    }
  }
  return {nullptr, {}};
}

TEST(PaneQml, EveryHoverHelpShowsWhileThePointerIsOverItsControl) {
  Panes panes;
  ASSERT_TRUE(panes.window);
  std::vector<std::pair<QQuickItem*, std::string>> helped;
  eachItem(panes.window->contentItem(), [&](QQuickItem* item) {
    if (!item->isVisible() || item->width() <= 0) return;
    if (auto [tip, help] = hoverHelp(item); tip) helped.emplace_back(item, help);
  });
  std::set<std::string> shown;
  // A tip shows once the pointer rests (some after a short delay); the wait
  // only catches one that never does.
  const auto shows = [&](QObject* tip) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!tip->property("visible").toBool() && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return tip->property("visible").toBool();
  };
  for (const auto& [item, help] : helped) {
    panes.moveTo(centre(item));
    QObject* tip = hoverHelp(item).first;
    ASSERT_TRUE(tip);
    EXPECT_TRUE(shows(tip)) << help;
    // A settings row's tip stands under the pointer: never over the row above.
    if (item->property("help").isValid()) {
      EXPECT_GT(tip->property("y").toReal(), item->height() / 2) << help;
    }
    EXPECT_EQ(tip->property("text").toString().toStdString(), help);
    if (tip->property("visible").toBool()) shown.insert(help);
    panes.moveTo(QPointF(950, 1495));  // away, over no control
    EXPECT_FALSE(tip->property("visible").toBool()) << help;
  }
  // Each pane's helps, the health dot's among them.
  for (const char* key : {"companion.settings.launch_at_login.help", "companion.settings.prevent_idle_sleep.help",
                          "companion.pairing.refresh", "companion.eco.help_rediscover",
                          "companion.eco.help_bridging_toggle", "companion.pairing.assembly_notes",
                          "companion.onboarding.skill_copy_help", "companion.pairing.help_retry_reconnect",
                          "companion.pairing.help_reenter_password", "companion.pairing.help_restart_auth"}) {
    EXPECT_TRUE(shown.contains(text(key))) << key;
  }
  int dots = 0;
  for (const QVariant& card : panes.ecosystems.cards()) {
    const auto values = card.toMap();
    if (!values.value("dotShown").toBool() || !values.value("discovered").toBool()) continue;
    ++dots;
    EXPECT_TRUE(shown.contains(values.value("dotTooltip").toString().toStdString())) << values.value("name").toString().toStdString();
  }
  EXPECT_GT(dots, 0);
}

QQuickItem* rowTitled(Panes& panes, const std::string& title) {
  QQuickItem* found = nullptr;
  eachItem(panes.window->contentItem(), [&](QQuickItem* item) {
    if (!found && item->property("title").toString().toStdString() == title && item->property("help").isValid()) {
      found = item;
    }
  });
  return found;
}

// A settings row's help, shown while the line of its own under it (why
// keeping awake is not available) shows, stands under that line: the
// reason stays readable while the pointer rests on the row.
TEST(PaneQml, ARowsHelpNeverCoversTheReasonUnderIt) {
  Panes panes;
  ASSERT_TRUE(panes.window);
  panes.env.model.keepAwakeFound = true;
  panes.env.model.publish();
  panes.settle();
  QQuickItem* row = rowTitled(panes, text("companion.settings.prevent_idle_sleep"));
  ASSERT_TRUE(row);
  QQuickItem* reason = nullptr;
  eachItem(panes.window->contentItem(), [&](QQuickItem* item) {
    if (item->objectName() == "kiv-settings-prevent-idle-sleep-unavailable") reason = item;
  });
  ASSERT_TRUE(reason);
  ASSERT_TRUE(reason->isVisible());
  QObject* tip = hoverHelp(row).first;
  ASSERT_TRUE(tip);
  const QRectF reasonRect(reason->mapToScene(QPointF(0, 0)), QSizeF(reason->width(), reason->height()));
  // Anywhere on the row, its bottom edge too.
  for (const qreal at : {0.5, 0.9}) {
    panes.moveTo(row->mapToScene(QPointF(row->width() / 2, row->height() * at)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!tip->property("visible").toBool() && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(tip->property("visible").toBool()) << at;
    const QRectF tipRect(row->mapToScene(QPointF(tip->property("x").toReal(), tip->property("y").toReal())),
                         QSizeF(tip->property("width").toReal(), tip->property("height").toReal()));
    EXPECT_FALSE(tipRect.intersects(reasonRect)) << at;
    EXPECT_GE(tipRect.top(), reasonRect.bottom()) << at;  // under it, not over the row above
    panes.moveTo(QPointF(950, 1495));
  }
}

QObject* removalDialog(Panes& panes) {
  for (QObject* object : panes.window->findChildren<QObject*>()) {
    if (object->inherits("QQuickDialog") &&
        object->property("title").toString().toStdString() == text("companion.remove.confirm_title")) {
      return object;
    }
  }
  return nullptr;
}

// The buttons of the open dialog, by their text.
std::map<std::string, QObject*> dialogButtons(QObject* dialog) {
  std::map<std::string, QObject*> buttons;
  auto* footer = dialog->property("footer").value<QQuickItem*>();
  if (footer == nullptr) return buttons;
  eachItem(footer, [&](QQuickItem* item) {
    if (item->inherits("QQuickAbstractButton")) buttons[item->property("text").toString().toStdString()] = item;
  });
  return buttons;
}

TEST(PaneQml, TheRemovalDialogOffersRemoveAndCancelAndCancellingChangesNothing) {
  Panes panes;
  ASSERT_TRUE(panes.window);
  QQuickItem* removeRow = rowTitled(panes, text("companion.remove.button"));
  ASSERT_TRUE(removeRow);
  QObject* dialog = removalDialog(panes);
  ASSERT_TRUE(dialog);

  panes.click(centre(removeRow));
  ASSERT_TRUE(dialog->property("visible").toBool());
  auto buttons = dialogButtons(dialog);
  EXPECT_EQ(buttons.size(), 2u);
  ASSERT_TRUE(buttons.contains(text("common.cancel"))) << "the cancel button says what it does";
  ASSERT_TRUE(buttons.contains(text("companion.remove.confirm_action")));
  panes.click(centre(qobject_cast<QQuickItem*>(buttons[text("common.cancel")])));
  panes.settle();
  panes.env.run();
  EXPECT_FALSE(dialog->property("visible").toBool());
  EXPECT_FALSE(panes.advanced.removeInFlight());
  EXPECT_EQ(std::count(panes.env.model.calls.begin(), panes.env.model.calls.end(), "remove"), 0);

  panes.click(centre(removeRow));
  ASSERT_TRUE(dialog->property("visible").toBool());
  panes.click(centre(qobject_cast<QQuickItem*>(dialogButtons(dialog)[text("companion.remove.confirm_action")])));
  panes.settle();
  panes.env.run();
  EXPECT_FALSE(dialog->property("visible").toBool());
  EXPECT_TRUE(panes.advanced.removeInFlight());
  EXPECT_EQ(std::count(panes.env.model.calls.begin(), panes.env.model.calls.end(), "remove"), 1);
}

// A removal that waits for the keyring says so under its row, in a line of
// its own beside the row's progress.
TEST(PaneQml, ARemovalWaitingForTheKeyringSaysSoUnderItsRow) {
  Panes panes;
  ASSERT_TRUE(panes.window);
  panes.env.model.removeTakes = 5s;
  panes.env.model.listener.keyring = PairingListener::KeyringWait::asking;
  panes.advanced.removeMac();
  panes.env.advance(600ms);
  panes.settle();
  (void)panes.window->grabWindow();  // lays the pane out anew, as a frame does
  const QString says = QString::fromStdString(text("companion.remove.waits_keyring"));
  QQuickItem* line = nullptr;
  eachItem(panes.window->contentItem(), [&](QQuickItem* item) {
    if (item->isVisible() && item->property("text").toString() == says) line = item;
  });
  ASSERT_TRUE(line) << "the sentence is drawn";
  QQuickItem* row = rowTitled(panes, text("companion.remove.button"));
  ASSERT_TRUE(row);
  const QRectF lineArea = line->mapRectToScene(QRectF(0, 0, line->width(), line->height()));
  const QRectF rowArea = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
  EXPECT_GE(lineArea.top(), rowArea.bottom() - 0.5);
  EXPECT_GT(lineArea.height(), 0);
  panes.env.advance(5s);
}

QColor paletteColor(QQuickItem* item, const char* role) {
  auto* palette = item->property("palette").value<QObject*>();
  return palette ? palette->property(role).value<QColor>() : QColor();
}

TEST(PaneQml, TheControlsOfEveryPaneTakeTheDarkAppearance) {
  Panes panes(true);
  ASSERT_TRUE(panes.window);
  const QPalette dark = panes.theme.controlPalette();
  int controls = 0;
  eachItem(panes.window->contentItem(), [&](QQuickItem* item) {
    if (!item->inherits("QQuickControl") || !item->isVisible()) return;
    ++controls;
    EXPECT_EQ(paletteColor(item, "button"), dark.color(QPalette::Button)) << item->metaObject()->className();
    EXPECT_EQ(paletteColor(item, "window"), dark.color(QPalette::Window)) << item->metaObject()->className();
  });
  EXPECT_GT(controls, 10);
  // And back to the light appearance at once.
  panes.theme.setDark(false);
  QQuickItem* row = rowTitled(panes, text("companion.settings.launch_at_login"));
  ASSERT_TRUE(row);
  const QPalette light = panes.theme.controlPalette();
  EXPECT_EQ(paletteColor(row, "button"), light.color(QPalette::Button));
  EXPECT_NE(paletteColor(row, "button"), dark.color(QPalette::Button));
  // Popups made in the dark appearance follow too.
  QObject* dialog = removalDialog(panes);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->property("palette").value<QObject*>()->property("window").value<QColor>(),
            light.color(QPalette::Window));
  int comboBoxes = 0;
  eachItem(panes.window->contentItem(), [&](QQuickItem* item) {
    if (!item->inherits("QQuickComboBox")) return;
    ++comboBoxes;
    auto* popup = item->property("popup").value<QObject*>();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->property("palette").value<QObject*>()->property("window").value<QColor>(),
              light.color(QPalette::Window));
  });
  EXPECT_EQ(comboBoxes, 2);
}

// WCAG's contrast ratio of two opaque colours (1 to 21).
double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Every switch stands out from the pane in either appearance: on, the
// theme's accent; off, a track apart from the window and a knob that stands
// out from the track (the platform style's off switch is dark grey on dark).
TEST(PaneQml, SwitchesTakeTheThemesAccentAndControlColours) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Panes panes(dark);
    ASSERT_TRUE(panes.window);
    const QColor background = panes.theme.windowBackground();
    const QColor accent = panes.theme.controlPalette().color(QPalette::Highlight);
    int on = 0, off = 0;
    eachItem(panes.window->contentItem(), [&](QQuickItem* item) {
      if (!item->inherits("QQuickSwitch") || !item->isVisible()) return;
      auto* track = item->property("indicator").value<QQuickItem*>();
      ASSERT_TRUE(track);
      QQuickItem* knob = nullptr;
      for (QQuickItem* child : track->childItems()) {
        if (child->objectName() == "switchKnob") knob = child;
      }
      ASSERT_TRUE(knob);
      const QColor trackColor = track->property("color").value<QColor>();
      if (item->property("checked").toBool()) {
        ++on;
        EXPECT_EQ(trackColor, accent);
      } else {
        ++off;
        EXPECT_GE(contrast(trackColor, background), 1.5) << trackColor.name().toStdString();
      }
      EXPECT_GE(contrast(knob->property("color").value<QColor>(), trackColor), 1.8) << trackColor.name().toStdString();
    });
    EXPECT_GT(on, 0);
    EXPECT_GT(off, 0);
  }
}

// The advanced pane's controls carry their identifiers as object names for
// tools, and readable names for screen readers.
TEST(PaneQml, TheAdvancedControlsAreIdentifiedForToolsAndNamedForPeople) {
  Panes panes;
  ASSERT_TRUE(panes.window);
  const std::map<std::string, std::string> names = {
      {"kiv-settings-language", text("settings.language")},
      {"kiv-settings-theme", text("settings.theme")},
      {"kiv-settings-launch-at-login", text("companion.settings.launch_at_login")},
      {"kiv-settings-prevent-idle-sleep", text("companion.settings.prevent_idle_sleep")},
      {"kiv-settings-check-for-updates", text("companion.settings.update.check")},
  };
  std::set<std::string> found;
  eachItem(panes.window->contentItem(), [&](QQuickItem* item) {
    const std::string accessible = attached(item, "Accessible.name").toString().toStdString();
    EXPECT_FALSE(accessible.starts_with("kiv-settings-")) << accessible;
    const auto it = names.find(item->objectName().toStdString());
    if (it == names.end()) return;
    found.insert(it->first);
    EXPECT_EQ(accessible, it->second) << it->first;
  });
  EXPECT_EQ(found.size(), names.size());
}

// The assembling placeholder in a window, with the given properties, in a
// language; the language goes back to English with it.
struct PlaceholderWindow {
  fakes::Environment env;
  ui::ThemeObject theme;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  PlaceholderWindow(const char* language, const std::string& properties) {
    ui::TolmL10n::setLanguageOverride(language);
    installUiModule(engine, theme, ui::findResourceBundle());
    installWindowsModule(engine);
    engine.loadData(QByteArray::fromStdString(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Kiv 1.0\n"
        "Window { visible: true; width: 900; height: 600; AssemblingPlaceholder { anchors.fill: parent; " +
        properties + " } }"));
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  }
  QQuickItem* item(const char* name) const { return window ? window->findChild<QQuickItem*>(name) : nullptr; }
  ~PlaceholderWindow() {
    ui::TolmL10n::setLanguageOverride("en");
    for (QObject* root : engine.rootObjects()) delete root;
  }
};

// Until the companion has started the window shows a running progress
// indicator that says so to screen readers, in the language in effect.
TEST(PaneQml, TheAssemblingPlaceholderSaysTheCompanionIsStarting) {
  PlaceholderWindow placeholder("ja", "");
  ASSERT_TRUE(placeholder.window);
  auto* indicator = placeholder.item("companion-assembling");
  ASSERT_TRUE(indicator);
  EXPECT_TRUE(indicator->property("running").toBool());
  EXPECT_TRUE(indicator->isVisible());
  EXPECT_GE(indicator->width(), 64);
  EXPECT_EQ(attached(indicator, "Accessible.name").toString().toStdString(), text("companion.menu.assembling"));
  EXPECT_NE(text("companion.menu.assembling"), "companion.menu.assembling");
  auto* wait = placeholder.item("companion-assembling-wait");
  ASSERT_TRUE(wait);
  EXPECT_FALSE(wait->isVisible());
}

// While the start waits for the keyring (which may be asking its user for a
// password), the placeholder says so in a line under the indicator, which
// says it to screen readers too, in the language in effect.
TEST(PaneQml, TheAssemblingPlaceholderSaysItWaitsForTheKeyring) {
  PlaceholderWindow placeholder("zh-Hant", "waitingForKeyring: true");
  auto* indicator = placeholder.item("companion-assembling");
  auto* wait = placeholder.item("companion-assembling-wait");
  ASSERT_TRUE(indicator && wait);
  const std::string waiting = text("companion.menu.assembling_keyring");
  EXPECT_NE(waiting, "companion.menu.assembling_keyring");
  EXPECT_TRUE(wait->isVisible());
  EXPECT_EQ(wait->property("text").toString().toStdString(), waiting);
  EXPECT_EQ(wait->property("textFormat").toInt(), Qt::PlainText);
  EXPECT_GT(wait->height(), 0);
  EXPECT_GE(wait->y(), indicator->y() + indicator->height());
  EXPECT_TRUE(indicator->property("running").toBool());
  EXPECT_EQ(attached(indicator, "Accessible.name").toString().toStdString(), waiting);
}

// A card's subtitle says all of itself in the room the card has: the
// undetected daemon's line wraps instead of losing its middle, and only the
// probe's text keeps to one line.
TEST(PaneQml, ACardSubtitleIsNeverCutWhereItCouldWrap) {
  for (const char* language : {"en", "ja", "zh-Hant"}) {
    SCOPED_TRACE(language);
    fakes::Environment env;
    ui::ThemeObject theme;
    fakes::fillSampleState(env.model);
    env.model.statusesValue = {fakes::notInstalled(Ecosystem::paseo), fakes::notInstalled(Ecosystem::herdr),
                               fakes::installed(Ecosystem::opencode, "ok", true)};
    env.model.capsValue = {{Ecosystem::opencode, true}};
    env.model.assembledValue = {Ecosystem::opencode};
    ui::TolmL10n::setLanguageOverride(language);
    PairingPanelModel pairing(env.context(), true);
    EcosystemPanelModel ecosystems(env.context());
    QQmlApplicationEngine engine;
    installUiModule(engine, theme, ui::findResourceBundle());
    installWindowsModule(engine);
    engine.rootContext()->setContextProperty("testPairing", &pairing);
    engine.rootContext()->setContextProperty("testEcosystem", &ecosystems);
    engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Varn.Kiv 1.0\n"
                    "Window { visible: true; width: 700; height: 600\n"
                    "  PairingPane { anchors.fill: parent; pairingModel: testPairing; ecosystemModel: testEcosystem } }");
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    std::map<std::string, QQuickItem*> subtitles;
    for (const char* key : {"companion.eco.paseo_undetected", "companion.eco.not_installed", "companion.eco.active"}) {
      eachItem(window->contentItem(), [&](QQuickItem* item) {
        if (item->property("text").toString().toStdString() == text(key) && item->property("truncated").isValid()) {
          subtitles[key] = item;
        }
      });
      ASSERT_TRUE(subtitles.contains(key)) << key;
      EXPECT_FALSE(subtitles[key]->property("truncated").toBool()) << key;
    }
    EXPECT_EQ(subtitles["companion.eco.active"]->property("elide").toInt(), 2);  // Text.ElideMiddle
    EXPECT_EQ(subtitles["companion.eco.paseo_undetected"]->property("elide").toInt(), 3);  // Text.ElideNone
    delete window;
  }
  ui::TolmL10n::setLanguageOverride("en");
}

// The window's panes in a stack as the companion window holds them: the
// pairing pane shown again asks for a new invitation and starts without the
// old code, and a popover opened on a pane does not stay when the pane goes.
TEST(PaneQml, APaneShownAgainStartsAnewAndTakesItsPopoverAway) {
  fakes::Environment env;
  ui::ThemeObject theme;
  fakes::EnabledLoginItem loginItem;
  fakes::NoSettings store;
  ui::TolmL10n::setLanguageOverride("en");
  fakes::fillSampleState(env.model);
  const PairPayloadWire second{"varntolm://pair?v=1&invite=U2Vjb25k", 978307200 + 600};
  env.model.listener.scripted.push_back(second);
  PairingPanelModel pairing(env.context(), true);
  EcosystemPanelModel ecosystems(env.context());
  AdvancedSettingsModel advanced(env.context(), loginItem);
  LanguageThemeSettings settings(&store, nullptr);
  DeviceManagementModel devices(env.context());
  EcoFlowStatusModel flow(env.context());
  QQmlApplicationEngine engine;  // after the view models: the views go first
  // A pane made while it is off screen loads nothing, and warns of nothing.
  QStringList warnings;
  QObject::connect(&engine, &QQmlEngine::warnings, [&warnings](const QList<QQmlError>& given) {
    for (const QQmlError& warning : given) warnings.push_back(warning.toString());
  });
  installUiModule(engine, theme, ui::findResourceBundle());
  installWindowsModule(engine);
  engine.rootContext()->setContextProperty("testPairing", &pairing);
  engine.rootContext()->setContextProperty("testEcosystem", &ecosystems);
  engine.rootContext()->setContextProperty("testAdvanced", &advanced);
  engine.rootContext()->setContextProperty("testSettings", &settings);
  engine.rootContext()->setContextProperty("testDevices", &devices);
  engine.rootContext()->setContextProperty("testFlow", &flow);
  engine.loadData(
      "import QtQuick\nimport QtQuick.Layouts\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Kiv 1.0\n"
      "Window { visible: true; width: 950; height: 640\n"
      "  StackLayout { objectName: 'stack'; anchors.fill: parent\n"
      "    PairingPane { pairingModel: testPairing; ecosystemModel: testEcosystem }\n"
      "    AdvancedSettings { model: testAdvanced; settings: testSettings } }\n"
      "  Loader { objectName: 'content'; active: false; anchors.fill: parent\n"
      "    sourceComponent: ThemedItem { RowLayout { anchors.fill: parent\n"
      "      Item { Layout.fillHeight: true; Layout.preferredWidth: 200 }\n"
      "      StackLayout { Layout.fillWidth: true; Layout.fillHeight: true; currentIndex: testSettings ? 2 : 0\n"
      "        PairingPane { pairingModel: testPairing; ecosystemModel: testEcosystem }\n"
      "        DeviceManagementPanel { model: testDevices; flowModel: testFlow }\n"
      "        AdvancedSettings { model: testAdvanced; settings: testSettings } } } } } }");
  ASSERT_FALSE(engine.rootObjects().isEmpty());
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  auto* stack = window->findChild<QObject*>("stack");
  ASSERT_TRUE(stack);
  const auto settle = [] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  const auto popupOpen = [&] {
    for (QObject* object : window->findChildren<QObject*>()) {
      if (object->inherits("QQuickPopup") && !object->inherits("QQuickToolTip") && !object->inherits("QQuickDialog") &&
          object->property("visible").toBool()) {
        return true;
      }
    }
    return false;
  };
  // The window comes on screen (and its panes with it) in the next turns.
  settle();
  env.advance(std::chrono::milliseconds(100));
  settle();
  EXPECT_EQ(env.model.listener.requests, 1);
  ASSERT_TRUE(pairing.hasCode());

  // The assembly note's popover, opened on the pairing pane.
  QQuickItem* noteButton = nullptr;
  eachItem(window->contentItem(), [&](QQuickItem* item) {
    if (!noteButton && item->isVisible() && item->property("lines").isValid() && item->inherits("QQuickAbstractButton")) {
      noteButton = item;
    }
  });
  ASSERT_TRUE(noteButton);
  QMetaObject::invokeMethod(noteButton, "clicked");
  settle();
  EXPECT_TRUE(popupOpen());

  const int readsBefore = loginItem.statusReads;
  stack->setProperty("currentIndex", 1);
  settle();
  EXPECT_FALSE(popupOpen());
  EXPECT_GT(loginItem.statusReads, readsBefore);  // the advanced pane, shown, read the login item

  stack->setProperty("currentIndex", 0);
  settle();
  EXPECT_FALSE(pairing.hasCode());  // the old code is not shown again
  EXPECT_FALSE(popupOpen());
  env.advance(std::chrono::milliseconds(100));
  settle();
  EXPECT_EQ(env.model.listener.requests, 2);
  ASSERT_TRUE(pairing.pairingCode());
  EXPECT_EQ(*pairing.pairingCode(), second);

  // Made anew in a shown window, as the window's content is on a change of
  // language, the panes off screen load nothing and warn of nothing (the
  // bound index first shows the first pane, then another).
  auto* content = window->findChild<QObject*>("content");
  ASSERT_TRUE(content);
  for (const bool active : {false, true}) {
    content->setProperty("active", active);
    settle();
  }
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

}  // namespace pane_qml_test
