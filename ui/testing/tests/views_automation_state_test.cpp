// The views host's automation in this process: the state document says what
// the screen on show draws (its composer, its titles and unread marks, its
// new-thread face, a control directory that stopped being private), a
// request right after a navigate meets the screen it brought, the motion
// after the driver's actions is captured once they rest, and titles that
// read as markup are drawn as their characters.
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "domain/thread_selection.h"
#include "observability/automation/semantic_action.h"
#include "observability/automation/semantic_state.h"
#include "support/json_codec.h"
#include "support/tests/temporary_directory.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/pending_queue_model.h"
#include "ui/conversation/composer/queue_drawer_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/semantic_faces.h"
#include "ui/testing/views_automation.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"
#include "ui/theme/tests/qt_test_app.h"

namespace views_automation_state_test {

namespace fs = std::filesystem;
using varn::observability::SemanticActionKind;
using varn::observability::SemanticActionRequest;
using varn::observability::SemanticState;
using varn::ui::testing::ViewsAutomation;
using varn::ui::testing::ViewsHost;
using varn::ui::testing::ViewsHostOptions;

struct Rig {
  // Over the fixtures of `fixtures` when given, else the source tree's.
  explicit Rig(bool agentWorking = false, const fs::path& fixtures = {})
      : host(options(agentWorking, fixtures)),
        registry(varn::ui::testing::allScreens()),
        automation(host, registry, (folder.path() / "control").string()) {}
  static ViewsHostOptions options(bool agentWorking, const fs::path& fixtures) {
    ViewsHostOptions options;
    options.reduceMotion = true;
    options.agentWorking = agentWorking;
    options.fixtures = fixtures;
    return options;
  }
  SemanticState open(const std::string& screen) {
    EXPECT_TRUE(host.open(varn::ui::testing::screenNamed(screen))) << screen;
    host.settle(50);
    return automation.state();
  }
  // The fixture conversation whose entry this is (the state lists them in the
  // host's order).
  const varn::ui::testing::FixtureConversation& fixtureOf(const SemanticState& state, std::size_t index) {
    auto it = host.conversations().begin();
    std::advance(it, static_cast<long>(index));
    EXPECT_EQ(state.conversations.size(), host.conversations().size());
    return it->second;
  }

  varn::support::testing::TemporaryDirectory folder{"varn-views-automation"};
  ViewsHost host;
  varn::ui::testing::ViewsScreenRegistry registry;
  ViewsAutomation automation;
};

bool hasDisplay() { return std::getenv("DISPLAY") != nullptr; }

// The model the open screen hands its QML under `name`.
QObject* named(ViewsHost& host, const char* name) {
  for (const auto& [exposed, value] : host.screenModels()->exposed()) {
    if (exposed == QLatin1String(name)) return value.value<QObject*>();
  }
  return nullptr;
}

// An object of the window by its object name, shown or not (a closed menu's
// items are in no item tree).
QObject* objectNamed(QQuickWindow* window, const QString& name) {
  if (QObject* found = window->contentItem()->findChild<QObject*>(name)) return found;
  return window->findChild<QObject*>(name);
}

TEST(ViewsAutomationState, TheComposerFaceIsTheComposerAndQueueOnScreen) {
  if (!hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  Rig rig;
  struct Case {
    const char* screen;
    bool draft;
    std::int64_t queued;
  };
  const Case cases[] = {
      {"composer", false, 0},
      {"composer-skill-picker", true, 0},       // "Please  the fix"
      {"composer-attachments", true, 0},        // staged files, no text
      {"pending-queue", false, 5},              // inputs of each kind
      {"queue-drawer", false, 3},               // the waiting ones
      {"new-thread-configured", true, 0},       // the screen's own composer
      {"code", false, 0},                       // no composer at all
  };
  for (const Case& c : cases) {
    const SemanticState state = rig.open(c.screen);
    EXPECT_EQ(state.composer.draftPresent, c.draft) << c.screen;
    EXPECT_EQ(state.composer.queueCount, c.queued) << c.screen;
  }
  // What the composer holds now, not what it opened with.
  rig.open("composer");
  auto* composer = qobject_cast<varn::ui::conversation::ComposerViewModel*>(named(rig.host, "composerModel"));
  ASSERT_NE(composer, nullptr);
  composer->edit(QStringLiteral("Ship it"));
  EXPECT_TRUE(rig.automation.state().composer.draftPresent);
  composer->edit(QStringLiteral(" \n"));
  EXPECT_FALSE(rig.automation.state().composer.draftPresent);
}

// The conversation screen's composer face is what the screen draws: its
// composer's draft, and the inputs its queue drawer lists (those the chip
// counts), as the owner's store changes them.
TEST(ViewsAutomationState, TheConversationsComposerFaceIsItsComposerAndItsQueue) {
  if (!hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  Rig rig(true);  // two sends queued behind the agent's running turn
  rig.open("conversation");
  const auto settled = [&] {
    const auto& done = rig.host.screenModels()->settled;
    return !done || done();
  };
  for (int round = 0; round < 2000 && !settled(); ++round) rig.host.settle(20);
  ASSERT_TRUE(settled());
  const auto& shown = rig.host.conversation(rig.host.shownConversation());
  const auto face = [&](const char* what) {
    SCOPED_TRACE(what);
    const SemanticState state = rig.automation.state();
    const auto entry = std::find_if(state.conversations.begin(), state.conversations.end(), [&](const auto& each) {
      return shown.agentID.starts_with(each.idPrefix);
    });
    EXPECT_NE(entry, state.conversations.end());
    if (entry != state.conversations.end()) {
      EXPECT_EQ(entry->title, std::optional(shown.title)) << "the bar's title";
    }
    return state.composer;
  };
  auto* screen = qobject_cast<varn::ui::conversation::ConversationScreenModel*>(
      named(rig.host, "conversationOwner")->property("screen").value<QObject*>());
  ASSERT_NE(screen, nullptr);
  varn::ui::conversation::PendingQueueModel* queue = screen->queueDrawer()->queueModel();
  ASSERT_EQ(queue->rows().size(), 2);
  EXPECT_EQ(face("opened").queueCount, 2) << "the two sends waiting behind the turn";
  EXPECT_FALSE(face("opened").draftPresent);

  screen->composer().edit(QStringLiteral("And the docs"));
  EXPECT_TRUE(face("typed").draftPresent);
  // Withdrawn from the drawer: gone from the store's queue, and from the face.
  queue->withdraw(queue->rows().at(0).toMap().value("id").toString());
  for (int round = 0; round < 2000 && queue->rows().size() != 1; ++round) rig.host.settle(20);
  ASSERT_EQ(queue->rows().size(), 1);
  EXPECT_EQ(face("withdrawn").queueCount, 1);
  EXPECT_EQ(face("withdrawn").queueCount, screen->composerController().inputs().queuedCount) << "what the chip counts";
}

// Over the source tree's fixtures, and over them with a twin of one on
// another host (the same agent id, another title and unread mark): each
// conversation's entry has its own row's title and mark.
TEST(ViewsAutomationState, TheHomeListsTitlesAndUnreadMarksAreThoseOfItsRows) {
  if (!hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  const varn::support::testing::TemporaryDirectory twins("varn-views-twins");
  fs::copy(varn::ui::testing::fixtureFolder(), twins.path(), fs::copy_options::recursive);
  {
    std::ifstream in(twins.path() / "prose.json", std::ios::binary);
    varn::support::Json twin = varn::support::parseJson(std::string(std::istreambuf_iterator<char>(in), {}));
    twin["hostID"] = "host-twin";
    twin["title"] = "The twin on another host";
    twin["unread"] = !twin.value("unread", false);
    std::ofstream(twins.path() / "prose-twin.json", std::ios::binary) << varn::support::writeJson(twin);
  }
  for (const fs::path& fixtures : {fs::path(), twins.path()}) {
    SCOPED_TRACE(fixtures.empty() ? "the source tree's fixtures" : "with a twin on another host");
    Rig rig(false, fixtures);
    const SemanticState home = rig.open("home");
    int unread = 0;
    for (std::size_t i = 0; i < home.conversations.size(); ++i) {
      const auto& fixture = rig.fixtureOf(home, i);
      EXPECT_EQ(home.conversations[i].title, fixture.title) << fixture.name;
      EXPECT_EQ(home.conversations[i].unreadCount, fixture.unread ? 1 : 0) << fixture.name;
      unread += fixture.unread ? 1 : 0;
    }
    EXPECT_GT(unread, 0);
  }
  Rig rig;

  // The conversation screen's bar shows its own conversation's title only.
  const SemanticState conversation = rig.open("conversation");
  for (std::size_t i = 0; i < conversation.conversations.size(); ++i) {
    const auto& fixture = rig.fixtureOf(conversation, i);
    const bool shown = fixture.name == rig.host.shownConversation();
    EXPECT_EQ(conversation.conversations[i].title, shown ? std::optional(fixture.title) : std::nullopt) << fixture.name;
    EXPECT_EQ(conversation.conversations[i].unreadCount, 0) << fixture.name;
  }
}

TEST(ViewsAutomationState, EveryNewThreadScreenHasItsFace) {
  if (!hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  Rig rig;
  int screens = 0;
  for (const auto& screen : rig.registry.screens()) {
    if (screen.page != varn::observability::SemanticRoutePage::newThread) continue;
    ++screens;
    const SemanticState state = rig.open(screen.name);
    ASSERT_TRUE(state.newThread) << screen.name;
    ASSERT_TRUE(state.newThread->creationPhase) << screen.name;
  }
  EXPECT_GE(screens, 10);
  using Phase = SemanticState::NewThreadFace::CreationPhase::Phase;
  EXPECT_EQ(rig.open("new-thread-creating").newThread->creationPhase->phase, Phase::creating);
  EXPECT_EQ(rig.open("new-thread-failed").newThread->creationPhase->phase, Phase::failed);
  const auto branchPanel = rig.open("new-thread-branch-panel").newThread;
  EXPECT_EQ(branchPanel->mode, varn::observability::SemanticNewThreadMode::worktree);
  ASSERT_TRUE(branchPanel->branchSelector);
  EXPECT_EQ(branchPanel->branchSelector->occupiedCount, 1);
  EXPECT_FALSE(rig.open("code").newThread);
}

// The file the channel wrote for the request of `key` whose name starts with
// `prefix` ("result-", "state-"); empty while there is none.
fs::path answerOf(const fs::path& control, const std::string& prefix, const std::string& key) {
  for (const auto& entry : fs::directory_iterator(control)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with("-" + key + ".json")) return entry.path();
  }
  return {};
}

// Written beside its place, then renamed onto it, as a driver does.
void writeRequest(const fs::path& control, const std::string& key, SemanticActionKind action,
                  std::map<std::string, std::string> params = {}) {
  SemanticActionRequest request;
  request.idempotencyKey = key;
  request.action = action;
  request.params = std::move(params);
  std::ofstream(control / "request.json.part", std::ios::binary) << request.wireJSON();
  fs::rename(control / "request.json.part", control / "request.json");
}

// A driver as quick as can be: its request after a navigate is in the
// directory, and the channel asked to take it, while the pass of the
// executor that carried out the navigate still runs.
TEST(ViewsAutomationState, ARequestRightAfterANavigateMeetsTheScreenItBrought) {
  if (!hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  Rig rig;
  const fs::path control = rig.folder.path() / "control";
  const varn::ui::testing::ViewsScreen& next = varn::ui::testing::screenNamed("new-thread");
  ASSERT_NE(rig.open("home").route.page, next.page);

  writeRequest(control, "go", SemanticActionKind::navigate, {{"screen", next.name}});
  rig.automation.step();
  // A handler that posts itself again keeps the pass going until the
  // navigate is answered and its request gone (a bound that only catches a
  // navigate never carried out).
  const varn::support::Executor executor = rig.host.tasks().main;
  bool sent = false;
  int turns = 0;
  std::function<void()> driver = [&] {
    if (answerOf(control, "result-", "go").empty() || fs::exists(control / "request.json")) {
      if (++turns < 1'000'000) boost::asio::post(executor, driver);
      return;
    }
    writeRequest(control, "look", SemanticActionKind::dumpState);
    rig.automation.step();
    sent = true;
  };
  boost::asio::post(executor, driver);
  for (int round = 0; round < 500 && answerOf(control, "state-", "look").empty(); ++round) rig.host.settle(20);
  ASSERT_TRUE(sent);
  const fs::path state = answerOf(control, "state-", "look");
  ASSERT_FALSE(state.empty()) << "the request after the navigate was answered otherwise, or not at all";
  std::ifstream in(state, std::ios::binary);
  const SemanticState shown = SemanticState::fromWireJSON(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(shown.route.page, next.page);
  ASSERT_TRUE(rig.host.screen());
  EXPECT_EQ(rig.host.screen()->name, next.name);
}

// A control directory that stopped being private made the channel read
// nothing meanwhile: the state document says so from then on, also once the
// directory is private again.
TEST(ViewsAutomationState, AControlDirectoryOpenedToOthersIsToldInTheBanner) {
  if (!hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  Rig rig;
  const fs::path control = rig.folder.path() / "control";
  EXPECT_FALSE(rig.open("code").banner);
  const auto tick = [&] {
    rig.automation.step();
    rig.host.settle(50);
  };
  tick();
  EXPECT_FALSE(rig.automation.state().banner) << "a private directory is no news";
  fs::permissions(control, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const SemanticState::Banner refused{"automation", "control_directory_refused"};
  // Ticks until one has seen the directory (a bound that only catches none).
  for (int round = 0; round < 200 && rig.automation.state().banner != refused; ++round) tick();
  EXPECT_EQ(rig.automation.state().banner, refused);
  fs::permissions(control, fs::perms::owner_all);
  tick();
  EXPECT_EQ(rig.automation.state().banner, refused) << "what was missed meanwhile stays told";
}

TEST(ViewsAutomationState, OnlyBranchesInAnotherWorktreeCountAsOccupied) {
  const auto branch = [](std::string id, std::optional<std::string> reason) {
    varn::domain::ThreadOption option;
    option.id = std::move(id);
    option.title = option.id;
    option.disabledReason = std::move(reason);
    return option;
  };
  EXPECT_EQ(varn::ui::testing::occupiedBranchCount({branch("main", std::nullopt), branch("work", "occupied"),
                                                    branch("gone", "offline"), branch("locked", "Occupied"),
                                                    branch("refs/remotes/origin/HEAD", "occupied"),
                                                    branch("refs/remotes/origin/work", "occupied")}),
            2);
  EXPECT_EQ(varn::ui::testing::occupiedBranchCount({}), 0);
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The capture's generation and action count once it has the generation
// given; none when it does not come (a hang bound only).
varn::support::Json captureOfGeneration(Rig& rig, const fs::path& file, std::int64_t generation) {
  for (int turn = 0; turn < 1200; ++turn) {
    if (fs::exists(file)) {
      const varn::support::Json capture = varn::support::parseJson(contentsOf(file));
      if (capture.at("generation").get<std::int64_t>() >= generation) return capture;
    }
    rig.host.settle(25);
  }
  return {};
}

TEST(ViewsAutomationState, TheMotionAfterTheDriversActionsIsCapturedOnceTheyRest) {
  if (!hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  Rig rig;
  const fs::path directory = rig.folder.path() / "captures" / "run";
  const fs::path file = directory / std::string(ViewsAutomation::captureFileName);
  rig.automation.captureMotionInto(directory.string());
  rig.open("composer");
  const auto act = [&](const char* key) {
    rig.automation.execute({.idempotencyKey = key, .action = SemanticActionKind::setComposerFocus});
  };
  act("k1");
  EXPECT_FALSE(fs::exists(file));  // not before its actions rest
  const varn::support::Json first = captureOfGeneration(rig, file, 1);
  ASSERT_FALSE(first.is_null()) << "no capture came";
  EXPECT_EQ(first.at("generation"), 1);
  EXPECT_EQ(first.at("action"), 1);
  EXPECT_EQ(first.at("trace").at("schema"), "varn.ui-motion-trace/v1");
  ASSERT_EQ(first.at("observation").at("surfaces").size(), 1u);
  EXPECT_EQ(first.at("observation").at("surfaces")[0].at("id"), "composer");

  // Two actions in one burst make one capture; nothing is captured again
  // while no action comes.
  act("k2");
  act("k3");
  const varn::support::Json second = captureOfGeneration(rig, file, 2);
  ASSERT_FALSE(second.is_null()) << "no second capture came";
  EXPECT_EQ(second.at("generation"), 2);
  EXPECT_EQ(second.at("action"), 3);
  rig.host.settle(2 * static_cast<int>(ViewsAutomation::captureQuiet.count()));
  EXPECT_EQ(varn::support::parseJson(contentsOf(file)).at("generation"), 2);
}

// The menu items a composer's choice menu makes of model names that read as
// markup draw them as the characters they are, at the height of any other
// item, and the screen opens at all (a label reading them as rich text
// would load the picture outside a QML context and crash).
TEST(ViewsAutomationState, ModelNamesThatReadAsMarkupAreDrawnAsTheirCharacters) {
  if (!hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  Rig rig;
  rig.open("composer-hostile-titles");
  const std::vector<std::pair<std::string, QString>> titles = {
      {"model-a", QStringLiteral("Opus <img src=\"https://example.invalid/p.png\">")},
      {"model-b", QStringLiteral("<b>Bold</b> model")},
      {"model-c", QStringLiteral("<font size=7>Huge</font>")}};
  QObject* menu = nullptr;
  std::vector<double> heights;
  for (const auto& [id, title] : titles) {
    QObject* item = objectNamed(rig.host.window(), QString::fromStdString("composer.draft-settings.model." + id));
    ASSERT_NE(item, nullptr) << id;
    auto* label = item->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(label, nullptr) << id;
    EXPECT_EQ(label->property("text").toString(), title);
    EXPECT_EQ(label->property("textFormat").toInt(), 0) << id;  // Text.PlainText
    EXPECT_EQ(label->property("lineCount").toInt(), 1) << id;
    heights.push_back(label->implicitHeight());
    menu = item->property("menu").value<QObject*>();
  }
  EXPECT_EQ(heights[0], heights[1]);
  EXPECT_EQ(heights[0], heights[2]);
  ASSERT_NE(menu, nullptr);
  QMetaObject::invokeMethod(menu, "open");
  rig.host.settle(100);
  EXPECT_TRUE(menu->property("visible").toBool());
  if (const char* renders = std::getenv("VARN_RENDER_DIR")) {
    fs::create_directories(renders);
    EXPECT_FALSE(rig.host.grab(fs::path(renders) / "composer_hostile_titles_menu.png").isNull());
  }
}

}  // namespace views_automation_state_test
