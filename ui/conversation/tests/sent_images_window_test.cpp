// The strip of a user message's sent images in a window: however many
// images the message holds, the strip makes the squares near its viewport
// and no others, stands at the row's trailing edge when it is narrower than
// the row, starts at its end when it is wider, and makes the squares of its
// start once scrolled there; only the squares made ask for a preview.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "renderer/user_sent_image_layout.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/message/sent_image_models.h"
#include "ui/conversation/tests/scripted_channel.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/tests/window_settle.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/ui_qml.h"

namespace sent_images_window_test {

using namespace varn;
using namespace varn::ui::conversation;
using varn::ui::conversation::testing::ScriptedChannel;

struct StripWindow : varn::ui::conversation::testing::WindowViews {
  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
  std::unique_ptr<SentImageStripModel> strip;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  QStringList warnings;

  explicit StripWindow(int images) {
    ui::TolmL10n::setLanguageOverride("en");
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
    QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) warnings.push_back(error.toString());
    });
    renderer::UserSentImageLayout layout;
    for (int i = 0; i < images; ++i) layout.visualOrder.push_back("photo-" + std::to_string(i));
    strip = std::make_unique<SentImageStripModel>(channel, "studio", run.tasks());
    strip->update(layout, {});
    engine.rootContext()->setContextProperty("strip", strip.get());
    engine.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Conversation 1.0\n"
        "Window { visible: true; width: 560; height: 200\n"
        "  SentImageStrip { objectName: 'strip'; model: strip; width: parent.width } }");
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    varn::ui::conversation::testing::settleWindow(run, window);
  }
  ~StripWindow() {
    for (QObject* root : engine.rootObjects()) delete root;
    engine.clearComponentCache();
  }

  // Settles the window until `done` holds; the bound only catches a hang.
  template <class F>
  bool spinUntil(F done) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < 120000) varn::ui::conversation::testing::settleWindow(run, window);
    return done();
  }

  // The squares made.
  std::vector<QQuickItem*> squares() const {
    std::vector<QQuickItem*> found;
    std::vector<QQuickItem*> open{window->contentItem()};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (QByteArray(item->metaObject()->className()).startsWith("SentImageSquare")) found.push_back(item);
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    return found;
  }
  static QString ref(QQuickItem* square) {
    auto* model = qvariant_cast<QObject*>(square->property("model"));
    return model ? model->property("ref").toString() : QString();
  }
  std::set<QString> madeRefs() const {
    std::set<QString> refs;
    for (QQuickItem* square : squares()) refs.insert(ref(square));
    return refs;
  }
  QQuickItem* square(const QString& wanted) const {
    for (QQuickItem* square : squares()) {
      if (ref(square) == wanted) return square;
    }
    return nullptr;
  }
};

TEST(SentImageStripWindow, MakesTheSquaresNearItsViewportOnly) {
  struct Case {
    const char* name;
    int images;
  };
  // 80-point squares 8 points apart in a 560-point row: six fit whole.
  const std::vector<Case> cases = {{"two", 2}, {"six", 6}, {"forty", 40}, {"a thousand", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StripWindow f(c.images);
    ASSERT_NE(f.window, nullptr);
    QQuickItem* strip = varn::ui::conversation::testing::findItem(f.window->contentItem(), "strip");
    ASSERT_NE(strip, nullptr);
    const qreal rowWidth = c.images * 80 + (c.images - 1) * 8;
    const QString last = QStringLiteral("photo-%1").arg(c.images - 1);
    // The last square stands at the row's trailing edge.
    ASSERT_TRUE(f.spinUntil([&] {
      QQuickItem* end = f.square(last);
      return end && end->isVisible() && std::abs(end->mapToScene({80, 0}).x() - 560) < 0.5;
    }));
    const std::size_t made = f.squares().size();
    // At most the six in sight, the one cut at the leading edge and the
    // two beyond it the strip keeps ready.
    EXPECT_LE(made, static_cast<std::size_t>(std::min(c.images, 9)));
    EXPECT_GE(made, static_cast<std::size_t>(std::min(c.images, 6)));
    // Only the squares made asked for their preview, each once.
    std::set<std::string> asked;
    for (const auto& request : f.channel->requests) asked.insert(request.ref);
    EXPECT_EQ(asked.size(), f.channel->requests.size());
    EXPECT_LE(asked.size(), made + 2);
    if (rowWidth <= 560) {
      // A narrow strip stands at the trailing edge, every square made.
      EXPECT_EQ(made, static_cast<std::size_t>(c.images));
      QQuickItem* first = f.square(QStringLiteral("photo-0"));
      ASSERT_NE(first, nullptr);
      EXPECT_NEAR(first->mapToScene({0, 0}).x(), 560 - rowWidth, 0.5);
    } else {
      // Scrolled to its start, the strip makes the squares there instead.
      QQuickItem* list = varn::ui::conversation::testing::findItem(strip, "message.sent-images.squares");
      ASSERT_NE(list, nullptr);
      QMetaObject::invokeMethod(list, "positionViewAtBeginning");
      ASSERT_TRUE(f.spinUntil([&] {
        QQuickItem* first = f.square(QStringLiteral("photo-0"));
        return first && std::abs(first->mapToScene({0, 0}).x()) < 0.5;
      }));
      EXPECT_LE(f.squares().size(), 9u);
      if (c.images > 20) {
        EXPECT_FALSE(f.madeRefs().contains(last));
      }
    }
    // Every square's model is kept, made or not.
    EXPECT_EQ(f.strip->squareModels().size(), static_cast<std::size_t>(c.images));
    EXPECT_TRUE(f.warnings.isEmpty()) << f.warnings.join(QLatin1Char('\n')).toStdString();
  }
}

}  // namespace sent_images_window_test
