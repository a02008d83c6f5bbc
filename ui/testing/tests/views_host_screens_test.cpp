// The views host in this process: a screen's factory builds its models over
// the host's fixtures and hands them to its QML; one that fails, or whose
// QML does not load, opens nothing and leaves the host serving.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "support/tests/temporary_directory.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/testing/conversation_screen_owner.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"
#include "ui/theme/tests/qt_test_app.h"

namespace views_host_screens_test {

using varn::observability::SemanticActionKind;
using varn::ui::testing::ViewsHost;
using varn::ui::testing::ViewsHostOptions;
using varn::ui::testing::ViewsScreen;
using varn::ui::testing::ViewsScreenModels;
using varn::ui::testing::ViewsScreenQml;
using varn::ui::testing::ViewsScreenRegistry;

ViewsHostOptions reducedMotion() {
  ViewsHostOptions options;
  options.reduceMotion = true;
  return options;
}

// The owner the open conversation screen hands its QML; none on another
// screen.
varn::ui::testing::ConversationScreenOwner* conversationOwner(ViewsHost& host) {
  for (const auto& [name, value] : host.screenModels()->exposed()) {
    if (name == "conversationOwner") return qobject_cast<varn::ui::testing::ConversationScreenOwner*>(value.value<QObject*>());
  }
  return nullptr;
}

TEST(ViewsHostScreens, AScreenWhoseModelsFailOpensNothingAndTheNextOneOpens) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  ViewsHost host(reducedMotion());
  const ViewsScreen broken{"broken", "a factory over a fixture that is not there", 200, 200,
                           "PermissionScreen.qml",
                           [](ViewsHost& on) {
                             ViewsScreenModels models;
                             models.conversation = on.conversation("no-such-fixture").name;
                             return models;
                           }};
  EXPECT_FALSE(host.open(broken));
  EXPECT_EQ(host.screen(), nullptr);
  EXPECT_EQ(host.window(), nullptr);
  EXPECT_EQ(host.screenModels(), nullptr);

  const ViewsScreenRegistry registry = varn::ui::testing::allScreens();
  const ViewsScreen* permission = registry.find("permission");
  ASSERT_NE(permission, nullptr);
  ASSERT_TRUE(host.open(*permission));
  EXPECT_EQ(host.screen(), permission);
  ASSERT_NE(host.screenModels(), nullptr);
  EXPECT_EQ(host.screenModels()->conversation, "permissions");
  EXPECT_NE(host.screenModels()->action(SemanticActionKind::respondPermission), nullptr);
  EXPECT_EQ(host.screenModels()->action(SemanticActionKind::sendMessage), nullptr);
  // Each card the screen's QML draws is one of the models it was handed.
  host.settle(100);
  int cards = 0;
  for (const auto& element : host.elements()) cards += element.objectName == "permission.card";
  EXPECT_EQ(cards, 2);
}

// The conversation screen's owner: an annotated passage becomes the draft's
// annotation (its message, the passage, no comment) and the composer's chip
// shows; the chip's count opens the sheet over it, which closes again; the
// more menu's new thread opens the new-thread screen.
// A screen whose QML does not load opens nothing either, whatever failed:
// its file, a property its root requires and it does not set, one it sets
// that the root has not, or a root that is no item.
TEST(ViewsHostScreens, AScreenWhoseQmlDoesNotLoadOpensNothingAndTheNextOneOpens) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  ViewsHost host(reducedMotion());
  const varn::support::testing::TemporaryDirectory folder{"varn-views-host-screens"};
  std::ofstream(folder.sub("NoItem.qml")) << "import QtQuick\nQtObject {}\n";
  const ViewsScreen broken[] = {
      {"missing", "a file the host has not", 200, 200, "NoSuchScreen.qml"},
      {"unset", "the prose column without its conversation", 200, 200, "MessageColumnScreen.qml"},
      {"unknown", "the prose column with a property it has not", 200, 200,
       {"MessageColumnScreen.qml", {{"conversation", "prose"}, {"noSuchProperty", true}}}},
      {"no-item", "a root that is no item", 200, 200,
       ViewsScreenQml(QUrl::fromLocalFile(QString::fromStdString(folder.sub("NoItem.qml"))))},
  };
  for (const ViewsScreen& screen : broken) {
    EXPECT_FALSE(host.open(screen)) << screen.name;
    EXPECT_EQ(host.screen(), nullptr) << screen.name;
    EXPECT_EQ(host.window(), nullptr) << screen.name;
  }

  const ViewsScreenRegistry registry = varn::ui::testing::allScreens();
  const ViewsScreen* prose = registry.find("prose");
  ASSERT_NE(prose, nullptr);
  ASSERT_TRUE(host.open(*prose));
  EXPECT_EQ(host.screen(), prose);
  host.settle(100);
  const auto elements = host.elements();
  EXPECT_TRUE(std::any_of(elements.begin(), elements.end(),
                          [](const auto& element) { return element.objectName == "message.user"; }));
}

TEST(ViewsHostScreens, TheConversationScreensOwnerAnnotatesAndStartsAThread) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  ViewsHost host(reducedMotion());
  ASSERT_TRUE(host.open(varn::ui::testing::screenNamed("conversation")));
  varn::ui::testing::ConversationScreenOwner* owner = conversationOwner(host);
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(owner->canCreateThread());
  EXPECT_FALSE(owner->composerModel().annotationChipShown());

  owner->annotate("agent-permissions-m2", "two commands");
  ASSERT_EQ(owner->draft().annotations().size(), 1u);
  const auto& made = owner->draft().annotations()[0];
  EXPECT_EQ(made.sourceMessageID, "agent-permissions-m2");
  EXPECT_EQ(made.selectedText, "two commands");
  EXPECT_EQ(made.comment, "");
  EXPECT_TRUE(owner->composerModel().annotationChipShown());

  EXPECT_EQ(owner->annotationSheet(), nullptr);
  owner->composerModel().openAnnotations();
  ASSERT_NE(owner->annotationSheet(), nullptr);
  EXPECT_EQ(owner->annotationSheet()->property("rows").toList().size(), 1);
  owner->closeAnnotations();
  EXPECT_EQ(owner->annotationSheet(), nullptr);

  owner->createThread();
  // The new screen opens once the host's loop runs; the bound only catches a hang.
  const auto opened = [&] { return host.screen() && host.screen()->name == "new-thread-host"; };
  for (int turn = 0; turn < 1200 && !opened(); ++turn) host.settle(25);
  ASSERT_NE(host.screen(), nullptr);
  EXPECT_EQ(host.screen()->name, "new-thread-host");
}

const QQuickItem* itemNamed(const QQuickItem* under, const QString& name) {
  if (under->objectName() == name) return under;
  for (const QQuickItem* child : under->childItems()) {
    if (const QQuickItem* found = itemNamed(child, name)) return found;
  }
  return nullptr;
}

// The conversation screen gives its composer the menu top edge: the top of
// the message list, in the window. The open plus popover may reach up to it
// and no higher, and the limit follows the window's height.
TEST(ViewsHostScreens, TheConversationsPlusPopoverReachesUpToTheMessageList) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  ViewsHost host(reducedMotion());
  ASSERT_TRUE(host.open(varn::ui::testing::screenNamed("conversation")));
  varn::ui::testing::ConversationScreenOwner* owner = conversationOwner(host);
  ASSERT_NE(owner, nullptr);
  varn::ui::conversation::ComposerViewModel& composer = owner->composerModel();
  composer.togglePlus();
  const auto rectOf = [&host](const std::string& name) {
    const auto elements = host.elements();
    const auto found = std::find_if(elements.begin(), elements.end(),
                                    [&](const auto& element) { return element.objectName == name; });
    return found == elements.end() ? QRectF() : found->rect;
  };
  for (const int height : {820, 640}) {
    SCOPED_TRACE(height);
    host.window()->resize(560, height);
    host.settle(100);
    const QRectF list = rectOf("conversation.timeline");
    const QRectF popover = rectOf("fixture.composer.plus-popover");
    ASSERT_FALSE(list.isEmpty());
    ASSERT_FALSE(popover.isEmpty());
    const QVariant edge = composer.menuTopEdge();
    ASSERT_TRUE(edge.isValid());
    EXPECT_NEAR(edge.toDouble(), list.top(), 0.5);
    const QQuickItem* item = itemNamed(host.window()->contentItem(), "fixture.composer.plus-popover");
    ASSERT_NE(item, nullptr);
    // The room from the popover's bottom up to the list's top.
    EXPECT_NEAR(item->property("maximumHeight").toDouble(), popover.bottom() - list.top(), 0.5);
    EXPECT_GE(popover.top(), list.top() - 0.5);
  }
}

}  // namespace views_host_screens_test
