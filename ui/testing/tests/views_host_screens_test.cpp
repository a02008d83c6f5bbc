// The views host in this process: a screen's factory builds its models over
// the host's fixtures and hands them to its QML; one that fails, or whose
// QML does not load, opens nothing and leaves the host serving.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/tolm_change.h"
#include "session/sqlite_session_store.h"
#include "sqlite/database.h"
#include "support/error.h"
#include "support/task.h"
#include "support/tests/temporary_directory.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/cards/conversation_requests_model.h"
#include "ui/conversation/composer/composer_annotations_model.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/composer/composer_menus_model.h"
#include "ui/conversation/composer/composer_placement_model.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/conversation/timeline/timeline_sync_banner_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/conversation_screen_owner.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/host_thread_store.h"
#include "ui/testing/screen_gestures.h"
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

// Each case runs under an X display (scripts/with-xvfb) in the program's
// one application; `makeHost` makes the case's host, with reduced motion
// unless the case asks otherwise.
class ViewsHostScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
    varn::ui::testing::guiApp();
  }
  ViewsHost& makeHost(const ViewsHostOptions& options = reducedMotion()) { return host_.emplace(options); }

 private:
  std::optional<ViewsHost> host_;
};

// The owner the open conversation screen hands its QML; none on another
// screen.
varn::ui::testing::ConversationScreenOwner* conversationOwner(ViewsHost& host) {
  for (const auto& [name, value] : host.screenModels()->exposed()) {
    if (name == "conversationOwner") return qobject_cast<varn::ui::testing::ConversationScreenOwner*>(value.value<QObject*>());
  }
  return nullptr;
}

TEST_F(ViewsHostScreens, AScreenWhoseModelsFailOpensNothingAndTheNextOneOpens) {
  ViewsHost& host = makeHost();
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

// A store the host cannot use ends its start with the store's error, and
// what it had made goes as a host that ran goes (its executors drained
// before its agent and its thread store): a folder that is a file, a store
// file that is a folder, a store that lacks a table the fixtures are read
// from and one that lacks a table they are written to. The next host on a
// good store starts.
TEST_F(ViewsHostScreens, AStoreTheHostCannotUseEndsItsStartAndTheNextHostStarts) {
  const varn::support::testing::TemporaryDirectory root("views-host-stores");
  {
    // A store as a host leaves it, to break.
    ViewsHostOptions options = reducedMotion();
    options.storeFolder = root.path() / "kept";
    ViewsHost kept(options);
  }
  const auto copyWithout = [&](const std::string& name, const char* table) {
    const std::filesystem::path folder = root.path() / name;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(root.path() / "kept" / "threads.sqlite", folder / "threads.sqlite");
    varn::sqlite::Database database = varn::sqlite::Database::open(folder / "threads.sqlite");
    database.execute("DELETE FROM session_agents");
    database.execute(std::string("DROP TABLE ") + table);
    return folder;
  };
  std::ofstream(root.path() / "a-file") << "not a folder";
  std::filesystem::create_directories(root.path() / "file-a-folder" / "threads.sqlite");
  const struct {
    const char* name;
    std::filesystem::path folder;
  } cases[] = {
      {"a folder that is a file", root.path() / "a-file"},
      {"a store file that is a folder", root.path() / "file-a-folder"},
      {"no table to read", copyWithout("no-cursors", "session_cursors")},
      {"no table to write", copyWithout("no-messages", "session_messages")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewsHostOptions options = reducedMotion();
    options.storeFolder = c.folder;
    EXPECT_THROW(makeHost(options), std::exception);
  }
  ViewsHostOptions options = reducedMotion();
  options.storeFolder = root.path() / "kept";
  ViewsHost& host = makeHost(options);
  const ViewsScreenRegistry registry = varn::ui::testing::allScreens();
  ASSERT_NE(registry.find("permission"), nullptr);
  EXPECT_TRUE(host.open(*registry.find("permission")));
}

// The conversation screen's owner: an annotated passage becomes the draft's
// annotation (its message, the passage, no comment) and the composer's chip
// shows; the chip's count opens the sheet over it, which closes again; the
// more menu's new thread opens the new-thread screen.
// A screen whose QML does not load opens nothing either, whatever failed:
// its file, a property its root requires and it does not set, one it sets
// that the root has not, or a root that is no item.
TEST_F(ViewsHostScreens, AScreenWhoseQmlDoesNotLoadOpensNothingAndTheNextOneOpens) {
  ViewsHost& host = makeHost();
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

// The screens one after another share the host's engine, and a screen sees
// its own models and the host's singletons, nothing the screen before was
// handed: a name only that one had is unknown, one both had is the new
// screen's object, and the one before's models are gone.
TEST_F(ViewsHostScreens, EachScreenSeesItsOwnModelsAndNoneOfTheScreenBefore) {
  ViewsHostOptions options = reducedMotion();
  options.dark = true;
  options.increaseContrast = true;
  ViewsHost& host = makeHost(options);
  const varn::support::testing::TemporaryDirectory folder{"varn-views-host-own-models"};
  std::ofstream(folder.sub("Probe.qml")) << R"(import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0
Item {
    readonly property string firstOnlyName: typeof firstOnly === "undefined" ? "" : firstOnly.objectName
    readonly property string sharedName: typeof shared === "undefined" ? "" : shared.objectName
    readonly property bool hostSeen: typeof viewsHost !== "undefined" && viewsHost !== null
    readonly property bool dark: Theme.dark
    readonly property bool increasedContrast: ConversationStyle.increasedContrast
}
)";
  const QUrl probe = QUrl::fromLocalFile(QString::fromStdString(folder.sub("Probe.qml")));
  auto named = [](const char* name) {
    auto object = std::make_unique<QObject>();
    object->setObjectName(QString::fromLatin1(name));
    return object;
  };
  QPointer<QObject> firstModels;
  const ViewsScreen first{"first", "a probe handed two models", 200, 200, ViewsScreenQml(probe),
                          [&](ViewsHost&) {
                            ViewsScreenModels models;
                            firstModels = models.expose("firstOnly", named("first only"));
                            models.expose("shared", named("first's"));
                            return models;
                          }};
  const ViewsScreen second{"second", "a probe handed one of them", 200, 200, ViewsScreenQml(probe),
                           [&](ViewsHost&) {
                             ViewsScreenModels models;
                             models.expose("shared", named("second's"));
                             return models;
                           }};
  const ViewsScreen none{"none", "a probe handed nothing", 200, 200, ViewsScreenQml(probe)};
  struct Seen {
    const ViewsScreen* screen;
    const char* firstOnly;
    const char* shared;
  };
  const Seen cases[] = {{&first, "first only", "first's"}, {&second, "", "second's"}, {&none, "", ""},
                        {&first, "first only", "first's"}, {&none, "", ""}};
  QPointer<QQmlEngine> engine;
  for (const Seen& seen : cases) {
    ASSERT_TRUE(host.open(*seen.screen)) << seen.screen->name;
    const QList<QQuickItem*> content = host.window()->contentItem()->childItems();
    ASSERT_EQ(content.size(), 1) << seen.screen->name;
    const QQuickItem* root = content.front();
    EXPECT_EQ(root->property("firstOnlyName").toString(), QString::fromLatin1(seen.firstOnly)) << seen.screen->name;
    EXPECT_EQ(root->property("sharedName").toString(), QString::fromLatin1(seen.shared)) << seen.screen->name;
    EXPECT_TRUE(root->property("hostSeen").toBool()) << seen.screen->name;
    EXPECT_TRUE(root->property("dark").toBool()) << seen.screen->name;
    EXPECT_TRUE(root->property("increasedContrast").toBool()) << seen.screen->name;
    if (seen.screen != &first) {
      EXPECT_TRUE(firstModels.isNull()) << seen.screen->name;
    }
    if (&seen == &cases[0]) engine = qmlEngine(host.window());
    EXPECT_EQ(qmlEngine(host.window()), engine.data()) << seen.screen->name << ": the engine of the first screen";
  }
  EXPECT_EQ(host.qmlWarnings(), 0u);
}

// The elements the host reports show where the window shows them: one a
// clip cuts away is not visible, and one whose centre (where a driver taps
// it) lies under a surface drawn over it (the composer's, here) is covered;
// what is drawn over the surface, and what lies in it, is neither.
TEST_F(ViewsHostScreens, AnElementUnderASurfaceDrawnOverItIsCovered) {
  ViewsHost& host = makeHost();
  const varn::support::testing::TemporaryDirectory folder{"varn-views-host-covered"};
  std::ofstream(folder.sub("Covered.qml")) << R"(import QtQuick
Item {
    Flickable {
        width: 300
        height: 200
        clip: true
        contentHeight: rows.height
        Column {
            id: rows
            Repeater {
                model: 4
                Rectangle { objectName: "probe.row"; width: 300; height: 70 }
            }
        }
    }
    Rectangle {
        objectName: "fixture.composer.surface"
        y: 150
        width: 300
        height: 150
        Rectangle { objectName: "probe.inside"; y: 100; width: 40; height: 40 }
    }
    Rectangle { objectName: "probe.over"; y: 200; width: 40; height: 40 }
}
)";
  const ViewsScreen covered{"covered", "rows under a surface", 300, 300,
                            ViewsScreenQml(QUrl::fromLocalFile(QString::fromStdString(folder.sub("Covered.qml"))))};
  ASSERT_TRUE(host.open(covered));
  host.settle(50);
  // Shown where a driver would reach it.
  std::vector<bool> rows;
  std::map<std::string, bool> others;
  for (const auto& element : host.elements()) {
    const bool reached = element.visible && !element.covered;
    if (element.objectName == "probe.row") {
      rows.push_back(reached);
    } else {
      others[element.objectName] = reached;
    }
  }
  // Rows at 0, 70, 140 and 210: the third's centre under the surface, the
  // fourth cut away by the list.
  EXPECT_EQ(rows, (std::vector<bool>{true, true, false, false}));
  EXPECT_TRUE(others["fixture.composer.surface"]);
  EXPECT_TRUE(others["probe.inside"]) << "what lies in the surface shows";
  EXPECT_TRUE(others["probe.over"]) << "what is drawn over the surface shows";
}

TEST_F(ViewsHostScreens, TheConversationScreensOwnerAnnotatesAndStartsAThread) {
  ViewsHost& host = makeHost();
  ASSERT_TRUE(host.open(varn::ui::testing::screenNamed("conversation")));
  varn::ui::testing::ConversationScreenOwner* owner = conversationOwner(host);
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(owner->canCreateThread());
  EXPECT_FALSE(owner->composerModel().annotations().chipShown());

  owner->annotate("agent-permissions-m2", "two commands");
  ASSERT_EQ(owner->draft().annotations().size(), 1u);
  const auto& made = owner->draft().annotations()[0];
  EXPECT_EQ(made.sourceMessageID, "agent-permissions-m2");
  EXPECT_EQ(made.selectedText, "two commands");
  EXPECT_EQ(made.comment, "");
  EXPECT_TRUE(owner->composerModel().annotations().chipShown());

  EXPECT_EQ(owner->annotationSheet(), nullptr);
  owner->composerModel().annotations().open();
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
TEST_F(ViewsHostScreens, TheConversationsPlusPopoverReachesUpToTheMessageList) {
  ViewsHost& host = makeHost();
  ASSERT_TRUE(host.open(varn::ui::testing::screenNamed("conversation")));
  varn::ui::testing::ConversationScreenOwner* owner = conversationOwner(host);
  ASSERT_NE(owner, nullptr);
  varn::ui::conversation::ComposerViewModel& composer = owner->composerModel();
  composer.menus().togglePlus();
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
    const QVariant edge = composer.placement().menuTopEdge();
    ASSERT_TRUE(edge.isValid());
    EXPECT_NEAR(edge.toDouble(), list.top(), 0.5);
    const QQuickItem* item = itemNamed(host.window()->contentItem(), "fixture.composer.plus-popover");
    ASSERT_NE(item, nullptr);
    // The room from the popover's bottom up to the list's top.
    EXPECT_NEAR(item->property("maximumHeight").toDouble(), popover.bottom() - list.top(), 0.5);
    EXPECT_GE(popover.top(), list.top() - 0.5);
  }
}

// The conversation screen opened on the fixture conversation `name`; its
// owner, null when it did not open.
varn::ui::testing::ConversationScreenOwner* openConversation(ViewsHost& host, const std::string& name,
                                                             std::optional<int> height = std::nullopt) {
  host.showConversation(name);
  if (!host.open(varn::ui::testing::screenNamed("conversation"), height ? std::optional(560) : std::nullopt, height)) {
    return nullptr;
  }
  return conversationOwner(host);
}

// Lets the host run until `done` holds; the bound only catches a hang.
template <class Done>
bool until(ViewsHost& host, Done done) {
  for (int turn = 0; turn < 1200 && !done(); ++turn) host.settle(25);
  return done();
}

std::vector<varn::ui::testing::ViewsElement> shownNamed(const ViewsHost& host, const std::function<bool(const std::string&)>& test) {
  std::vector<varn::ui::testing::ViewsElement> out;
  for (const auto& element : host.elements()) {
    if (element.visible && test(element.objectName)) out.push_back(element);
  }
  return out;
}

using varn::ui::testing::click;

bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

// The conversation's rows draw the host's pictures: the two photos of the
// user's message (each square shows its picture's disc at its centre) and
// the agent's file. The photos' send was never confirmed: the row's resend
// goes to the fake host, after which the store holds the message sent and
// the row offers no resend.
TEST_F(ViewsHostScreens, TheConversationDrawsTheHostsPicturesAndResendsAnUnconfirmedSend) {
  ViewsHost& host = makeHost();
  varn::ui::testing::ConversationScreenOwner* owner = openConversation(host, "code_blocks", 900);
  ASSERT_NE(owner, nullptr);
  const auto rendered = [](const std::string& name) {
    return name.starts_with("history-image.thumbnail.") && name.ends_with(".rendered");
  };
  // The agent's file at the tail; the photos' message stands above the long
  // reply: the reader drags up to it.
  ASSERT_TRUE(until(host, [&] { return !shownNamed(host, [](const auto& n) { return n == "attachment.cell.image"; }).empty(); }));
  QQuickItem* list = varn::ui::testing::namedItem(host.window()->contentItem(), "conversation.timeline");
  ASSERT_NE(list, nullptr);
  quint64 time = 1000;
  const auto resendShown = [&] {
    return !shownNamed(host, [](const auto& n) { return n == "message.resend-unknown"; }).empty();
  };
  for (int drag = 0; drag < 6 && !resendShown(); ++drag) {
    varn::ui::testing::dragDown(*host.window(), *list, time);
    host.settle(200);
  }
  ASSERT_TRUE(until(host, [&] { return shownNamed(host, rendered).size() == 2; }));
  const QImage drawn = host.grab();
  const double scale = drawn.width() / static_cast<double>(host.window()->width());
  std::vector<QColor> centres;
  for (const auto& square : shownNamed(host, rendered)) {
    const QPointF centre = square.rect.center() * scale;
    centres.push_back(drawn.pixelColor(centre.toPoint()));
  }
  // The desk's disc and the window's disc, whichever square comes first.
  const QColor desk(0xe8, 0xd9, 0xb5), window(0xf6, 0xc9, 0x4a);
  ASSERT_EQ(centres.size(), 2u);
  EXPECT_TRUE((near(centres[0], desk) && near(centres[1], window)) || (near(centres[0], window) && near(centres[1], desk)))
      << centres[0].name().toStdString() << " " << centres[1].name().toStdString();

  const auto resend = shownNamed(host, [](const auto& n) { return n == "message.resend-unknown"; });
  ASSERT_EQ(resend.size(), 1u);
  click(*host.window(), resend[0].rect.center(), time);
  const std::string id = "agent-code-blocks-photos";
  ASSERT_TRUE(until(host, [&] {
    const auto* message = owner->screenModel().listModel().sourceMessage(id);
    return message && message->state == varn::domain::MessageState::done;
  }));
  EXPECT_EQ(host.record().resentMessages, std::vector<std::string>{id});
  EXPECT_TRUE(until(host, [&] { return shownNamed(host, [](const auto& n) { return n == "message.resend-unknown"; }).empty(); }));
}

// A tap on the conversation's list takes the focus from the composer. The
// list takes taps once it shows its tail (it stands hidden and disabled
// until its first anchor), so the click waits for that.
TEST_F(ViewsHostScreens, ATapOnTheConversationsListTakesTheFocusFromTheComposer) {
  ViewsHost& host = makeHost();
  varn::ui::testing::ConversationScreenOwner* owner = openConversation(host, "permissions");
  ASSERT_NE(owner, nullptr);
  varn::ui::conversation::ComposerViewModel& composer = owner->composerModel();
  // The input takes the focus as the screen comes on.
  ASSERT_TRUE(until(host, [&] { return composer.focused(); }));
  QQuickItem* list = varn::ui::testing::namedItem(host.window()->contentItem(), "conversation.timeline");
  ASSERT_NE(list, nullptr);
  quint64 time = 1000;
  ASSERT_TRUE(until(host, [&] { return list->isEnabled(); }));
  const QPointF at = list->mapToScene(QPointF(list->width() / 2, 40));
  click(*host.window(), at, time);
  EXPECT_TRUE(until(host, [&] { return !composer.focused(); }));
  EXPECT_FALSE(owner->draft().wantsFocus());
  const QQuickItem* input = itemNamed(host.window()->contentItem(), "fixture.composer.input");
  ASSERT_NE(input, nullptr);
  EXPECT_FALSE(input->hasActiveFocus());
}

// The conversation's older pages come from the store: a failed read shows
// the banner with its retry (the page is not there), which reads the page
// again (not the transcript) once the store answers; the banner then goes.
TEST_F(ViewsHostScreens, AFailedOlderReadShowsTheBannersRetryWhichReadsItAgain) {
  ViewsHost& host = makeHost();
  varn::ui::testing::ConversationScreenOwner* owner = openConversation(host, "timeline");
  ASSERT_NE(owner, nullptr);
  varn::ui::conversation::ConversationScreenModel& screen = owner->screenModel();
  ASSERT_TRUE(until(host, [&] { return screen.listModel().messageIDs().size() == 100u; }));
  EXPECT_FALSE(screen.banner().shown());

  // An older page loads only through the banner's retry: this first load
  // starts as the retry starts it.
  host.threadStore().failReads(std::make_exception_ptr(std::runtime_error("disk I/O error")));
  varn::ui::conversation::TimelineViewModel& timeline = screen.timeline();
  varn::support::spawn(host.tasks().main, timeline.older().pages()->retryOlderPage(timeline.older().loadOlder()));
  ASSERT_TRUE(until(host, [&] { return screen.banner().shown(); }));
  EXPECT_TRUE(screen.banner().offersRetry());
  EXPECT_EQ(screen.listModel().messageIDs().size(), 100u);
  ASSERT_TRUE(until(host, [&] { return !timeline.showsOlderLoading(); }));

  host.threadStore().failReads(nullptr);
  screen.banner().retry();
  ASSERT_TRUE(until(host, [&] { return screen.listModel().messageIDs().size() == 200; }));
  EXPECT_EQ(screen.listModel().messageIDs().front(), "timeline-m1");  // the page itself, not a transcript read again
  EXPECT_TRUE(until(host, [&] { return !screen.banner().shown(); }));
}

// A reply of the conversation written into the store beside its change
// stream, so the screen never follows it; the bound only catches a hang.
varn::domain::ChatMessage unfollowedReply(ViewsHost& host, const std::string& name) {
  const varn::ui::testing::FixtureConversation& shown = host.conversation(name);
  varn::domain::ChatMessage late = shown.messages.back();
  late.id = late.id + "-late";
  late.parts = {varn::domain::MessagePart::text("A reply this screen never followed.")};
  late.createdAt.secondsSince2001 += 60;
  bool written = false;
  varn::support::spawn(host.tasks().main, [&]() -> varn::support::Task<void> {
    varn::domain::change::MessagesUpserted change;
    change.messages.push_back(late);
    co_await host.threadStore().store()->ingest(std::move(change), shown.hostID);
    written = true;
  });
  EXPECT_TRUE(until(host, [&] { return written; }));
  return late;
}

// Before the jump to the latest output the owner reads the latest stored
// window when the one shown is not it (here a reply the screen never
// followed): a failed read jumps nothing and the banner tells; once the
// store answers, the jump brings the reply and the banner goes.
TEST_F(ViewsHostScreens, TheJumpToTheLatestBringsTheLatestStoredWindow) {
  ViewsHost& host = makeHost();
  varn::ui::testing::ConversationScreenOwner* owner = openConversation(host, "permissions");
  ASSERT_NE(owner, nullptr);
  varn::ui::conversation::ConversationScreenModel& screen = owner->screenModel();
  const varn::domain::ChatMessage late = unfollowedReply(host, "permissions");
  host.settle(100);
  ASSERT_EQ(screen.listModel().sourceMessage(late.id), nullptr);

  host.threadStore().failReads(std::make_exception_ptr(std::runtime_error("disk I/O error")));
  screen.timeline().jumpToLatest();
  ASSERT_TRUE(until(host, [&] { return screen.banner().shown(); }));
  EXPECT_EQ(screen.listModel().sourceMessage(late.id), nullptr);

  host.threadStore().failReads(nullptr);
  screen.timeline().jumpToLatest();
  EXPECT_TRUE(until(host, [&] { return screen.listModel().sourceMessage(late.id) != nullptr; }));
  EXPECT_TRUE(until(host, [&] { return !screen.banner().shown(); }));
}

// A failed read of the latest window stands until the latest window is
// read: an older page that comes meanwhile leaves the banner, since the
// latest output is still not shown.
TEST_F(ViewsHostScreens, AnOlderPageLeavesTheBannerOfAFailedJump) {
  ViewsHost& host = makeHost();
  varn::ui::testing::ConversationScreenOwner* owner = openConversation(host, "timeline");
  ASSERT_NE(owner, nullptr);
  varn::ui::conversation::ConversationScreenModel& screen = owner->screenModel();
  ASSERT_TRUE(until(host, [&] { return screen.listModel().messageIDs().size() == 100u; }));
  const varn::domain::ChatMessage late = unfollowedReply(host, "timeline");

  host.threadStore().failReads(std::make_exception_ptr(std::runtime_error("disk I/O error")));
  screen.timeline().jumpToLatest();
  ASSERT_TRUE(until(host, [&] { return screen.banner().shown(); }));

  host.threadStore().failReads(nullptr);
  varn::ui::conversation::TimelineViewModel& timeline = screen.timeline();
  varn::support::spawn(host.tasks().main, timeline.older().pages()->retryOlderPage(timeline.older().loadOlder()));
  ASSERT_TRUE(until(host, [&] { return screen.listModel().messageIDs().size() == 200u; }));
  host.settle(100);
  EXPECT_TRUE(screen.banner().shown());
  EXPECT_EQ(screen.listModel().sourceMessage(late.id), nullptr);

  screen.timeline().jumpToLatest();
  EXPECT_TRUE(until(host, [&] { return screen.listModel().sourceMessage(late.id) != nullptr; }));
  EXPECT_TRUE(until(host, [&] { return !screen.banner().shown(); }));
}

// The conversation screen follows the changes of its own host: another
// host's conversation with the same agent id writes messages and requests
// the screen never shows, while its own host's, written after them, come.
TEST_F(ViewsHostScreens, TheConversationFollowsItsOwnHostsChangesOnly) {
  ViewsHost& host = makeHost();
  varn::ui::testing::ConversationScreenOwner* owner = openConversation(host, "permissions");
  ASSERT_NE(owner, nullptr);
  varn::ui::conversation::ConversationScreenModel& screen = owner->screenModel();
  const varn::ui::testing::FixtureConversation& shown = host.conversation("permissions");
  ASSERT_TRUE(until(host, [&] { return screen.requests().pending().size() == 3u; }));
  const std::string otherHost = shown.hostID == "host-1" ? "host-2" : "host-1";
  const auto message = [&](const std::string& id, const std::string& hostID) {
    varn::domain::ChatMessage written = shown.messages.back();
    written.id = id;
    written.parts = {varn::domain::MessagePart::text("Written on " + hostID + ".")};
    written.createdAt.secondsSince2001 += 60;
    return written;
  };
  const auto request = [&](const std::string& id) {
    varn::domain::PermissionRequest asked = shown.permissions.front();
    asked.id = id;
    return asked;
  };
  bool written = false;
  varn::support::spawn(host.tasks().main,
                       [](ViewsHost& on, std::string own, std::string other, varn::domain::ChatMessage twin,
                          varn::domain::ChatMessage mine, varn::domain::PermissionRequest twinAsked,
                          varn::domain::PermissionRequest mineAsked, std::string resolved,
                          bool& done) -> varn::support::Task<void> {
                         for (const bool ownHost : {false, true}) {
                           const std::string& hostID = ownHost ? own : other;
                           varn::domain::change::MessagesUpserted upserted;
                           upserted.messages.push_back(ownHost ? mine : twin);
                           co_await on.threadStore().ingest(std::move(upserted), hostID);
                           varn::domain::change::PermissionsAdded added;
                           added.requests.push_back(ownHost ? mineAsked : twinAsked);
                           co_await on.threadStore().ingest(std::move(added), hostID);
                           varn::domain::change::PermissionsResolved gone;
                           gone.ids.push_back(resolved);
                           co_await on.threadStore().ingest(std::move(gone), hostID);
                         }
                         done = true;
                       }(host, shown.hostID, otherHost, message("twin-m1", otherHost), message("own-m1", shown.hostID),
                         request("twin-m1-request"), request("own-m1-request"), shown.permissions.front().id, written));
  const auto pendingIDs = [&] {
    std::vector<std::string> ids;
    for (const auto& request : screen.requests().pending()) ids.push_back(request.id);
    return ids;
  };
  const auto holds = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // The own host's last change has come: the stream hands them over in the
  // order they were written, so the other host's came before it.
  ASSERT_TRUE(until(host, [&] {
    const std::vector<std::string> ids = pendingIDs();
    return written && holds(ids, "own-m1-request") && !holds(ids, shown.permissions.front().id);
  }));
  EXPECT_NE(screen.listModel().sourceMessage("own-m1"), nullptr);
  EXPECT_EQ(screen.listModel().sourceMessage("twin-m1"), nullptr);
  EXPECT_FALSE(holds(pendingIDs(), "twin-m1-request"));
  EXPECT_EQ(pendingIDs().size(), 3u);
}

// The stop while the agent works: the interrupt reaches the fake host once,
// and until the host has it the stop is disabled, so a second tap asks
// nothing; once answered the stop may be tapped again.
TEST_F(ViewsHostScreens, TheStopIsDisabledUntilTheHostHasTheInterrupt) {
  ViewsHostOptions options = reducedMotion();
  options.agentWorking = true;
  ViewsHost& host = makeHost(options);
  varn::ui::testing::ConversationScreenOwner* owner = openConversation(host, "permissions");
  ASSERT_NE(owner, nullptr);
  varn::ui::conversation::ComposerViewModel& composer = owner->composerModel();
  ASSERT_TRUE(until(host, [&] { return composer.sending().stopShown() && composer.sending().stopEnabled(); }));
  composer.sending().interrupt();
  EXPECT_FALSE(composer.sending().stopEnabled()) << "asked, not yet answered";
  composer.sending().interrupt();
  ASSERT_TRUE(until(host, [&] { return composer.sending().stopEnabled(); }));
  EXPECT_EQ(host.record().interruptedTurns, std::vector<std::string>{"permissions"});
}

// The text of the conversation's draft as the thread store holds it; none
// when it holds no draft.
std::optional<std::string> storedDraftText(ViewsHost& host, const varn::domain::ConversationKey& key) {
  bool read = false;
  std::optional<std::string> text;
  varn::support::spawn(host.tasks().main, [&]() -> varn::support::Task<void> {
    const auto stored = co_await host.threadStore().store()->draft(key);
    if (stored) text = stored->text;
    read = true;
  });
  EXPECT_TRUE(until(host, [&] { return read; }));
  return text;
}

// The conversation's draft is kept in the thread store: what was typed last
// is written there, after the changes before it, also when the screen goes
// at once; the screen opened again takes it back, and a send clears it there.
TEST_F(ViewsHostScreens, TheDraftIsKeptInTheStoreAndTakenBackWhenTheScreenOpensAgain) {
  ViewsHost& host = makeHost();
  varn::ui::testing::ConversationScreenOwner* owner = openConversation(host, "permissions");
  ASSERT_NE(owner, nullptr);
  const varn::domain::ConversationKey key = owner->screenModel().key();
  EXPECT_EQ(storedDraftText(host, key), std::nullopt);
  owner->composerModel().setFocused(true);
  for (const char* typed : {"H", "Half", "Half a", "Half a thought"}) owner->composerModel().edit(typed);
  // Left before the saves have run, and back.
  ASSERT_NE(openConversation(host, "prose"), nullptr);
  owner = openConversation(host, "permissions");
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(until(host, [&] { return owner->composerModel().draft() == "Half a thought"; }))
      << owner->composerModel().draft().toStdString();
  host.settle(100);
  EXPECT_EQ(storedDraftText(host, key), "Half a thought");
  EXPECT_EQ(owner->composerModel().draft(), "Half a thought") << "no older save came after the newest";

  owner->composerModel().sending().send();
  EXPECT_TRUE(until(host, [&] { return host.record().sentMessages.size() == 1; }));
  EXPECT_TRUE(until(host, [&] { return storedDraftText(host, key) == std::string(); }));
}

// Hosts made one after another in one program over one fixture folder: each
// shows the fixture file as it stands when it is made, whatever an earlier
// host decoded under the same name (the same length of text in its place,
// a file that broke, then the first text again).
TEST_F(ViewsHostScreens, EachHostReadsTheFixtureFilesAsTheyStandWhenItIsMade) {
  const varn::support::testing::TemporaryDirectory folder{"varn-views-host-fixtures"};
  const auto conversation = [](const std::string& text) {
    return R"({"hostID":"h","agentID":"a","messages":[{"id":"m","agentID":"a","role":"user",)"
           R"("parts":[{"text":{"_0":{"content":")" + text + R"(","thinking":false}}}],"state":"done","createdAt":1}]})";
  };
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> shown;  // none: the host refuses the file
  };
  const Case cases[] = {
      {"the first text", conversation("first"), "first"},
      {"another text of its length", conversation("other"), "other"},
      {"a file that broke", conversation("other").substr(0, 40), std::nullopt},
      {"the first text again", conversation("first"), "first"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    std::ofstream(folder.sub("one.json"), std::ios::binary | std::ios::trunc) << each.text;
    ViewsHostOptions options = reducedMotion();
    options.fixtures = folder.path();
    std::optional<varn::ui::testing::FixtureError> refused;
    std::unique_ptr<ViewsHost> host;
    try {
      host = std::make_unique<ViewsHost>(options);
    } catch (const varn::support::Error& error) {
      refused = error.as<varn::ui::testing::FixtureError>();
    }
    if (!each.shown) {
      EXPECT_EQ(refused, varn::ui::testing::FixtureError::notJson);
      continue;
    }
    ASSERT_NE(host, nullptr);
    const varn::ui::testing::FixtureConversation& shown = host->conversation("one");
    ASSERT_EQ(shown.messages.size(), 1u);
    const varn::domain::TextPart* text = shown.messages.front().parts.front().asText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->content, *each.shown);
  }
}

}  // namespace views_host_screens_test
