#pragma once
// The host's composed `conversation` screen in this test's own process, at
// a window size and appearance the case chooses: its owner and models, its
// named items by name in window coordinates, and waits for what a case
// checks (bounded only to catch a hang), and the QML warnings the gate heard
// meanwhile (a case fails on any). Runs under scripts/with-xvfb.
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/cards/conversation_requests_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/testing/conversation_screen_owner.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"
#include "ui/theme/testing/qml_warning_gate.h"
#include "ui/theme/tests/qt_test_app.h"

namespace conversation_screen_fixture {

// One window size and appearance of the screen.
struct Look {
  int width = 560;
  int height = 820;
  bool dark = false;
  // Laid out mirrored, as the host's --right-to-left lays it out.
  bool mirrored = false;
  std::string name() const {
    return std::to_string(width) + "x" + std::to_string(height) + (dark ? "-dark" : "-light") +
           (mirrored ? "-mirrored" : "");
  }
};

// The sizes a user meets: a tall, a medium and a short window, and a wide one.
inline std::vector<Look> everyLook() {
  std::vector<Look> out;
  for (const bool dark : {false, true}) {
    for (const auto& [w, h] : {std::pair{560, 820}, {560, 520}, {560, 300}, {1280, 900}}) out.push_back({w, h, dark});
  }
  return out;
}

// Lets `host` run until `done` holds; false when it never did.
template <class Done>
bool runUntil(varn::ui::testing::ViewsHost& host, Done done) {
  for (int turn = 0; turn < 1200 && !done(); ++turn) host.settle(25);
  return done();
}

// Lets `host` run until the open screen's first work is done: a timeline
// that opens at its tail stays transparent until the tail has settled,
// standing still meanwhile.
inline bool firstWorkDone(varn::ui::testing::ViewsHost& host) {
  const auto* models = host.screenModels();
  return models && runUntil(host, [&] { return !models->settled || models->settled(); });
}

// Whether the attention deck under `item` holds its room for the
// composer's posture: for 100 ms after the composer's focus moves (a
// wall-clock timer in AttentionCardDeck), then its room follows.
inline bool postureSettling(const QQuickItem* item) {
  if (!item || !item->isVisible()) return false;
  if (item->objectName() == QLatin1String("attention.deck")) return item->property("postureSettling").toBool();
  for (const QQuickItem* child : item->childItems()) {
    if (postureSettling(child)) return true;
  }
  return false;
}

// Lets `host` run until its window's named items stand still for a few
// frames and no deck holds its room for the composer's posture: three
// still frames (75 ms) can pass inside that hold.
inline bool standStill(varn::ui::testing::ViewsHost& host) {
  std::vector<varn::ui::testing::ViewsElement> last;
  int still = 0;
  return runUntil(host, [&] {
    const auto now = host.elements();
    const bool settling = host.window() && postureSettling(host.window()->contentItem());
    still = now == last && !settling ? still + 1 : 0;
    last = now;
    return still >= 3;
  });
}

class ConversationScreen {
 public:
  // The screen opened on the fixture conversation `fixture`, its motion
  // reduced (nothing animates between a change and what a case reads);
  // with `agentWorking` as the host's --agent-working opens it; from the
  // fixture files of `fixtures` when given, else the source tree's; the
  // fake host holding the answers to `heldAnswers` (as --hold-answer);
  // with `moving` its motion runs (a case that reads the frames of one).
  ConversationScreen(const std::string& fixture, const Look& look, bool agentWorking = false,
                     const std::filesystem::path& fixtures = {}, std::vector<std::string> heldAnswers = {},
                     bool moving = false)
      : look_(look) {
    varn::ui::testing::guiApp();
    varn::ui::testing::ViewsHostOptions options;
    options.dark = look.dark;
    options.rightToLeft = look.mirrored;
    options.reduceMotion = !moving;
    options.agentWorking = agentWorking;
    options.fixtures = fixtures;
    options.heldAnswers = std::move(heldAnswers);
    host_ = std::make_unique<varn::ui::testing::ViewsHost>(options);
    host_->showConversation(fixture);
    if (!host_->open(varn::ui::testing::screenNamed("conversation"), look.width, look.height)) return;
    for (const auto& [name, value] : host_->screenModels()->exposed()) {
      if (name == "conversationOwner") {
        owner_ = qobject_cast<varn::ui::testing::ConversationScreenOwner*>(value.value<QObject*>());
      }
    }
  }

  ~ConversationScreen() { host_.reset(); }
  ConversationScreen(const ConversationScreen&) = delete;
  ConversationScreen& operator=(const ConversationScreen&) = delete;

  static bool hasDisplay() { return std::getenv("DISPLAY") != nullptr; }
  // What the QML warned of so far in this case.
  static QStringList qmlWarnings() { return varn::ui::testing::QmlWarningGate::heard(); }

  varn::ui::testing::ViewsHost& host() { return *host_; }
  varn::ui::testing::ConversationScreenOwner* owner() const { return owner_; }
  varn::ui::conversation::ConversationScreenModel& screen() const { return owner_->screenModel(); }
  QQuickWindow& window() const { return *host_->window(); }
  const Look& look() const { return look_; }

  // The first shown item of that name, null when none shows.
  QQuickItem* item(const QString& name) const { return shown(window().contentItem(), name); }
  // Its rectangle in the window; empty when it does not show.
  QRectF rect(const QString& name) const {
    const QQuickItem* found = item(name);
    return found ? found->mapRectToScene(QRectF(0, 0, found->width(), found->height())) : QRectF();
  }
  static QRectF rectOf(const QQuickItem& item) { return item.mapRectToScene(QRectF(0, 0, item.width(), item.height())); }

  // Lets the screen run until `done` holds; false when it never did.
  template <class Done>
  bool until(Done done) {
    return runUntil(*host_, done);
  }
  // Lets the screen run until its first work is done (a tail settled, what
  // --agent-working writes shown).
  bool settled() { return firstWorkDone(*host_); }
  // The question of the fixture `permissions` docked in the attention card.
  bool dockQuestion() {
    auto& requests = screen().requests();
    if (!until([&] { return !requests.questionRecords().isEmpty() || requests.dockShowsQuestion(); })) return false;
    if (!requests.dockShowsQuestion()) requests.openQuestion(QStringLiteral("question-setup"));
    return until([&] { return requests.dockShowsQuestion() && item("permission.question.card") != nullptr; });
  }
  // Lets the screen run until its named items stand still for a few frames.
  bool standing() { return standStill(*host_); }
  // The window as drawn, kept as `name`.png in the render folder
  // (VARN_RENDER_DIR) when there is one.
  QImage grab(const std::string& name) {
    const char* folder = std::getenv("VARN_RENDER_DIR");
    if (!folder) return host_->grab();
    std::filesystem::create_directories(folder);
    return host_->grab(std::filesystem::path(folder) / (name + "-" + look_.name() + ".png"));
  }

 private:
  static QQuickItem* shown(QQuickItem* under, const QString& name) {
    if (!under->isVisible()) return nullptr;
    if (under->objectName() == name) return under;
    for (QQuickItem* child : under->childItems()) {
      if (QQuickItem* found = shown(child, name)) return found;
    }
    return nullptr;
  }

  Look look_;
  std::unique_ptr<varn::ui::testing::ViewsHost> host_;
  varn::ui::testing::ConversationScreenOwner* owner_ = nullptr;
};

}  // namespace conversation_screen_fixture
