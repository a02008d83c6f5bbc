// The views host in this process: a screen's factory builds its models over
// the host's fixtures and hands them to its QML; one that fails opens nothing
// and leaves the host serving.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QQuickWindow>

#include <memory>
#include <string>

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
using varn::ui::testing::ViewsScreenRegistry;

TEST(ViewsHostScreens, AScreenWhoseModelsFailOpensNothingAndTheNextOneOpens) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  ViewsHostOptions options;
  options.reduceMotion = true;
  ViewsHost host(options);
  const ViewsScreen broken{"broken", "a factory over a fixture that is not there", 200, 200,
                           [](ViewsHost&) { return QByteArray("Item {}"); },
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

}  // namespace views_host_screens_test
