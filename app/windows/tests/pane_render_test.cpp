// Every pane in a real window under Xvfb (xvfb-run), drawn by the software
// scene graph, grabbed to a PNG in the build folder (VARN_RENDER_DIR) and
// checked: the expected size, and not blank. Each case runs in its own process.
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>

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

namespace pane_render_test {

using namespace varn;
using namespace varn::app;
using namespace std::chrono_literals;

struct Render {
  fakes::Environment env;
  ui::ThemeObject theme;
  QQmlApplicationEngine engine;

  explicit Render(bool dark = false) {
    ui::TolmL10n::setLanguageOverride("en");
    theme.setDark(dark);
    installUiModule(engine, theme, ui::findResourceBundle());
    installWindowsModule(engine);
    fakes::fillSampleState(env.model);
  }

  // Loads a window with `body` inside, shows it, lets the view models' tasks
  // run, and grabs what it draws.
  QImage show(const QByteArray& body, int width, int height, const char* name) {
    QElapsedTimer firstFrame;
    firstFrame.start();
    engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Kiv 1.0\n"
                    "Window { visible: true; width: " + QByteArray::number(width) +
                    "; height: " + QByteArray::number(height) + "; color: Theme.windowBackground\n" + body + "\n}");
    EXPECT_FALSE(engine.rootObjects().isEmpty());
    if (engine.rootObjects().isEmpty()) return {};
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    QElapsedTimer bound;
    bound.start();
    while (!window->isExposed() && bound.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(window->isExposed());
    env.advance(100ms);  // the view models' first requests complete
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QImage image = window->grabWindow();
    std::cout << name << ": first frame after " << firstFrame.elapsed() << " ms\n";
    const char* dir = std::getenv("VARN_RENDER_DIR");
    if (dir) {
      QDir().mkpath(dir);
      image.save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
    return image;
  }
};

// Declared after the models a case's window shows: the window goes before
// them (a model gone under a shown window leaves its bindings reading null).
struct WindowsGoFirst {
  Render& r;
  ~WindowsGoFirst() { qDeleteAll(r.engine.rootObjects()); }
};

// Not blank: many colours, and a good share of pixels that differ from the corner.
void expectDrawn(const QImage& image, int width, int height) {
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width() / image.devicePixelRatio(), width);
  EXPECT_EQ(image.height() / image.devicePixelRatio(), height);
  std::set<QRgb> colours;
  const QRgb corner = image.pixel(0, 0);
  int differing = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb pixel = image.pixel(x, y);
      colours.insert(pixel);
      if (pixel != corner) ++differing;
    }
  }
  EXPECT_GT(colours.size(), 50u);
  EXPECT_GT(differing, image.width() * image.height() / 4 / 50);
}

// The pairing pane (pairing panel beside the ecosystem card); true when a code shows.
bool renderPairingPane(Render& r, const char* name) {
  PairingPanelModel pairing(r.env.context(), true);
  EcosystemPanelModel ecosystems(r.env.context());
  const WindowsGoFirst windowsGoFirst{r};
  r.engine.rootContext()->setContextProperty("testPairing", &pairing);
  r.engine.rootContext()->setContextProperty("testEcosystems", &ecosystems);
  const QImage image = r.show("PairingPane { anchors.fill: parent; pairingModel: testPairing; ecosystemModel: testEcosystems }",
                              900, 600, name);
  expectDrawn(image, 900, 600);
  return pairing.hasCode();
}

TEST(PaneRender, PairingPane) {
  Render r;
  EXPECT_TRUE(renderPairingPane(r, "pairing_pane"));
}

TEST(PaneRender, PairingPaneDarkWithoutPairing) {
  Render r(true);
  r.env.model.listener.enabledFlag = false;
  EXPECT_FALSE(renderPairingPane(r, "pairing_pane_dark_blocked"));
}

TEST(PaneRender, DeviceManagementPanel) {
  Render r;
  DeviceManagementModel devices(r.env.context());
  EcoFlowStatusModel flow(r.env.context());
  const WindowsGoFirst windowsGoFirst{r};
  r.engine.rootContext()->setContextProperty("devicesModel", &devices);
  r.engine.rootContext()->setContextProperty("testFlow", &flow);
  const QImage image = r.show("DeviceManagementPanel { anchors.fill: parent; model: devicesModel; flowModel: testFlow }",
                              900, 700, "device_management");
  expectDrawn(image, 900, 700);
}

// A phone named "invoice" + U+202E + "fdp.exe" + U+202C, which an obeyed
// override reads "invoiceexe.pdf", draws its controls as marks on their
// tint: its name looks nothing like the name it fakes, light and dark.
void expectSpoofingNameMarked(bool dark) {
  {
    Render r(dark);
    r.env.model.devicesValue = {
        connector::DeviceRecord({1, 2, 3}, std::string("invoice\u202Efdp.exe\u202C"), kDistantPast),
        connector::DeviceRecord({4, 5, 6}, std::string("invoiceexe.pdf"), kDistantPast)};
    DeviceManagementModel devices(r.env.context());
    EcoFlowStatusModel flow(r.env.context());
    const WindowsGoFirst windowsGoFirst{r};
    r.engine.rootContext()->setContextProperty("devicesModel", &devices);
    r.engine.rootContext()->setContextProperty("testFlow", &flow);
    const QImage image =
        r.show("DeviceManagementPanel { anchors.fill: parent; model: devicesModel; flowModel: testFlow }", 900, 700,
               dark ? "device_name_spoof_dark" : "device_name_spoof_light");
    expectDrawn(image, 900, 700);
    auto* window = qobject_cast<QQuickWindow*>(r.engine.rootObjects().first());
    QList<QQuickItem*> names;
    std::vector<QQuickItem*> open{window->contentItem()};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (item->objectName() == QLatin1String("devices.name") && item->isVisible()) names.push_back(item);
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    ASSERT_EQ(names.size(), 2);
    std::sort(names.begin(), names.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y(); });
    const qreal scale = image.width() / window->width();
    const QRectF spoof = names[0]->mapRectToScene(QRectF(0, 0, names[0]->width(), names[0]->height()));
    const QRectF fake = names[1]->mapRectToScene(QRectF(0, 0, names[1]->width(), names[1]->height()));
    const QSizeF size(std::max(spoof.width(), fake.width()), std::max(spoof.height(), fake.height()));
    const QImage a = image.copy(QRectF(spoof.topLeft() * scale, size * scale).toAlignedRect());
    const QImage b = image.copy(QRectF(fake.topLeft() * scale, size * scale).toAlignedRect());
    int differing = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
      for (int x = 0; x < std::min(a.width(), b.width()); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    }
    EXPECT_GT(differing, 200) << "the spoofing name looks like the one it fakes";
  }
}

TEST(PaneRender, ASpoofingDeviceNameDoesNotLookLikeTheNameItFakes) { expectSpoofingNameMarked(false); }

TEST(PaneRender, ASpoofingDeviceNameDoesNotLookLikeTheNameItFakesDark) { expectSpoofingNameMarked(true); }

// The advanced pane over the sample state, in the render's appearance;
// `before` acts on it before it is shown.
void renderAdvancedSettings(Render& r, const char* name,
                            const std::function<void(AdvancedSettingsModel&)>& before = nullptr) {
  fakes::EnabledLoginItem loginItem;
  fakes::NoSettings store;
  AdvancedSettingsModel advanced(r.env.context(), loginItem);
  LanguageThemeSettings settings(&store, nullptr);
  const WindowsGoFirst windowsGoFirst{r};
  r.engine.rootContext()->setContextProperty("advancedModel", &advanced);
  r.engine.rootContext()->setContextProperty("settingsModel", &settings);
  if (before) before(advanced);
  const QImage image = r.show("AdvancedSettings { anchors.fill: parent; model: advancedModel; settings: settingsModel }",
                              900, 800, name);
  expectDrawn(image, 900, 800);
  r.env.advance(std::chrono::minutes(1));  // whatever it started has ended
}

TEST(PaneRender, AdvancedSettings) {
  Render r;
  r.env.model.engineStateValue = connector::EngineState::identityMismatch;
  renderAdvancedSettings(r, "advanced_settings");
}

// Dark: its switches on and off in the theme's colours.
TEST(PaneRender, AdvancedSettingsDark) {
  Render r(true);
  renderAdvancedSettings(r, "advanced_settings_dark");
}

// A removal that waits for the keyring: its row's spinner, and under it
// the sentence that says what it waits for.
TEST(PaneRender, AdvancedSettingsWhileTheRemovalWaitsForTheKeyring) {
  for (const bool dark : {false, true}) {
    Render r(dark);
    r.env.model.removeTakes = std::chrono::seconds(30);
    r.env.model.listener.keyring = PairingListener::KeyringWait::asking;
    renderAdvancedSettings(r, dark ? "advanced_settings_removal_keyring_dark" : "advanced_settings_removal_keyring",
                           [](AdvancedSettingsModel& advanced) { advanced.removeMac(); });
  }
}

// What the window shows until the companion has started.
TEST(PaneRender, AssemblingPlaceholder) {
  for (const bool dark : {false, true}) {
    Render r(dark);
    const QImage image = r.show("AssemblingPlaceholder { anchors.fill: parent }", 900, 600,
                                dark ? "assembling_dark" : "assembling");
    expectDrawn(image, 900, 600);
  }
}

TEST(PaneRender, SkillPromptButtonWithItsToast) {
  Render r;
  ui::ToastPresenter toasts(r.env.ioc.get_executor(), r.env.clock, 3s);
  SkillPromptModel button(r.env.desktop, toasts);
  button.copyPrompt();
  const WindowsGoFirst windowsGoFirst{r};
  r.engine.rootContext()->setContextProperty("skillModel", &button);
  r.engine.rootContext()->setContextProperty("toasts", &toasts);
  const QImage image = r.show("Item { anchors.fill: parent\n"
                              "  AmbientGlow { anchors.fill: parent }\n"
                              "  SkillPromptButton { x: 16; y: 16; model: skillModel }\n"
                              "  ToastHost { presenter: toasts; topInset: 40 } }",
                              480, 200, "skill_prompt_toast");
  expectDrawn(image, 480, 200);
}

}  // namespace pane_render_test
