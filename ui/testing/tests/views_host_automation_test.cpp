// varn-views-host driven from outside through its UI automation channel, as
// a driver would: the program runs under Xvfb with a control directory, each
// request is written whole as "request.json", and what the host writes back
// (results, state, UI observations, motion traces, the audit lines) is read
// with the channel's own decoders. The fake host's record file says what
// reached the host.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "domain/conversation_annotation.h"
#include "observability/automation/semantic_action.h"
#include "observability/automation/semantic_state.h"
#include "observability/automation/ui_motion_trace.h"
#include "observability/automation/ui_observation.h"
#include "observability/semantic_action_audit_line.h"
#include "observability/semantic_new_thread_mode.h"
#include "support/json_codec.h"
#include "support/tests/temporary_directory.h"
#include "support/uuid.h"
#include "ui/testing/tests/host_hang_bound.h"
#include "ui/testing/tests/older_page_landings.h"
#include "ui/theme/theme_tokens.h"

namespace views_host_automation_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varn::observability::SemanticActionKind;
using varn::observability::SemanticActionRequest;
using varn::observability::SemanticActionResult;
using varn::observability::SemanticFailureCode;
using varn::observability::SemanticRoutePage;
using varn::observability::SemanticState;
using varn::observability::SemanticWireCoding;
using varn::observability::UIMotionTrace;
using varn::observability::UIObservationAppearance;
using varn::observability::UIObservationSnapshot;
using varn::support::Json;
using Params = std::map<std::string, std::string>;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for `done` with a bound that only catches a hang.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + views_host_test::hostHangBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

fs::path temporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "views-host-automation-XXXXXX").string();
  return mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

class RunningHost {
 public:
  // `beforeServing` runs once the program has started, before the host's
  // control directory is awaited (a host held at launch makes it only once
  // released); false: the host is not to be awaited. `asanOptions` are
  // added to the sanitizer's options of the host.
  explicit RunningHost(const std::string& screen, const QStringList& flags = {},
                       const std::function<bool(RunningHost&)>& beforeServing = nullptr,
                       const QString& asanOptions = {}) {
    folder_ = temporaryFolder();
    control_ = folder_ / "control";  // made by the host's channel
    record_ = folder_ / "record.json";
    QStringList args{"--screen", QString::fromStdString(screen), "--control-directory",
                     QString::fromStdString(control_.string()), "--host-record", QString::fromStdString(record_.string())};
    args += flags;
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!asanOptions.isEmpty()) {
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      const QString asan = environment.value("ASAN_OPTIONS");
      environment.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ":") + asanOptions);
      process_.setProcessEnvironment(environment);
    }
    process_.start(VARN_VIEWS_HOST, args);
    started_ = process_.waitForStarted(views_host_test::hostHangBoundMs) && (!beforeServing || beforeServing(*this)) &&
               eventually([&] { return fs::is_directory(control_) || process_.state() == QProcess::NotRunning; }) &&
               fs::is_directory(control_);
  }

  ~RunningHost() {
    // SIGTERM: the host winds down as on closing its window.
    process_.terminate();
    EXPECT_TRUE(process_.waitForFinished(views_host_test::hostHangBoundMs));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
    std::error_code ignored;  // a temporary folder left behind is harmless
    fs::remove_all(folder_, ignored);
  }

  bool started() const { return started_; }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  const fs::path& control() const { return control_; }

  // Writes the request (beside its place, then renamed onto it, so the host
  // never reads half of it), waits until the host has taken it, and answers
  // the files it wrote for it.
  std::vector<fs::path> send(const std::string& key, SemanticActionKind action, Params params = {}) {
    SemanticActionRequest request;
    request.idempotencyKey = key;
    request.action = action;
    request.params = std::move(params);
    return sendText(key, request.wireJSON());
  }
  // The same for any text as "request.json".
  std::vector<fs::path> sendText(const std::string& name, const std::string& text) {
    const std::set<fs::path> before = entries();
    const fs::path written = control_ / "request.json.part";
    std::ofstream(written, std::ios::binary) << text;
    fs::rename(written, control_ / "request.json");
    EXPECT_TRUE(eventually([&] { return !fs::exists(control_ / "request.json"); })) << name;
    std::vector<fs::path> added;
    for (const fs::path& entry : entries()) {
      if (!before.contains(entry) && entry.filename() != "semantic-actions.jsonl") added.push_back(entry);
    }
    return added;
  }

  // The one file the request produced, which starts with `prefix`. A
  // request the channel's rate limit turned away (a walk that polls long)
  // goes again, with the same key, once the limit's window has moved on.
  std::string document(const std::string& key, SemanticActionKind action, Params params, const std::string& prefix) {
    for (;;) {
      const std::vector<fs::path> added = send(key, action, params);
      EXPECT_EQ(added.size(), 1u) << key;
      for (const fs::path& file : added) {
        if (file.filename().string().starts_with(prefix)) return slurp(file);
      }
      if (added.size() == 1 && added[0].filename().string().starts_with("result-")) {
        const std::string text = slurp(added[0]);
        const SemanticActionResult refused = SemanticActionResult::fromWireJSON(text);
        if (refused.failure && refused.failure->code == SemanticFailureCode::rateLimited) {
          std::this_thread::sleep_for(1s);
          continue;
        }
        ADD_FAILURE() << key << ": no " << prefix << " file but " << text;
        return {};
      }
      ADD_FAILURE() << key << ": no " << prefix << " file";
      return {};
    }
  }

  SemanticActionResult result(const std::string& key, SemanticActionKind action, Params params = {}) {
    return SemanticActionResult::fromWireJSON(document(key, action, std::move(params), "result-"));
  }
  SemanticState state(const std::string& key) {
    return SemanticState::fromWireJSON(document(key, SemanticActionKind::dumpState, {}, "state-"));
  }

  // What reached the fake host; `until` waits for a record that holds (the
  // host answers a tap after the action's result is written).
  Json record(const std::function<bool(const Json&)>& until = nullptr) {
    Json record;
    EXPECT_TRUE(eventually([&] {
      const std::string text = slurp(record_);
      if (text.empty()) return false;
      record = varn::support::parseJson(text);
      return !until || until(record);
    }));
    return record;
  }

  std::vector<varn::observability::SemanticActionAuditLine> audit() const {
    std::vector<varn::observability::SemanticActionAuditLine> lines;
    std::istringstream in(slurp(control_ / "semantic-actions.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(SemanticWireCoding::decodeAuditLine(line));
    return lines;
  }

 private:
  std::set<fs::path> entries() const {
    std::set<fs::path> out;
    for (const auto& entry : fs::directory_iterator(control_)) out.insert(entry.path());
    return out;
  }

  fs::path folder_;
  fs::path control_;
  fs::path record_;
  QProcess process_;
  bool started_ = false;
};

const SemanticState::Conversation* conversation(const SemanticState& state, const std::string& idPrefix) {
  for (const auto& entry : state.conversations) {
    if (entry.idPrefix == idPrefix) return &entry;
  }
  return nullptr;
}

std::int64_t pending(const SemanticState& state, const std::string& idPrefix) {
  const auto* entry = conversation(state, idPrefix);
  return entry && entry->control ? entry->control->pendingPermissionCount : -1;
}

TEST(ViewsHostAutomation, DumpsTheStateOfTheScreenOnShow) {
  RunningHost host("permission");
  ASSERT_TRUE(host.started());
  const std::vector<fs::path> files = host.send("state-1", SemanticActionKind::dumpState);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("state-")) << files[0];
  EXPECT_TRUE(files[0].filename().string().ends_with("-state-1.json")) << files[0];
  const std::string text = slurp(files[0]);
  EXPECT_NE(text.find(R"("schema":"varn.semantic-state\/v1")"), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  const SemanticState state = SemanticState::fromWireJSON(text);
  EXPECT_EQ(state.route.page, SemanticRoutePage::thread);
  EXPECT_EQ(state.route.conversationIdPrefix, "agent-permis");
  ASSERT_EQ(state.hosts.size(), 2u);
  for (const auto& face : state.hosts) EXPECT_EQ(face.state, varn::observability::SemanticHostState::online);
  // Every fixture conversation, by the unique 12-character starts of their ids.
  const std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected = {
      {"agent-permis", {2, 3}}, {"agent-change", {2, 0}}, {"agent-plan", {2, 0}}, {"agent-code-b", {3, 0}}};
  for (const auto& [prefix, counts] : expected) {
    const auto* entry = conversation(state, prefix);
    ASSERT_NE(entry, nullptr) << prefix;
    EXPECT_EQ(entry->messageCount, counts.first) << prefix;
    EXPECT_EQ(pending(state, prefix), counts.second) << prefix;
  }
  EXPECT_EQ(conversation(state, "agent-permis")->hostIdPrefix, "host-2");

  // The same key again: refused, with a result and no second state file.
  const SemanticActionResult again = host.result("state-1", SemanticActionKind::dumpState);
  EXPECT_FALSE(again.ok);
  ASSERT_TRUE(again.failure);
  EXPECT_EQ(again.failure->code, SemanticFailureCode::duplicate);
}

// What is no request is answered with why, under the key it names if any,
// and goes; the next request is taken as ever.
TEST(ViewsHostAutomation, ARequestThatIsNoRequestIsAnsweredWhy) {
  RunningHost host("permission");
  ASSERT_TRUE(host.started());
  for (const auto& [text, name, why] :
       {std::tuple{std::string("not json"), std::string("key"), std::string("request.json is no request")},
        std::tuple{std::string(R"({"schema":"s","idempotencyKey":"odd","action":"fly","params":{}})"), std::string("odd"),
                   std::string("request.json is no request (at action)")}}) {
    const std::vector<fs::path> added = host.sendText(name, text);
    ASSERT_EQ(added.size(), 1u) << name;
    EXPECT_TRUE(added[0].filename().string().ends_with("-" + name + ".json")) << added[0];
    const SemanticActionResult refused = SemanticActionResult::fromWireJSON(slurp(added[0]));
    ASSERT_TRUE(refused.failure) << name;
    EXPECT_EQ(refused.failure->code, SemanticFailureCode::actionRejected);
    EXPECT_TRUE(refused.failure->message.starts_with(why)) << refused.failure->message;
  }
  EXPECT_EQ(host.state("after").route.page, SemanticRoutePage::thread);
}

class ViewsHostObservation : public ::testing::TestWithParam<bool> {};

TEST_P(ViewsHostObservation, ShowsTheWindowTheControlsAndTheTheme) {
  const bool dark = GetParam();
  RunningHost host("permission", dark ? QStringList{"--dark"} : QStringList{});
  ASSERT_TRUE(host.started());
  const UIObservationSnapshot snapshot = UIObservationSnapshot::fromWireJSON(
      host.document("look", SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
  const auto appearance = dark ? UIObservationAppearance::dark : UIObservationAppearance::light;
  EXPECT_EQ(snapshot.route.page, SemanticRoutePage::thread);
  EXPECT_EQ(snapshot.window.width, 520);
  EXPECT_EQ(snapshot.window.height, 720);
  EXPECT_GT(snapshot.window.scale, 0);
  EXPECT_EQ(snapshot.window.appearance, appearance);
  EXPECT_EQ(snapshot.theme.appearance, appearance);

  ASSERT_EQ(snapshot.surfaces.size(), 1u);
  const auto& surface = snapshot.surfaces[0];
  EXPECT_EQ(surface.id, "permission");
  EXPECT_TRUE(surface.visible);
  EXPECT_TRUE(surface.hittable);
  ASSERT_TRUE(surface.subviews);
  EXPECT_EQ(surface.visibleElementCount, static_cast<std::int64_t>(surface.subviews->size()));
  std::map<std::string, int> roles;
  for (const auto& subview : *surface.subviews) {
    ++roles[subview.role];
    EXPECT_GE(subview.frame.x, 0) << subview.role;
    EXPECT_GE(subview.frame.y, 0) << subview.role;
    EXPECT_GT(subview.frame.width, 0) << subview.role;
    EXPECT_LE(subview.frame.maxX(), 520 + 1) << subview.role;
  }
  // Two cards, each with its three actions and the command they approve.
  EXPECT_EQ(roles["permission.card"], 2);
  for (const char* action : {"permission.action.allow", "permission.action.always", "permission.action.deny"}) {
    EXPECT_EQ(roles[action], 2) << action;
  }
  EXPECT_EQ(roles["permission.command-preview"], 2);

  const auto token = std::find_if(snapshot.theme.tokens.begin(), snapshot.theme.tokens.end(),
                                  [](const auto& t) { return t.path == "palette.contentPrimary"; });
  ASSERT_NE(token, snapshot.theme.tokens.end());
  EXPECT_EQ(token->kind, varn::observability::UIObservationTheme::TokenKind::color);
  const auto spacing = std::find_if(snapshot.theme.tokens.begin(), snapshot.theme.tokens.end(),
                                    [](const auto& t) { return t.path.starts_with("spacing."); });
  ASSERT_NE(spacing, snapshot.theme.tokens.end());
  EXPECT_EQ(spacing->kind, varn::observability::UIObservationTheme::TokenKind::length);
}

INSTANTIATE_TEST_SUITE_P(Appearances, ViewsHostObservation, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

// The composer on screen, driven as a driver would: its input focused through
// the channel (the observation shows the focused card's send button), a
// message typed and sent through its send button, which reaches the host once;
// what the card would not send is refused and reaches nobody.
TEST(ViewsHostAutomation, FocusesTheComposerAndSendsAMessageThroughIt) {
  RunningHost host("composer");
  ASSERT_TRUE(host.started());
  const SemanticState before = host.state("state-0");
  ASSERT_TRUE(before.route.conversationIdPrefix);
  const auto* shown = conversation(before, *before.route.conversationIdPrefix);
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(shown->control);
  EXPECT_TRUE(shown->control->maySend);

  const SemanticActionResult focused = host.result("focus", SemanticActionKind::setComposerFocus);
  EXPECT_TRUE(focused.ok) << focused.wireJSON();
  int round = 0;
  EXPECT_TRUE(eventually([&] {
    const UIObservationSnapshot snapshot = UIObservationSnapshot::fromWireJSON(
        host.document("look-" + std::to_string(++round), SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
    if (snapshot.surfaces.empty() || !snapshot.surfaces[0].subviews) return false;
    const auto& subviews = *snapshot.surfaces[0].subviews;
    return std::any_of(subviews.begin(), subviews.end(), [](const auto& s) { return s.role == "fixture.composer.send"; });
  })) << "the focused card shows its send slot";

  const SemanticActionResult sent =
      host.result("send-1", SemanticActionKind::sendMessage, {{"text", "hello from the driver"}});
  EXPECT_TRUE(sent.ok) << sent.wireJSON();
  const Json record = host.record([](const Json& r) { return !r.at("sentMessages").empty(); });
  ASSERT_EQ(record.at("sentMessages").size(), 1u);
  EXPECT_EQ(record.at("sentMessages")[0].at("text"), "hello from the driver");
  EXPECT_EQ(record.at("sentMessages")[0].at("conversation"), "prose");

  struct Refusal {
    const char* key;
    SemanticActionKind action;
    Params params;
  } refusals[] = {
      {"blank", SemanticActionKind::sendMessage, {{"text", " \n "}}},
      {"no-text", SemanticActionKind::sendMessage, {}},
      {"focus-maybe", SemanticActionKind::setComposerFocus, {{"focused", "maybe"}}},
  };
  for (const Refusal& refusal : refusals) {
    const SemanticActionResult result = host.result(refusal.key, refusal.action, refusal.params);
    EXPECT_FALSE(result.ok) << refusal.key;
    ASSERT_TRUE(result.failure) << refusal.key;
    EXPECT_EQ(result.failure->code, SemanticFailureCode::actionRejected) << refusal.key << ": " << result.failure->message;
  }
  EXPECT_TRUE(host.result("unfocus", SemanticActionKind::setComposerFocus, {{"focused", "false"}}).ok);
  // A second message after the first was answered goes through too.
  EXPECT_TRUE(host.result("send-2", SemanticActionKind::sendMessage, {{"text", "and again"}}).ok);
  const Json after = host.record([](const Json& r) { return r.at("sentMessages").size() >= 2; });
  EXPECT_EQ(after.at("sentMessages").size(), 2u);
  EXPECT_EQ(after.at("sentMessages")[1].at("text"), "and again");
}

// The approval sheet driven through the channel: a mode it lists is tapped
// and reaches the host once, and the sheet closes; a plan mode (not listed),
// a mode the sheet does not have, and any mode once the sheet is closed are
// refused and reach nobody.
TEST(ViewsHostAutomation, ChoosesAnApprovalModeOnTheComposersSheet) {
  RunningHost host("composer-approval");
  ASSERT_TRUE(host.started());
  struct Refusal {
    const char* key;
    Params params;
  } before[] = {{"no-mode", {}}, {"plan", {{"mode", "plan"}}}, {"unknown", {{"mode", "read-only"}}}};
  for (const Refusal& refusal : before) {
    const SemanticActionResult result = host.result(refusal.key, SemanticActionKind::setApprovalMode, refusal.params);
    EXPECT_FALSE(result.ok) << refusal.key;
    ASSERT_TRUE(result.failure) << refusal.key;
    EXPECT_EQ(result.failure->code, SemanticFailureCode::actionRejected) << refusal.key;
  }
  const SemanticActionResult chosen =
      host.result("full", SemanticActionKind::setApprovalMode, {{"mode", "danger-full-access"}});
  EXPECT_TRUE(chosen.ok) << chosen.wireJSON();
  const Json record = host.record([](const Json& r) { return !r.at("composerRequests").empty(); });
  ASSERT_EQ(record.at("composerRequests").size(), 1u);
  EXPECT_EQ(record.at("composerRequests")[0], "approvalMode danger-full-access");
  // The sheet closed with the choice: a second tap has nothing to tap.
  EXPECT_FALSE(host.result("again", SemanticActionKind::setApprovalMode, {{"mode", "ask"}}).ok);
  EXPECT_EQ(host.record([](const Json&) { return true; }).at("composerRequests").size(), 1u);
}

// The composer's sheet controls go through the channel's one control
// action. Counts the fake host's record of composer requests equal to `text`.
std::size_t composerRequests(const Json& record, const std::string& text) {
  const Json& requests = record.at("composerRequests");
  return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), Json(text)));
}

struct ControlRefusal {
  const char* key;
  Params params;
  SemanticFailureCode code;
};

void expectRefused(RunningHost& host, const std::vector<ControlRefusal>& refusals) {
  for (const ControlRefusal& refusal : refusals) {
    const SemanticActionResult result = host.result(refusal.key, SemanticActionKind::newThreadAction, refusal.params);
    EXPECT_FALSE(result.ok) << refusal.key;
    ASSERT_TRUE(result.failure) << refusal.key;
    EXPECT_EQ(result.failure->code, refusal.code) << refusal.key << ": " << result.wireJSON();
  }
}

// The effort track driven through the channel: a level it lists reaches the
// host and the sheet stays open for the next; the level in effect, a level
// it does not list and the controls of sheets not on screen are refused and
// reach nobody.
TEST(ViewsHostAutomation, ChoosesAnEffortLevelOnTheComposersSheet) {
  RunningHost host("composer-effort");
  ASSERT_TRUE(host.started());
  using Code = SemanticFailureCode;
  expectRefused(host, {{"no-control", {}, Code::actionRejected},
                       {"unknown-control", {{"control", "volume"}}, Code::actionRejected},
                       {"no-id", {{"control", "effort"}}, Code::actionRejected},
                       {"in-effect", {{"control", "effort"}, {"id", "medium"}}, Code::actionRejected},
                       {"unlisted", {{"control", "effort"}, {"id", "max"}}, Code::targetNotFound},
                       {"settings-closed", {{"control", "setting"}, {"row", "model"}, {"id", "model-b"}},
                        Code::targetNotFound},
                       {"no-retry", {{"control", "skillRetry"}}, Code::targetNotFound}});
  const SemanticActionResult high =
      host.result("high", SemanticActionKind::newThreadAction, {{"control", "effort"}, {"id", "high"}});
  EXPECT_TRUE(high.ok) << high.wireJSON();
  const SemanticActionResult low =
      host.result("low", SemanticActionKind::newThreadAction, {{"control", "effort"}, {"id", "low"}});
  EXPECT_TRUE(low.ok) << low.wireJSON();
  const Json record = host.record([](const Json& r) { return r.at("composerRequests").size() >= 2; });
  EXPECT_EQ(record.at("composerRequests"), Json::parse(R"(["thinking high","thinking low"])"));
}

// The model settings sheet driven through the channel: a model, a level and
// a speed each reach the host; rows the sheet does not show, choices their
// menus do not list and a retry the model row does not offer are refused;
// the header closes the sheet, whose rows are then off screen.
TEST(ViewsHostAutomation, ChoosesModelSettingsOnTheComposersSheet) {
  RunningHost host("composer-settings");
  ASSERT_TRUE(host.started());
  using Code = SemanticFailureCode;
  expectRefused(host, {{"no-id", {{"control", "setting"}, {"row", "model"}}, Code::actionRejected},
                       {"no-agents", {{"control", "setting"}, {"row", "agent"}, {"id", "codex"}}, Code::targetNotFound},
                       {"unknown-row", {{"control", "setting"}, {"row", "colour"}, {"id", "red"}}, Code::targetNotFound},
                       {"unlisted-model", {{"control", "setting"}, {"row", "model"}, {"id", "model-z"}},
                        Code::targetNotFound},
                       {"unlisted-speed", {{"control", "setting"}, {"row", "speed"}, {"id", "ultrafast"}},
                        Code::targetNotFound},
                       {"no-retry", {{"control", "settingsRetry"}}, Code::targetNotFound},
                       {"effort-closed", {{"control", "effort"}, {"id", "high"}}, Code::targetNotFound}});
  const std::vector<Params> choices = {{{"control", "setting"}, {"row", "model"}, {"id", "model-b"}},
                                       {{"control", "setting"}, {"row", "thinking"}, {"id", "high"}},
                                       {{"control", "setting"}, {"row", "speed"}, {"id", "standard"}}};
  int key = 0;
  for (const Params& choice : choices) {
    const SemanticActionResult chosen =
        host.result("choice-" + std::to_string(++key), SemanticActionKind::newThreadAction, choice);
    EXPECT_TRUE(chosen.ok) << chosen.wireJSON();
  }
  const Json record = host.record([](const Json& r) { return r.at("composerRequests").size() >= 3; });
  EXPECT_EQ(record.at("composerRequests"), Json::parse(R"(["model model-b","thinking high","tier default"])"));
  EXPECT_TRUE(host.result("back", SemanticActionKind::newThreadAction, {{"control", "settingsBack"}}).ok);
  expectRefused(host, {{"after-back", {{"control", "setting"}, {"row", "model"}, {"id", "model-a"}},
                        Code::targetNotFound},
                       {"back-again", {{"control", "settingsBack"}}, Code::targetNotFound}});
  EXPECT_EQ(composerRequests(host.record(), "model model-a"), 0u);
}

// The skill catalogue's status line driven through the channel: the load
// that the line starts fails, the retry loads once more; without a skill
// search on screen there is no retry to tap.
TEST(ViewsHostAutomation, RetriesTheSkillCatalogueFromItsStatusLine) {
  RunningHost host("composer-skills");
  ASSERT_TRUE(host.started());
  host.record([](const Json& r) { return composerRequests(r, "reloadSkills") >= 1; });
  const SemanticActionResult retried =
      host.result("retry", SemanticActionKind::newThreadAction, {{"control", "skillRetry"}});
  EXPECT_TRUE(retried.ok) << retried.wireJSON();
  const Json record = host.record([](const Json& r) { return composerRequests(r, "reloadSkills") >= 2; });
  EXPECT_EQ(composerRequests(record, "reloadSkills"), 2u);
  EXPECT_TRUE(host.result("go", SemanticActionKind::navigate, {{"screen", "composer-focused"}}).ok);
  expectRefused(host, {{"no-search", {{"control", "skillRetry"}}, SemanticFailureCode::targetNotFound}});
}

TEST(ViewsHostAutomation, AnswersAPermissionThroughItsCard) {
  RunningHost host("permission");
  ASSERT_TRUE(host.started());
  const SemanticActionResult answered =
      host.result("allow-1", SemanticActionKind::respondPermission, {{"requestId", "perm-run-tests"}, {"actionId", "allow"}});
  EXPECT_TRUE(answered.ok) << answered.wireJSON();
  EXPECT_FALSE(answered.failure);
  const Json record = host.record([](const Json& r) { return !r.at("permissionAnswers").empty(); });
  EXPECT_EQ(record.at("permissionAnswers"), Json::parse(R"([{"requestID":"perm-run-tests","actionID":"allow"}])"));
  EXPECT_EQ(pending(host.state("state-after"), "agent-permis"), 2);

  struct Refusal {
    const char* key;
    SemanticActionKind action;
    Params params;
    SemanticFailureCode code;
  };
  const std::vector<Refusal> refusals = {
      {"allow-1", SemanticActionKind::respondPermission, {{"requestId", "perm-install"}, {"actionId", "allow"}},
       SemanticFailureCode::duplicate},
      {"again", SemanticActionKind::respondPermission, {{"requestId", "perm-run-tests"}, {"actionId", "deny"}},
       SemanticFailureCode::actionRejected},
      {"elsewhere", SemanticActionKind::respondPermission, {{"requestId", "perm-unknown"}, {"actionId", "allow"}},
       SemanticFailureCode::targetNotFound},
      {"no-such-action", SemanticActionKind::respondPermission, {{"requestId", "perm-install"}, {"actionId", "later"}},
       SemanticFailureCode::targetNotFound},
      {"no-action", SemanticActionKind::respondPermission, {{"requestId", "perm-install"}},
       SemanticFailureCode::actionRejected},
      {"send", SemanticActionKind::sendMessage, {{"text", "hello"}}, SemanticFailureCode::actionRejected},
  };
  for (const Refusal& refusal : refusals) {
    const SemanticActionResult result = host.result(refusal.key, refusal.action, refusal.params);
    EXPECT_FALSE(result.ok) << refusal.key;
    ASSERT_TRUE(result.failure) << refusal.key;
    EXPECT_EQ(result.failure->code, refusal.code) << refusal.key << ": " << result.failure->message;
  }
  // The other card still takes its answer; the host saw the two taps only.
  EXPECT_TRUE(host.result("deny-2", SemanticActionKind::respondPermission,
                          {{"requestId", "perm-install"}, {"actionId", "deny"}})
                  .ok);
  EXPECT_EQ(host.record([](const Json& r) { return r.at("permissionAnswers").size() >= 2; }).at("permissionAnswers"),
            Json::parse(R"([{"requestID":"perm-run-tests","actionID":"allow"},
                            {"requestID":"perm-install","actionID":"deny"}])"));
  EXPECT_EQ(pending(host.state("state-last"), "agent-permis"), 1);  // the question is still open

  // One audit line per action but the dumps, in order.
  std::vector<std::pair<std::string, std::string>> audited;
  for (const auto& line : host.audit()) audited.emplace_back(line.key, line.failureCode.value_or("ok"));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"allow-1", "ok"},           {"allow-1", "duplicate"},          {"again", "action_rejected"},
      {"elsewhere", "target_not_found"}, {"no-such-action", "target_not_found"}, {"no-action", "action_rejected"},
      {"send", "action_rejected"}, {"deny-2", "ok"}};
  EXPECT_EQ(audited, expected);
}

TEST(ViewsHostAutomation, AnswersQuestionsThroughTheirCard) {
  RunningHost host("question");
  ASSERT_TRUE(host.started());
  // An option the question does not offer (and no custom answer allowed):
  // refused before anything is chosen.
  const SemanticActionResult unknown = host.result(
      "unknown", SemanticActionKind::respondPermission,
      {{"requestId", "question-setup"}, {"answer.db", "SQLite"}, {"answer.cache", "Memcached"}});
  ASSERT_TRUE(unknown.failure);
  EXPECT_EQ(unknown.failure->code, SemanticFailureCode::actionRejected);

  const SemanticActionResult answered =
      host.result("choose", SemanticActionKind::respondPermission,
                  {{"requestId", "question-setup"}, {"answer.db", "SQLite"}, {"answer.cache", "Redis"}});
  EXPECT_TRUE(answered.ok) << answered.wireJSON();
  EXPECT_EQ(host.record([](const Json& r) { return !r.at("questionAnswers").empty(); }).at("questionAnswers"),
            Json::parse(R"([{"requestID":"question-setup","selections":{"cache":["Redis"],"db":["SQLite"]}}])"));
  EXPECT_EQ(pending(host.state("state-after"), "agent-permis"), 2);

  // The card is locked now; a fresh one (the screen opened again) takes a
  // custom answer and a skip, which the host, already answered, calls stale.
  const SemanticActionResult locked =
      host.result("locked", SemanticActionKind::respondPermission, {{"requestId", "question-setup"}, {"answer.db", "SQLite"}});
  ASSERT_TRUE(locked.failure);
  EXPECT_EQ(locked.failure->code, SemanticFailureCode::actionRejected);
  EXPECT_TRUE(host.result("reopen", SemanticActionKind::navigate, {{"screen", "question"}}).ok);
  const SemanticActionResult custom =
      host.result("custom", SemanticActionKind::respondPermission,
                  {{"requestId", "question-setup"}, {"answer.db", "MariaDB"}, {"skip.cache", "true"}});
  EXPECT_TRUE(custom.ok) << custom.wireJSON();
  const Json record = host.record([](const Json& r) { return r.at("questionAnswers").size() >= 2; });
  EXPECT_EQ(record.at("questionAnswers").at(1),
            Json::parse(R"({"requestID":"question-setup","selections":{"cache":[],"db":["MariaDB"]}})"));
  EXPECT_EQ(record.at("questionAnswers").size(), 2u);
}

TEST(ViewsHostAutomation, NavigatesAndTracesTheQueueItShows) {
  RunningHost host("permission");
  ASSERT_TRUE(host.started());
  const SemanticActionResult nowhere = host.result("nowhere", SemanticActionKind::navigate, {{"screen", "settings"}});
  ASSERT_TRUE(nowhere.failure);
  EXPECT_EQ(nowhere.failure->code, SemanticFailureCode::targetNotFound);
  const SemanticActionResult unnamed = host.result("unnamed", SemanticActionKind::navigate);
  ASSERT_TRUE(unnamed.failure);
  EXPECT_EQ(unnamed.failure->code, SemanticFailureCode::actionRejected);

  EXPECT_TRUE(host.result("go", SemanticActionKind::navigate, {{"screen", "needs-you"}}).ok);
  const SemanticState state = host.state("where");
  EXPECT_EQ(state.route.page, SemanticRoutePage::needsYou);
  EXPECT_EQ(state.route.conversationIdPrefix, "agent-permis");

  // The queue's front request is answered with its deny action.
  const SemanticActionResult behind =
      host.result("behind", SemanticActionKind::respondPermission, {{"requestId", "perm-install"}, {"actionId", "deny"}});
  ASSERT_TRUE(behind.failure);
  EXPECT_EQ(behind.failure->code, SemanticFailureCode::targetNotFound);
  EXPECT_TRUE(host.result("deny", SemanticActionKind::respondPermission,
                          {{"requestId", "perm-run-tests"}, {"actionId", "deny"}})
                  .ok);
  EXPECT_EQ(host.record([](const Json& r) { return !r.at("permissionAnswers").empty(); }).at("permissionAnswers"),
            Json::parse(R"([{"requestID":"perm-run-tests","actionID":"deny"}])"));

  // The card's movement as the queue reported it: submitted, then settled on
  // the host's receipt.
  UIMotionTrace trace;
  int round = 0;
  const auto receipt = [&] {
    return std::find_if(trace.events.begin(), trace.events.end(), [](const auto& e) { return e.state == "receipt"; });
  };
  ASSERT_TRUE(eventually([&] {
    trace = UIMotionTrace::fromWireJSON(
        host.document("trace-" + std::to_string(++round), SemanticActionKind::dumpUIMotionTrace, {}, "ui-motion-"));
    return receipt() != trace.events.end();
  }));
  EXPECT_EQ(trace.route.page, SemanticRoutePage::needsYou);
  EXPECT_GT(trace.originEpochMs, 0);
  std::vector<std::string> states;
  std::int64_t last = 0;
  for (const auto& event : trace.events) {
    EXPECT_EQ(event.kind, "needsYouCard");
    EXPECT_EQ(event.role, "needs-you.card.current");
    EXPECT_TRUE(event.frame) << "the card's frame";
    EXPECT_GE(event.t, last);
    last = event.t;
    ASSERT_TRUE(event.state);
    if (states.empty() || states.back() != *event.state) states.push_back(*event.state);
  }
  // At rest before the answer (the view setting the queue up), then moving.
  const auto submitting = std::find(states.begin(), states.end(), "submitting");
  ASSERT_NE(submitting, states.end()) << testing::PrintToString(states);
  for (auto before = states.begin(); before != submitting; ++before) EXPECT_EQ(*before, "none");
  ASSERT_NE(submitting + 1, states.end());
  EXPECT_EQ(*(submitting + 1), "receipt");
  const auto moving = std::find_if(trace.events.begin(), trace.events.end(),
                                   [](const auto& e) { return e.state == "submitting"; });
  EXPECT_EQ(moving->settled, false);
  EXPECT_EQ(receipt()->settled, true);
}

// The host's screens, as `--list` names them (name, a tab, a description).
std::vector<std::string> screenNames() {
  QProcess list;
  list.start(VARN_VIEWS_HOST, {"--list"});
  EXPECT_TRUE(list.waitForFinished(views_host_test::hostHangBoundMs));
  std::vector<std::string> names;
  std::istringstream in(list.readAllStandardOutput().toStdString());
  for (std::string line; std::getline(in, line);) names.push_back(line.substr(0, line.find('\t')));
  return names;
}

// Every screen opened in turn through `navigate`: each one shows its surface
// with its named elements inside the window, the state names the same page,
// and switching screens leaves the host sound (it ends cleanly, its
// sanitizers silent). The screens are dealt to a few programs, one per case,
// so that no case grows with the number of screens past what one case may take.
constexpr int screenHands = 4;

class ViewsHostEveryScreen : public testing::TestWithParam<int> {};

TEST_P(ViewsHostEveryScreen, OpensThroughTheChannelAndAnswersBothDumps) {
  const std::vector<std::string> all = screenNames();
  ASSERT_GE(all.size(), 10u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (static_cast<int>(i % screenHands) == GetParam()) names.push_back(all[i]);
  }
  // Started on a screen of another hand, so that the first action switches too.
  RunningHost host(all[(static_cast<std::size_t>(GetParam()) + 1) % all.size()]);
  ASSERT_TRUE(host.started());
  int round = 0;
  for (const std::string& name : names) {
    const SemanticActionResult opened = host.result("go-" + name, SemanticActionKind::navigate, {{"screen", name}});
    EXPECT_TRUE(opened.ok) << name << ": " << opened.wireJSON();
    // The screen opens after the action's result is written.
    UIObservationSnapshot snapshot;
    ASSERT_TRUE(eventually([&] {
      snapshot = UIObservationSnapshot::fromWireJSON(host.document("look-" + std::to_string(++round),
                                                                   SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
      return snapshot.surfaces.size() == 1 && snapshot.surfaces[0].id == name && snapshot.surfaces[0].hasContent == true;
    })) << name;
    const auto& surface = snapshot.surfaces[0];
    EXPECT_TRUE(surface.visible) << name;
    ASSERT_TRUE(surface.subviews) << name;
    EXPECT_EQ(surface.visibleElementCount, static_cast<std::int64_t>(surface.subviews->size())) << name;
    // A list scrolled to its tail shows the rows at its top in part: they
    // reach into the window from above.
    const bool scrolled = name.rfind("timeline", 0) == 0 && name != "timeline-chrome";
    for (const auto& subview : *surface.subviews) {
      EXPECT_GE(subview.frame.x, -1) << name << ": " << subview.role;
      if (scrolled) {
        EXPECT_GT(subview.frame.y + subview.frame.height, 0) << name << ": " << subview.role;
      } else {
        EXPECT_GE(subview.frame.y, -1) << name << ": " << subview.role;
      }
      EXPECT_LE(subview.frame.maxX(), snapshot.window.width + 1) << name << ": " << subview.role;
    }
    EXPECT_EQ(host.state("where-" + name).route.page, snapshot.route.page) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Hands, ViewsHostEveryScreen, testing::Range(0, screenHands));

// --- the whole conversation layer, walked through the channel's files

// The named elements the screen shows now, once the surface is `surface`
// (a screen opened by an action opens after its result is written).
std::set<std::string> shownOn(RunningHost& host, const std::string& key, const std::string& surface) {
  std::set<std::string> roles;
  int round = 0;
  EXPECT_TRUE(eventually([&] {
    const UIObservationSnapshot snapshot = UIObservationSnapshot::fromWireJSON(
        host.document(key + "-" + std::to_string(++round), SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
    if (snapshot.surfaces.size() != 1 || snapshot.surfaces[0].id != surface || !snapshot.surfaces[0].subviews) return false;
    roles.clear();
    for (const auto& subview : *snapshot.surfaces[0].subviews) roles.insert(subview.role);
    return true;
  })) << key << " never showed " << surface;
  return roles;
}

// The named elements the screen shows once `surface` shows `element` (a
// panel opens, a page of choices arrives, after the action's result).
std::set<std::string> shownWith(RunningHost& host, const std::string& key, const std::string& surface,
                                const std::vector<std::string>& elements) {
  std::set<std::string> roles;
  int round = 0;
  EXPECT_TRUE(eventually([&] {
    roles = shownOn(host, key + "-" + std::to_string(++round), surface);
    return std::all_of(elements.begin(), elements.end(), [&](const std::string& e) { return roles.contains(e); });
  })) << key << " never showed " << elements.front() << " and the rest";
  return roles;
}
std::set<std::string> shownWith(RunningHost& host, const std::string& key, const std::string& surface,
                                const std::string& element) {
  return shownWith(host, key, surface, std::vector<std::string>{element});
}

// The skill picker's rows and the model details sheet's picker driven
// through the channel: a ready skill lands in the draft and closes the
// picker, a model reaches the host once; a skill not ready, one not listed,
// a model not listed and the controls of sheets not open are refused and
// reach nobody.
TEST(ViewsHostAutomation, PicksASkillAndAModelThroughTheComposersSheets) {
  RunningHost host("composer-skill-picker");
  ASSERT_TRUE(host.started());
  using Code = SemanticFailureCode;
  expectRefused(host, {{"no-name", {{"control", "skill"}}, Code::actionRejected},
                       {"not-ready", {{"control", "skill"}, {"name", "triage"}}, Code::actionRejected},
                       {"unlisted", {{"control", "skill"}, {"name", "lint"}}, Code::targetNotFound},
                       {"details-closed", {{"control", "detailsModel"}, {"id", "model-b"}}, Code::targetNotFound}});
  EXPECT_TRUE(shownOn(host, "picker", "composer-skill-picker").contains("fixture.skill.entry.deploy"));
  const SemanticActionResult picked =
      host.result("deploy", SemanticActionKind::newThreadAction, {{"control", "skill"}, {"name", "deploy"}});
  ASSERT_TRUE(picked.ok) << picked.wireJSON();
  ASSERT_TRUE(picked.detail);
  EXPECT_NE(picked.detail->find("deploy"), std::string::npos) << *picked.detail;
  EXPECT_NE(picked.detail->find("Please "), std::string::npos) << "the token stands in the draft: " << *picked.detail;
  int round = 0;
  EXPECT_TRUE(eventually([&] {
    return !shownOn(host, "closed-" + std::to_string(++round), "composer-skill-picker")
                .contains("fixture.skill.entry.deploy");
  })) << "the picker closed with the choice";
  expectRefused(host, {{"again", {{"control", "skill"}, {"name", "review"}}, Code::targetNotFound}});

  EXPECT_TRUE(host.result("go", SemanticActionKind::navigate, {{"screen", "composer-details"}}).ok);
  shownWith(host, "details", "composer-details", "composer.model-details.pick");
  expectRefused(host, {{"no-id", {{"control", "detailsModel"}}, Code::actionRejected},
                       {"unlisted-model", {{"control", "detailsModel"}, {"id", "model-z"}}, Code::targetNotFound},
                       {"no-picker", {{"control", "skill"}, {"name", "deploy"}}, Code::targetNotFound}});
  const SemanticActionResult model =
      host.result("model-b", SemanticActionKind::newThreadAction, {{"control", "detailsModel"}, {"id", "model-b"}});
  EXPECT_TRUE(model.ok) << model.wireJSON();
  const Json record = host.record([](const Json& r) { return !r.at("composerRequests").empty(); });
  EXPECT_EQ(record.at("composerRequests"), Json::parse(R"(["model model-b"])"));
}

// A driver's walk over the owner's track that offers the drag and the
// gauge's menu: the knob dragged to a level chooses it (the host hears it
// once), a drag to the level in effect or to none the track has is
// refused; a secondary click on the gauge opens its menu, whose item opens
// the model details, and a model picked there reaches the host. Where no
// track offers the drag or the gauge has no menu, the controls are refused.
TEST(ViewsHostWalk, TheOwnersTrackIsDraggedAndTheGaugesMenuOpensTheDetails) {
  RunningHost host("composer-effort-drag");
  ASSERT_TRUE(host.started());
  using Code = SemanticFailureCode;
  const std::set<std::string> before =
      shownWith(host, "before", "composer-effort-drag",
                std::vector<std::string>{"fixture.owner.effort-track", "fixture.composer.effort"});
  EXPECT_FALSE(before.contains("fixture.composer.effort.menu.modelContext"));
  expectRefused(host, {{"no-id", {{"control", "effortDrag"}}, Code::actionRejected},
                       {"in-effect", {{"control", "effortDrag"}, {"id", "medium"}}, Code::actionRejected},
                       {"unlisted", {{"control", "effortDrag"}, {"id", "max"}}, Code::targetNotFound},
                       {"menu-closed", {{"control", "gaugeMenuItem"}, {"id", "modelContext"}}, Code::targetNotFound}});
  const SemanticActionResult dragged =
      host.result("drag-high", SemanticActionKind::newThreadAction, {{"control", "effortDrag"}, {"id", "high"}});
  EXPECT_TRUE(dragged.ok) << dragged.wireJSON();
  EXPECT_EQ(host.record([](const Json& r) { return !r.at("composerRequests").empty(); }).at("composerRequests"),
            Json::parse(R"(["thinking high"])"));

  const SemanticActionResult menu =
      host.result("menu", SemanticActionKind::newThreadAction, {{"control", "gaugeMenu"}});
  EXPECT_TRUE(menu.ok) << menu.wireJSON();
  shownWith(host, "menu-open", "composer-effort-drag", "fixture.composer.effort.menu.modelContext");
  const SemanticActionResult item = host.result("menu-item", SemanticActionKind::newThreadAction,
                                                {{"control", "gaugeMenuItem"}, {"id", "modelContext"}});
  EXPECT_TRUE(item.ok) << item.wireJSON();
  shownWith(host, "details", "composer-effort-drag", "composer.model-details.pick");
  EXPECT_TRUE(host.result("model", SemanticActionKind::newThreadAction, {{"control", "detailsModel"}, {"id", "model-b"}})
                  .ok);
  const Json record = host.record([](const Json& r) { return r.at("composerRequests").size() >= 2; });
  EXPECT_EQ(record.at("composerRequests"), Json::parse(R"(["thinking high","model model-b"])"));

  // The composer's own track offers no drag; a gauge without the model's
  // context has no menu.
  EXPECT_TRUE(host.result("go-effort", SemanticActionKind::navigate, {{"screen", "composer-effort"}}).ok);
  expectRefused(host, {{"no-drag", {{"control", "effortDrag"}, {"id", "high"}}, Code::targetNotFound}});
  EXPECT_TRUE(host.result("go-focused", SemanticActionKind::navigate, {{"screen", "composer-focused"}}).ok);
  shownWith(host, "focused", "composer-focused", "fixture.composer.effort");
  expectRefused(host, {{"no-menu", {{"control", "gaugeMenu"}}, Code::actionRejected}});
}

SemanticState::NewThreadFace newThreadFace(RunningHost& host, const std::string& key) {
  const SemanticState state = host.state(key);
  EXPECT_EQ(state.route.page, SemanticRoutePage::newThread) << key;
  return state.newThread.value_or(SemanticState::NewThreadFace{});
}

// A driver's walk: the home list, a search (a miss, then a hit under two
// hosts), the conversation opened from its result, a message sent from its
// composer and a permission answered on its card; then back home, a new
// thread started from a project header, its agent, model, mode and a new
// branch chosen on the new-thread screen and the thread created. Each step
// is checked in the documents the channel writes, and the end against what
// the fake host saw: the searches it ran, the one message, the one answer
// and the one thread made as the screen chose it.
TEST(ViewsHostWalk, HomeSearchConversationMessageAndPermission) {
  RunningHost host("home");
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.state("where-home").route.page, SemanticRoutePage::home);
  std::set<std::string> shown = shownOn(host, "home", "home");
  for (const char* name : {"home.search", "home.host.host-1", "home.host.host-2", "home.host.host-1.state",
                           "home.thread.agent-permissions", "home.thread.agent-plan", "home.thread.agent-changes",
                           "home.project.0", "home.project-new-thread.0", "home.project.1", "overview-agent-permissions"}) {
    EXPECT_TRUE(shown.contains(name)) << name;
  }
  EXPECT_FALSE(shown.contains("home.search.field"));

  const SemanticActionResult miss = host.result("search-miss", SemanticActionKind::refreshHome, {{"query", "zebra crossing"}});
  EXPECT_TRUE(miss.ok) << miss.wireJSON();
  EXPECT_EQ(miss.detail, "0 results");
  shown = shownOn(host, "missed", "home");
  for (const char* name : {"home.search", "home.search.field", "home.search-clear", "home.search.empty"}) {
    EXPECT_TRUE(shown.contains(name)) << name;
  }
  EXPECT_FALSE(shown.contains("home.thread.agent-permissions"));

  const SemanticActionResult hit = host.result("search-hit", SemanticActionKind::refreshHome, {{"query", "TESTS"}});
  EXPECT_TRUE(hit.ok) << hit.wireJSON();
  shown = shownOn(host, "found", "home");
  EXPECT_TRUE(shown.contains("home.search.result.agent-permissions"));
  EXPECT_TRUE(shown.contains("home.search.result.agent-changes"));
  EXPECT_FALSE(shown.contains("home.search.empty"));
  EXPECT_FALSE(shown.contains("home.thread.agent-changes"));  // the list gives way to the results

  // Only a thread on screen opens.
  const SemanticActionResult elsewhere =
      host.result("open-none", SemanticActionKind::openConversation, {{"agentId", "agent-nowhere"}});
  ASSERT_TRUE(elsewhere.failure);
  EXPECT_EQ(elsewhere.failure->code, SemanticFailureCode::targetNotFound);
  const SemanticActionResult opened =
      host.result("open", SemanticActionKind::openConversation, {{"agentId", "agent-permissions"}});
  EXPECT_TRUE(opened.ok) << opened.wireJSON();
  // The screen opens on the window its store holds: shown once read. Two
  // tool requests wait: the front one in the needs-you queue; the question
  // waits as its record. The cards and the first row may be drawn in
  // different frames, so the walk waits for all of them, not the row alone.
  shown = shownWith(host, "opened", "conversation",
                    {"conversation.title", "conversation.more", "needs-you.card.current", "needs-you.allow-action",
                     "permission.question.record", "fixture.composer.input", "message-agent-permissions-m1"});
  SemanticState state = host.state("in-conversation");
  EXPECT_EQ(state.route.page, SemanticRoutePage::thread);
  EXPECT_EQ(state.route.conversationIdPrefix, "agent-permis");
  ASSERT_NE(conversation(state, "agent-permis"), nullptr);
  EXPECT_TRUE(conversation(state, "agent-permis")->control->maySend);
  EXPECT_FALSE(conversation(state, "agent-change")->control->maySend);
  EXPECT_EQ(pending(state, "agent-permis"), 3);

  const SemanticActionResult blank = host.result("send-blank", SemanticActionKind::sendMessage, {{"text", "   "}});
  ASSERT_TRUE(blank.failure) << blank.wireJSON();
  EXPECT_EQ(blank.failure->code, SemanticFailureCode::actionRejected);
  const SemanticActionResult sent =
      host.result("send", SemanticActionKind::sendMessage, {{"text", "Run them once more, please."}});
  EXPECT_TRUE(sent.ok) << sent.wireJSON();
  const SemanticActionResult answered = host.result("allow", SemanticActionKind::respondPermission,
                                                    {{"requestId", "perm-run-tests"}, {"actionId", "allow"}});
  EXPECT_TRUE(answered.ok) << answered.wireJSON();

  const Json record = host.record([](const Json& r) {
    return !r.at("sentMessages").empty() && !r.at("permissionAnswers").empty();
  });
  EXPECT_EQ(record.at("searches"), Json::parse(R"(["zebra crossing","TESTS"])"));
  ASSERT_EQ(record.at("sentMessages").size(), 1u);
  EXPECT_EQ(record.at("sentMessages")[0].at("conversation"), "permissions");
  EXPECT_EQ(record.at("sentMessages")[0].at("text"), "Run them once more, please.");
  EXPECT_EQ(record.at("permissionAnswers"), Json::parse(R"([{"requestID":"perm-run-tests","actionID":"allow"}])"));
  EXPECT_EQ(pending(host.state("after"), "agent-permis"), 2);

  // Home again: the second project folder's new-thread button ("varn-kiv",
  // whose unpinned threads are host-1's).
  EXPECT_TRUE(host.result("home-again", SemanticActionKind::navigate, {{"screen", "home"}}).ok);
  shown = shownOn(host, "home-again", "home");
  EXPECT_TRUE(shown.contains("home.project-new-thread.1"));
  const SemanticActionResult started = host.result("start", SemanticActionKind::createThread, {{"project", "1"}});
  EXPECT_TRUE(started.ok) << started.wireJSON();
  shown = shownWith(host, "new-thread", "new-thread-host", "new-thread.model");
  for (const char* name : {"new-thread.title", "new-thread.host", "new-thread.mode", "new-thread.branch",
                           "newThread.selector.approval", "fixture.composer.input"}) {
    EXPECT_TRUE(shown.contains(name)) << name;
  }
  SemanticState::NewThreadFace face = newThreadFace(host, "fresh-draft");
  EXPECT_EQ(face.mode, varn::observability::SemanticNewThreadMode::local);
  ASSERT_TRUE(face.branchSelector);
  EXPECT_EQ(face.branchSelector->status, SemanticState::NewThreadFace::BranchSelector::Status::ready);
  EXPECT_EQ(face.branchSelector->occupiedCount, 1);
  EXPECT_EQ(face.branchSelector->branchCount, 4);  // the remote's HEAD is never listed
  ASSERT_TRUE(face.creationPhase);
  EXPECT_EQ(face.creationPhase->phase, SemanticState::NewThreadFace::CreationPhase::Phase::idle);

  const auto work = [&](const std::string& key, Params params) {
    const SemanticActionResult result = host.result(key, SemanticActionKind::newThreadAction, std::move(params));
    EXPECT_TRUE(result.ok) << key << ": " << result.wireJSON();
  };
  // The model row's cascade: the agent first, then its model.
  work("agents", {{"control", "row"}, {"field", "model"}});
  shownWith(host, "agents", "new-thread-host", "new-thread.selector-option-tolm");
  work("agent", {{"control", "option"}, {"id", "dodiv"}});
  shownWith(host, "models", "new-thread-host", "new-thread.selector-option-d-fast");
  work("model", {{"control", "option"}, {"id", "d-fast"}});
  work("modes", {{"control", "row"}, {"field", "mode"}});
  shownWith(host, "modes", "new-thread-host", "new-thread.selector-option-worktree");
  work("worktree", {{"control", "option"}, {"id", "worktree"}});
  work("branches", {{"control", "row"}, {"field", "branch"}});
  // The panel grows into place: what it lists is read once it has settled.
  shown = shownWith(host, "branches", "new-thread-host",
                    {"new-thread.selector-option-main", "new-thread.selector-option-release",
                     "new-thread.selector-option-refs/remotes/origin/main", "new-thread.branch.create"});
  EXPECT_FALSE(shown.contains("new-thread.selector-option-refs/remotes/origin/HEAD"));
  // A worktree holds the release branch: it is listed, and takes no tap.
  const SemanticActionResult occupied =
      host.result("occupied", SemanticActionKind::newThreadAction, {{"control", "option"}, {"id", "release"}});
  ASSERT_TRUE(occupied.failure) << occupied.wireJSON();
  EXPECT_EQ(occupied.failure->code, SemanticFailureCode::actionRejected);
  work("new-branch", {{"control", "newBranch"}, {"name", "notes-tidy"}, {"base", "dev"}});
  EXPECT_EQ(newThreadFace(host, "configured").mode, varn::observability::SemanticNewThreadMode::worktree);

  const SemanticActionResult submitted =
      host.result("submit", SemanticActionKind::newThreadSheetSubmit, {{"text", "Tidy the release notes"}});
  EXPECT_TRUE(submitted.ok) << submitted.wireJSON();
  const Json made = host.record([](const Json& r) { return !r.at("createdThreads").empty(); });
  EXPECT_EQ(made.at("createdThreads"), Json::parse(R"([{"operationID":"fixture-creation-1","hostID":"host-1",
      "machineID":"host-1-machine","projectID":"/home/fixture/Projects/varn-kiv","mode":"worktree","baseRef":"dev",
      "newBranchName":"notes-tidy","providerID":"dodiv","modelID":"d-fast","approvalModeID":"",
      "text":"Tidy the release notes","agentID":"agent-created-1"}])"));
  int round = 0;
  EXPECT_TRUE(eventually([&] {
    return newThreadFace(host, "created-" + std::to_string(++round)).creationStage == std::optional<std::string>("completed");
  }));
  // A created thread is not sent twice.
  const SemanticActionResult again =
      host.result("submit-again", SemanticActionKind::newThreadSheetSubmit, {{"text", "Once more"}});
  ASSERT_TRUE(again.failure) << again.wireJSON();
  EXPECT_EQ(again.failure->code, SemanticFailureCode::actionRejected);

  EXPECT_TRUE(host.result("dismiss", SemanticActionKind::newThreadSheetDismiss).ok);
  shownOn(host, "home-last", "home");
  EXPECT_EQ(host.record().at("createdThreads").size(), 1u);
}

// An answer the host holds stays with its request on the composed screen
// while the dock changes hands: the lone request's answer waits on the
// host, its question's record takes the dock and is answered, and the
// request back in the dock shows its answer on its way and takes no
// second one; the host heard it once.
TEST(ViewsHostWalk, AnAnswerTheHostHoldsIsNeverSentAgainWhenItsRequestComesBack) {
  RunningHost host("conversation", {"--hold-answer", "perm-install"});
  ASSERT_TRUE(host.started());
  const auto respond = [&](const std::string& key, Params params) {
    return host.result(key, SemanticActionKind::respondPermission, std::move(params));
  };
  shownWith(host, "opened", "conversation", std::vector<std::string>{"needs-you.card.current", "permission.question.record"});
  const SemanticActionResult first = respond("run", {{"requestId", "perm-run-tests"}, {"actionId", "allow"}});
  EXPECT_TRUE(first.ok) << first.wireJSON();
  // The run resolved, the install request is alone in the dock with its buttons.
  shownWith(host, "install-docked", "conversation", "permission.action.allow");
  const SemanticActionResult held = respond("install", {{"requestId", "perm-install"}, {"actionId", "allow"}});
  ASSERT_TRUE(held.ok) << held.wireJSON();
  EXPECT_EQ(held.detail, std::optional<std::string>("perm-install: submitting"));

  const SemanticActionResult opened = host.result("open-question", SemanticActionKind::newThreadAction,
                                                  {{"control", "openQuestion"}, {"requestId", "question-setup"}});
  ASSERT_TRUE(opened.ok) << opened.wireJSON();
  shownWith(host, "question-docked", "conversation", "permission.question.option.0");
  const SemanticActionResult answered =
      respond("question", {{"requestId", "question-setup"}, {"answer.db", "SQLite"}, {"answer.cache", "Redis"}});
  EXPECT_TRUE(answered.ok) << answered.wireJSON();
  host.record([](const Json& r) { return !r.at("questionAnswers").empty(); });

  // Back in the dock: on its way still, and a second answer is refused.
  int round = 0;
  SemanticActionResult again;
  EXPECT_TRUE(eventually([&] {
    again = respond("install-again-" + std::to_string(++round), {{"requestId", "perm-install"}, {"actionId", "deny"}});
    return !again.failure || again.failure->code != SemanticFailureCode::targetNotFound;
  })) << "the install request never came back to the dock";
  ASSERT_TRUE(again.failure) << again.wireJSON();
  EXPECT_EQ(again.failure->code, SemanticFailureCode::actionRejected);
  EXPECT_NE(again.failure->message.find("submitting"), std::string::npos) << again.wireJSON();
  EXPECT_EQ(host.record().at("permissionAnswers"),
            Json::parse(R"([{"requestID":"perm-run-tests","actionID":"allow"},
                            {"requestID":"perm-install","actionID":"allow"}])"));
}

// The frames of the named elements the screen shows, by name, once
// `surface` shows every one of `elements` and its frames stand still
// between two looks (what moves in has come to rest).
std::map<std::string, std::vector<varn::observability::UIObservationFrame>> framesWith(
    RunningHost& host, const std::string& key, const std::string& surface, const std::vector<std::string>& elements) {
  std::map<std::string, std::vector<varn::observability::UIObservationFrame>> frames;
  std::map<std::string, std::vector<varn::observability::UIObservationFrame>> before;
  int round = 0;
  EXPECT_TRUE(eventually([&] {
    const UIObservationSnapshot snapshot = UIObservationSnapshot::fromWireJSON(host.document(
        key + "-" + std::to_string(++round), SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
    before = std::move(frames);
    frames.clear();
    if (snapshot.surfaces.size() != 1 || snapshot.surfaces[0].id != surface || !snapshot.surfaces[0].subviews) return false;
    for (const auto& subview : *snapshot.surfaces[0].subviews) frames[subview.role].push_back(subview.frame);
    return frames == before &&
           std::all_of(elements.begin(), elements.end(), [&](const std::string& e) { return frames.contains(e); });
  })) << key << " never showed " << elements.front() << " and the rest at rest";
  return frames;
}

// One window size and appearance of the composed screens.
struct WalkLook {
  int width = 0;
  int height = 0;
  bool dark = false;
  std::string name() const {
    return std::to_string(width) + "x" + std::to_string(height) + (dark ? "_dark" : "_light");
  }
};
std::vector<WalkLook> walkLooks() {
  std::vector<WalkLook> looks;
  for (const bool dark : {false, true}) {
    for (const auto& [width, height] : {std::pair{560, 820}, {560, 520}, {560, 300}, {1280, 900}}) {
      looks.push_back({width, height, dark});
    }
  }
  return looks;
}

class ViewsHostDockWalk : public ::testing::TestWithParam<WalkLook> {};

// A driver's walk over the dock at a tall, a medium, a short and a wide
// window, light and dark: the needs-you queue's front request, the
// permission docked after it and the question opened from its record, each
// answered through the channel once its card shows in the card's body with
// what it asks and the controls that answer it whole there at rest, the
// body scrolling not at all (in the shortest window the composer steps out
// of the way for it); the host hears each answer once, and ends with no QML
// warning (the host's status says so).
TEST_P(ViewsHostDockWalk, AnswersTheDockedRequestsAtEverySize) {
  const WalkLook look = GetParam();
  QStringList flags{"--size", QStringLiteral("%1x%2").arg(look.width).arg(look.height)};
  if (look.dark) flags << "--dark";
  RunningHost host("conversation", flags);
  ASSERT_TRUE(host.started());
  const auto answerable = [&](const std::string& key, const std::string& card, const std::vector<std::string>& controls) {
    const auto frames = framesWith(host, key, "conversation", {card, "attention.card.body"});
    ASSERT_TRUE(frames.contains("attention.card.body")) << key;
    const auto& body = frames.at("attention.card.body").front();
    EXPECT_FALSE(frames.contains("attention.card.body.scroll-bar")) << key << ": the body scrolls at rest";
    for (const std::string& name : controls) {
      SCOPED_TRACE(key + ": " + name);
      ASSERT_TRUE(frames.contains(name)) << "not in the body";
      const auto& control = frames.at(name).front();
      EXPECT_TRUE(control.x >= body.x - 0.5 && control.maxX() <= body.maxX() + 0.5 && control.y >= body.y - 0.5 &&
                  control.maxY() <= body.maxY() + 0.5)
          << "cut by the body";
    }
  };
  const auto respond = [&](const std::string& key, Params params) {
    const SemanticActionResult result = host.result(key, SemanticActionKind::respondPermission, std::move(params));
    EXPECT_TRUE(result.ok) << key << ": " << result.wireJSON();
  };
  answerable("queue", "needs-you.card.current", {"needs-you.card.current"});
  respond("run", {{"requestId", "perm-run-tests"}, {"actionId", "allow"}});
  answerable("install", "permission.card",
             {"permission.title", "permission.command-preview", "permission.action.allow", "permission.action.always",
              "permission.action.deny"});
  respond("install", {{"requestId", "perm-install"}, {"actionId", "deny"}});
  // The question's record opens it in the dock; once the install request
  // has left, the dock takes the question itself and no record stands.
  const SemanticActionResult opened = host.result("open-question", SemanticActionKind::newThreadAction,
                                                  {{"control", "openQuestion"}, {"requestId", "question-setup"}});
  EXPECT_TRUE(opened.ok || opened.failure->code == SemanticFailureCode::targetNotFound) << opened.wireJSON();
  answerable("question", "permission.question.card",
             {"permission.question.prompt", "permission.question.option.0", "permission.question.skip"});
  respond("question", {{"requestId", "question-setup"}, {"answer.db", "SQLite"}, {"answer.cache", "Redis"}});
  const Json record = host.record([](const Json& r) {
    return r.at("permissionAnswers").size() == 2 && !r.at("questionAnswers").empty();
  });
  EXPECT_EQ(record.at("permissionAnswers"), Json::parse(R"([{"requestID":"perm-run-tests","actionID":"allow"},
                                                             {"requestID":"perm-install","actionID":"deny"}])"));
  EXPECT_EQ(record.at("questionAnswers").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Looks, ViewsHostDockWalk, testing::ValuesIn(walkLooks()),
                         [](const testing::TestParamInfo<WalkLook>& info) { return info.param.name(); });

// The named elements that lie inside the frame of a message's row, read
// from the UI observation; none while the row is not on screen.
std::set<std::string> insideRow(RunningHost& host, const std::string& key, const std::string& messageID) {
  const UIObservationSnapshot snapshot =
      UIObservationSnapshot::fromWireJSON(host.document(key, SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
  std::set<std::string> inside;
  if (snapshot.surfaces.size() != 1 || !snapshot.surfaces[0].subviews) return inside;
  const auto& subviews = *snapshot.surfaces[0].subviews;
  const std::string name = "message-" + messageID;
  const auto row = std::find_if(subviews.begin(), subviews.end(), [&](const auto& s) { return s.role == name; });
  if (row == subviews.end()) return inside;
  for (const auto& subview : subviews) {
    if (subview.role != name && subview.frame.x >= row->frame.x - 0.5 && subview.frame.y >= row->frame.y - 0.5 &&
        subview.frame.maxX() <= row->frame.maxX() + 0.5 && subview.frame.maxY() <= row->frame.maxY() + 0.5) {
      inside.insert(subview.role);
    }
  }
  return inside;
}

// A passage of the agent's reply, selected and annotated as a reader would
// through the channel, lands as the composer's annotation chip; what offers
// no annotation (a missing param, a message or passage not on screen, the
// user's own message) is refused with a failure a driver can tell apart.
// The annotated draft then goes out through the composer's send: the host
// gets the request behind its annotation block, once, the composer's chip
// goes with the sent draft, and the message's row at the end of the list
// shows its bubble and its annotation chip.
TEST(ViewsHostWalk, APassageOfAReplyAnnotatedLandsAsTheDraftsChip) {
  RunningHost host("conversation");
  ASSERT_TRUE(host.started());
  const std::set<std::string> before = shownWith(host, "before", "conversation", "message-agent-permissions-m2");
  EXPECT_TRUE(before.contains("conversation.title"));
  EXPECT_FALSE(before.contains("composer.annotation.open"));

  struct Refusal {
    const char* key;
    Params params;
    SemanticFailureCode code;
  } refusals[] = {
      {"no-control", {{"messageId", "agent-permissions-m2"}, {"text", "two commands"}}, SemanticFailureCode::actionRejected},
      {"no-text", {{"control", "annotate"}, {"messageId", "agent-permissions-m2"}}, SemanticFailureCode::actionRejected},
      {"no-message", {{"control", "annotate"}, {"messageId", "agent-nowhere"}, {"text", "two"}},
       SemanticFailureCode::targetNotFound},
      {"no-passage", {{"control", "annotate"}, {"messageId", "agent-permissions-m2"}, {"text", "zebra"}},
       SemanticFailureCode::targetNotFound},
      {"user-message", {{"control", "annotate"}, {"messageId", "agent-permissions-m1"}, {"text", "Run the tests"}},
       SemanticFailureCode::targetNotFound},
  };
  for (const Refusal& refusal : refusals) {
    const SemanticActionResult result = host.result(refusal.key, SemanticActionKind::newThreadAction, refusal.params);
    ASSERT_TRUE(result.failure) << refusal.key;
    EXPECT_EQ(result.failure->code, refusal.code) << refusal.key << ": " << result.failure->message;
  }
  EXPECT_FALSE(shownOn(host, "refused", "conversation").contains("composer.annotation.open"));

  const SemanticActionResult annotated = host.result(
      "annotate", SemanticActionKind::newThreadAction,
      {{"control", "annotate"}, {"messageId", "agent-permissions-m2"}, {"text", "two commands"}});
  EXPECT_TRUE(annotated.ok) << annotated.wireJSON();
  const std::set<std::string> after = shownWith(host, "after", "conversation", "composer.annotation.open");
  EXPECT_TRUE(after.contains("composer.annotation.remove"));
  EXPECT_TRUE(after.contains("message-agent-permissions-m2"));
  EXPECT_FALSE(after.contains("message-agent-permissions-1-1"));

  const SemanticActionResult sent =
      host.result("send", SemanticActionKind::sendMessage, {{"text", "Keep both, please."}});
  EXPECT_TRUE(sent.ok) << sent.wireJSON();
  const Json record = host.record([](const Json& r) { return !r.at("sentMessages").empty(); });
  ASSERT_EQ(record.at("sentMessages").size(), 1u);
  const Json& message = record.at("sentMessages")[0];
  EXPECT_EQ(message.at("conversation"), "permissions");
  EXPECT_FALSE(message.at("identity").get<std::string>().empty());  // the draft's revision
  const std::string text = message.at("text").get<std::string>();
  EXPECT_EQ(text, varn::domain::DodivAnnotationPrompt::encode(
                      "Keep both, please.", {{varn::support::Uuid::random(), "agent-permissions-m2", "two commands", ""}}));
  const auto decoded = varn::domain::DodivAnnotationPrompt::decode(text, "sent");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->text, "Keep both, please.");
  ASSERT_EQ(decoded->annotations.size(), 1u);
  EXPECT_EQ(decoded->annotations[0].selectedText, "two commands");

  std::set<std::string> row;
  int round = 0;
  EXPECT_TRUE(eventually([&] {
    row = insideRow(host, "sent-row-" + std::to_string(++round), "agent-permissions-1-1");
    return row.contains("message.annotation.open") && row.contains("message.user-bubble");
  })) << "the sent message's row never showed its bubble and chip";
  EXPECT_FALSE(row.contains("message.unknown-images"));
  round = 0;
  EXPECT_TRUE(eventually([&] {  // the chip goes with the sent draft
    return !shownOn(host, "cleared-" + std::to_string(++round), "conversation").contains("composer.annotation.open");
  }));
  EXPECT_EQ(host.record().at("sentMessages").size(), 1u);
}

// A conversation opened from home through the channel follows a reply that
// streams in under the message sent to it: the motion trace samples the
// reply growing by lines while the list follows (never browsing), and once
// the reply has ended and stands still, it stands at the bottom of the
// window with the tail's room under it.
TEST(ViewsHostWalk, TimelineFollowsAStreamedReplyAndTracesItsTail) {
  RunningHost host("home");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.result("open", SemanticActionKind::navigate, {{"screen", "timeline"}}).ok);
  const std::set<std::string> opened = shownWith(host, "opened", "timeline", "message-timeline-m200");
  EXPECT_TRUE(opened.contains("conversation.timeline"));
  EXPECT_FALSE(opened.contains("message-timeline-m1"));

  const SemanticActionResult blank = host.result("blank", SemanticActionKind::sendMessage, {{"text", ""}});
  ASSERT_TRUE(blank.failure);
  EXPECT_EQ(blank.failure->code, SemanticFailureCode::actionRejected);
  ASSERT_TRUE(host.result("send", SemanticActionKind::sendMessage, {{"text", "Where does the tail go?"}}).ok);

  UIMotionTrace trace;
  int round = 0;
  std::vector<varn::observability::UIMotionTraceEvent> samples;
  ASSERT_TRUE(eventually([&] {
    trace = UIMotionTrace::fromWireJSON(
        host.document("trace-" + std::to_string(++round), SemanticActionKind::dumpUIMotionTrace, {}, "ui-motion-"));
    samples.clear();
    for (const auto& event : trace.events) {
      if (event.kind == "timelineFollow" && event.role == "message-timeline-reply-1") samples.push_back(event);
    }
    return !samples.empty() && samples.back().settled == true;
  }));
  EXPECT_EQ(trace.route.page, SemanticRoutePage::thread);

  std::int64_t t = 0;
  double firstHeight = -1;
  for (const auto& sample : samples) {
    EXPECT_GE(sample.t, t);
    t = sample.t;
    EXPECT_EQ(sample.state, "following") << "t " << sample.t;
    EXPECT_EQ(sample.sampleSource, "frame");
    if (sample.frame && firstHeight < 0) firstHeight = sample.frame->height;
  }
  ASSERT_GE(samples.size(), 3u);
  const auto& still = samples.back();
  ASSERT_TRUE(still.frame);
  ASSERT_TRUE(still.properties && still.properties->contains("viewportHeight"));
  const double viewport = still.properties->at("viewportHeight");
  const double bottom = still.frame->y + still.frame->height;
  EXPECT_LE(bottom, viewport - 10);
  EXPECT_GT(bottom, viewport - 80);
  EXPECT_GT(still.frame->height, firstHeight + 150);  // eight paragraphs, not the first one or two
  // Only the last sample is settled: the ones before were still moving.
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) EXPECT_EQ(samples[i].settled, false) << i;

  const std::set<std::string> after = shownOn(host, "after", "timeline");
  EXPECT_TRUE(after.contains("message-timeline-sent-1"));
  EXPECT_TRUE(after.contains("message-timeline-reply-1"));
}

using Frames = std::map<std::string, varn::observability::UIObservationFrame>;

// The named elements on screen with their frames (the first of each name),
// taken once two observations in a row agree: the window stands still.
Frames standingFrames(RunningHost& host, const std::string& key) {
  Frames last;
  Frames now;
  int round = 0;
  EXPECT_TRUE(eventually([&] {
    const UIObservationSnapshot snapshot = UIObservationSnapshot::fromWireJSON(
        host.document(key + "-" + std::to_string(++round), SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
    now.clear();
    if (snapshot.surfaces.size() == 1 && snapshot.surfaces[0].subviews) {
      for (const auto& subview : *snapshot.surfaces[0].subviews) now.emplace(subview.role, subview.frame);
    }
    const bool still = !now.empty() && now == last;
    last = now;
    return still;
  })) << key << " never stood still";
  return now;
}

// The standing screen once it holds `done`; a screen that never does is a
// failure that names what it showed last.
Frames standingOnceItHolds(RunningHost& host, const std::string& key, const std::function<bool(const Frames&)>& done) {
  Frames frames;
  int round = 0;
  if (!eventually([&] {
        frames = standingFrames(host, key + "-" + std::to_string(++round));
        return done(frames);
      })) {
    std::string shown;
    for (const auto& [name, frame] : frames) {
      shown += " " + name;
      if (name.starts_with("message-agent") || name.starts_with("conversation.") || name.starts_with("message-local")) {
        shown += "@" + std::to_string(static_cast<int>(frame.y)) + "+" + std::to_string(static_cast<int>(frame.height));
      }
    }
    const SemanticState state = host.state(key + "-state");
    for (const auto& entry : state.conversations) {
      shown += "; " + entry.idPrefix + " holds " + std::to_string(entry.messageCount) + " messages";
    }
    ADD_FAILURE() << key << " never held; the screen showed" << shown;
  }
  return frames;
}

// The topmost message row in the list's viewport: its name and frame.
std::pair<std::string, varn::observability::UIObservationFrame> topRow(const Frames& frames) {
  const auto& list = frames.at("conversation.timeline");
  std::pair<std::string, varn::observability::UIObservationFrame> top{"", {}};
  for (const auto& [name, frame] : frames) {
    if (!name.starts_with("message-") || frame.maxY() <= list.y || frame.y >= list.maxY()) continue;
    if (top.first.empty() || frame.y < top.second.y) top = {name, frame};
  }
  return top;
}

// The agent's requests stand in the dock: the question's record, the
// permission's progress or the question itself.
bool asksInTheDock(const Frames& shown) {
  return shown.contains("permission.question.record") || shown.contains("permission.question.progress") ||
         shown.contains("permission.question.option.0");
}

// The agent's two requests (the run permission and the runner question)
// answered from the dock as a user would: the one it shows, then the other
// once it takes the dock. `docked` is the screen as it stands with both open.
void answerBothFromTheDock(RunningHost& host, const Frames& docked) {
  const auto answer = [&](const std::string& key, Params params) {
    const SemanticActionResult result = host.result(key, SemanticActionKind::respondPermission, std::move(params));
    EXPECT_TRUE(result.ok) << key << ": " << result.wireJSON();
  };
  const auto answerQuestion = [&] { answer("answer", {{"requestId", "agent-prose-choice"}, {"answer.runner", "CI"}}); };
  const auto answerPermission = [&] { answer("allow", {{"requestId", "agent-prose-run-tests"}, {"actionId", "allow"}}); };
  if (docked.contains("permission.question.record")) {
    answerPermission();
    shownWith(host, "question-docked", "conversation", "permission.question.option.0");
    answerQuestion();
  } else {
    answerQuestion();
    shownWith(host, "permission-docked", "conversation", "permission.action.allow");
    answerPermission();
  }
}

// The conversation screen over the host's thread store, driven only through
// the channel as a user would: the agent's reply streams in through the
// store while the composer takes three more lines (the last line stays
// above the composer); the reader scrolls up and a send lands the list on
// the latest output again; the agent's reads draw one group card and its
// permission and question are answered from the dock while the reader
// browses, the rows that came below counted on the jump button and the
// reader's text kept where it stood as the turn ends; a host out
// of reach leaves the local message under its sync issue, whose retry
// replaces the history and retracts the local message; the conversation
// left and opened again comes back where the reader was, what was read
// recorded in the store; and dictation ends when the screen goes.
TEST(ViewsHostWalk, AConversationOverTheStoreFromStreamedReplyToRestoredReading) {
  RunningHost host("home");
  ASSERT_TRUE(host.started());
  const auto ok = [&](const std::string& key, SemanticActionKind action, Params params = {}) {
    const SemanticActionResult result = host.result(key, action, std::move(params));
    EXPECT_TRUE(result.ok) << key << ": " << result.wireJSON();
  };
  const auto unread = [&](const std::string& key) {
    const SemanticState state = host.state(key);
    const auto* entry = conversation(state, "agent-prose");
    return entry ? entry->unreadCount : -1;
  };
  ok("open", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}});
  shownWith(host, "opened", "conversation", "message-agent-prose-m5");
  Frames frames;

  {
    SCOPED_TRACE("a reply streams in through the store; the composer grows meanwhile");
    ok("send-1", SemanticActionKind::sendMessage, {{"text", "Tidy the headings, please."}});
    ok("type", SemanticActionKind::newThreadAction, {{"control", "type"}, {"text", "One\nTwo\nThree\nFour"}});
    frames = standingOnceItHolds(host, "reply", [](const Frames& shown) {
      return shown.contains("message-agent-prose-1-2") && !shown.contains("timeline.awaiting-reply");
    });
    ASSERT_TRUE(frames.contains("message-agent-prose-1-2"));
    EXPECT_FALSE(frames.contains("message-local-agent-prose-1")) << "the host's copy took the local message's place";
    EXPECT_LE(frames.at("message-agent-prose-1-2").maxY(), frames.at("conversation.dock").y + 0.5)
        << "the reply's last line stands above the composer";
    EXPECT_GT(frames.at("message-agent-prose-1-2").maxY(), frames.at("conversation.dock").y - 120);
    EXPECT_GT(frames.at("conversation.dock").height, 100) << "the composer took its lines";
  }

  {
    SCOPED_TRACE("up, then a send: the owner's jump lands the list on the latest output");
    ok("up-1", SemanticActionKind::scrollThread, {{"to", "up"}});
    shownWith(host, "browsing-1", "conversation", "timeline.jump-to-bottom");
    ok("send-2", SemanticActionKind::sendMessage, {{"text", "Read the runners too."}});
    frames = standingOnceItHolds(host, "asked", [](const Frames& shown) {
      return shown.contains("message-agent-prose-1-3") && shown.contains("file-edits.toggle") && asksInTheDock(shown);
    });
    EXPECT_FALSE(frames.contains("timeline.jump-to-bottom")) << "the jump landed";
  }

  {
    SCOPED_TRACE("the reader browses; the answers from the dock bring rows below");
    // Two drags, so that the rows to come land past the list's whole height:
    // what lies under the dock is in the list and counts as seen, and the
    // agent's progress note stands as a row of its own until the turn ends
    // and folds it away, long enough in a loaded run to be read.
    ok("up-2", SemanticActionKind::scrollThread, {{"to", "up"}});
    ok("up-2-further", SemanticActionKind::scrollThread, {{"to", "up"}});
    shownWith(host, "browsing-2", "conversation", "timeline.jump-to-bottom");
    const auto reading = topRow(standingFrames(host, "reading"));
    answerBothFromTheDock(host, frames);
    const Json answers = host.record([](const Json& r) {
      return r.at("permissionAnswers").size() == 1 && r.at("questionAnswers").size() == 1;
    });
    EXPECT_EQ(answers.at("permissionAnswers"),
              Json::parse(R"([{"requestID":"agent-prose-run-tests","actionID":"allow"}])"));
    EXPECT_EQ(answers.at("questionAnswers"),
              Json::parse(R"([{"requestID":"agent-prose-choice","selections":{"runner":["CI"]}}])"));
    shownWith(host, "counted", "conversation", "timeline.jump-to-bottom.count");
    // The turn ended meanwhile and its steps folded into their group: the
    // reader's text stays where it was.
    const auto stillReading = topRow(standingFrames(host, "still-reading"));
    EXPECT_EQ(stillReading.first, reading.first) << "the answers moved the reader";
    EXPECT_NEAR(stillReading.second.y, reading.second.y, 1);
    int round = 0;
    if (!eventually([&] { return unread("unread-" + std::to_string(++round)) > 0; })) {
      std::string shown;
      for (const auto& [name, frame] : standingFrames(host, "unread-shown")) {
        if (!name.starts_with("message-") && !name.starts_with("conversation.")) continue;
        shown += " " + name + "@" + std::to_string(static_cast<int>(frame.y)) + "+" +
                 std::to_string(static_cast<int>(frame.height));
      }
      ADD_FAILURE() << "the rows below the browsing reader are not read; the screen showed" << shown;
    }
  }

  {
    SCOPED_TRACE("the host out of reach: the local message stays under its issue's retry");
    ok("send-3", SemanticActionKind::sendMessage, {{"text", "And the release notes?"}});
    frames = standingOnceItHolds(host, "offline", [](const Frames& shown) {
      return shown.contains("message-local-agent-prose-3") && shown.contains("conversation.sync-retry");
    });
    if (frames.contains("message-local-agent-prose-3") && frames.contains("conversation.sync-issue")) {
      EXPECT_LE(frames.at("conversation.sync-issue").maxY(), frames.at("message-local-agent-prose-3").y + 0.5)
          << "the issue stands above the message it names";
    }
    int round = 0;
    EXPECT_TRUE(eventually([&] { return unread("read-" + std::to_string(++round)) == 0; }))
        << "the list landed on the latest output, which is read";
  }

  {
    SCOPED_TRACE("the retry replaces the history and retracts the local message");
    ok("retry", SemanticActionKind::retryHost);
    frames = standingOnceItHolds(host, "replaced", [](const Frames& shown) {
      return shown.contains("message-agent-prose-2-10") && !shown.contains("conversation.sync-retry");
    });
    EXPECT_FALSE(frames.contains("message-local-agent-prose-3")) << "retracted";
    EXPECT_FALSE(frames.contains("message-agent-prose-1-8")) << "the retired epoch's rows went";
    const SemanticState replaced = host.state("replaced");
    const auto* shown = conversation(replaced, "agent-prose");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->messageCount, 5 + 10);
  }

  {
    SCOPED_TRACE("left where the reader stopped, and opened again: the same message at the same place");
    ok("up-3", SemanticActionKind::scrollThread, {{"to", "up"}});
    const auto left = topRow(standingFrames(host, "left"));
    ASSERT_FALSE(left.first.empty());
    ok("dictate", SemanticActionKind::newThreadAction, {{"control", "dictate"}});
    host.record([](const Json& r) {
      const Json& requests = r.at("composerRequests");
      return std::find(requests.begin(), requests.end(), "dictationStart") != requests.end();
    });
    ok("home", SemanticActionKind::navigate, {{"screen", "home"}});
    const Json cancelled = host.record([](const Json& r) {
      const Json& requests = r.at("composerRequests");
      return std::find(requests.begin(), requests.end(), "dictationCancel") != requests.end();
    });
    EXPECT_EQ(cancelled.at("composerRequests").back(), "dictationCancel") << "dictation ended with its screen";
    shownOn(host, "at-home", "home");
    ok("reopen", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}});
    shownWith(host, "reopened", "conversation", left.first);
    const auto back = topRow(standingFrames(host, "back"));
    EXPECT_EQ(back.first, left.first);
    EXPECT_NEAR(back.second.y, left.second.y, 2) << "the reading position came back";
    EXPECT_EQ(unread("after"), 0) << "what was read stays read";
  }
}

// A reader who comes back to a conversation left mid-history (the reading
// position restored) and scrolls to its bottom by hand follows it again: the
// jump button goes, and what the agent writes next comes into view without
// a jump. Before that, the jump button tapped through the channel lands a
// browsing reader on the latest output.
TEST(ViewsHostWalk, AReaderBackAtTheBottomAfterARestoredPositionFollowsNewOutput) {
  RunningHost host("home", {"--reduce-motion"});
  ASSERT_TRUE(host.started());
  const auto ok = [&](const std::string& key, SemanticActionKind action, Params params = {}) {
    const SemanticActionResult result = host.result(key, action, std::move(params));
    EXPECT_TRUE(result.ok) << key << ": " << result.wireJSON();
  };
  const auto jumpShown = [](const Frames& shown) { return shown.contains("timeline.jump-to-bottom"); };
  ok("open", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}});
  shownWith(host, "opened", "conversation", "message-agent-prose-m5");
  ok("send-1", SemanticActionKind::sendMessage, {{"text", "Tidy the headings, please."}});
  standingOnceItHolds(host, "reply", [](const Frames& shown) {
    return shown.contains("message-agent-prose-1-2") && !shown.contains("timeline.awaiting-reply");
  });

  {
    SCOPED_TRACE("the jump button tapped lands the browsing reader on the latest output");
    const SemanticActionResult none = host.result("no-jump", SemanticActionKind::scrollThread, {{"to", "latest"}});
    ASSERT_TRUE(none.failure) << none.wireJSON();
    EXPECT_EQ(none.failure->code, SemanticFailureCode::targetNotFound) << "following: no jump button";
    ok("up-1", SemanticActionKind::scrollThread, {{"to", "up"}});
    shownWith(host, "browsing", "conversation", "timeline.jump-to-bottom");
    ok("jump", SemanticActionKind::scrollThread, {{"to", "latest"}});
    const Frames landed = standingOnceItHolds(host, "landed", [&](const Frames& shown) { return !jumpShown(shown); });
    EXPECT_TRUE(landed.contains("message-agent-prose-1-2"));
  }

  ok("send-2", SemanticActionKind::sendMessage, {{"text", "Read the runners too."}});
  standingOnceItHolds(host, "asked", asksInTheDock);

  {
    SCOPED_TRACE("left mid-history and opened again: the reader's place, then the bottom by hand");
    ok("up-2", SemanticActionKind::scrollThread, {{"to", "up"}});
    ok("up-2-further", SemanticActionKind::scrollThread, {{"to", "up"}});
    const auto left = topRow(standingOnceItHolds(host, "left", jumpShown));
    ok("home", SemanticActionKind::navigate, {{"screen", "home"}});
    shownOn(host, "at-home", "home");
    ok("reopen", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}});
    const Frames restored = standingOnceItHolds(host, "restored", [&](const Frames& shown) {
      return shown.contains(left.first) && jumpShown(shown);
    });
    EXPECT_EQ(topRow(restored).first, left.first) << "the reading position came back";
    // Rows near the end take their real heights as they are made, so the
    // reader drags again until the list stands at its end without one.
    bool atBottom = false;
    for (int drag = 0; drag < 5 && !atBottom; ++drag) {
      standingFrames(host, "dragging-" + std::to_string(drag));
      const SemanticActionResult result =
          host.result("bottom-" + std::to_string(drag), SemanticActionKind::scrollThread, {{"to", "bottom"}});
      EXPECT_TRUE(result.ok) << result.wireJSON();
      atBottom = result.detail && result.detail->ends_with(" after 0 drags");
    }
    EXPECT_TRUE(atBottom) << "the list never stood at its end";
    standingOnceItHolds(host, "at-bottom", [&](const Frames& shown) { return !jumpShown(shown); });
  }

  {
    SCOPED_TRACE("the answers bring the agent's output, which the list follows");
    const std::int64_t before = conversation(host.state("before-output"), "agent-prose")->messageCount;
    answerBothFromTheDock(host, standingFrames(host, "docked"));
    host.record([](const Json& r) {
      return r.at("permissionAnswers").size() == 1 && r.at("questionAnswers").size() == 1;
    });
    int round = 0;
    ASSERT_TRUE(eventually([&] {
      const SemanticState state = host.state("output-" + std::to_string(++round));
      return conversation(state, "agent-prose")->messageCount > before;
    })) << "the agent wrote nothing more";
    const Frames followed = standingOnceItHolds(host, "followed", [](const Frames& shown) {
      return !shown.contains("timeline.awaiting-reply");
    });
    EXPECT_FALSE(jumpShown(followed)) << "the new output came without a jump";
    double lowest = 0;
    for (const auto& [name, frame] : followed) {
      if (name.starts_with("message-")) lowest = std::max(lowest, frame.maxY());
    }
    ASSERT_TRUE(followed.contains("conversation.dock"));
    EXPECT_LE(lowest, followed.at("conversation.dock").y + 0.5) << "the last row stands above the composer";
    EXPECT_GT(lowest, followed.at("conversation.dock").y - 120) << "the list stands at its latest output";
  }
}

// What the reader sees of each row in the list: the edges that stand inside
// it, and the height of a row that stands wholly inside it. With a
// `margin`, the edges that stand that far beyond the list's top and bottom
// count too: a row whose edge lies there is laid out for real (the list
// makes the parts of its rows that near what it shows), so a row that
// covers the list and stands at its estimate shows there.
struct SeenRow {
  std::optional<double> top;
  std::optional<double> bottom;
  std::optional<double> height;
};
std::map<std::string, SeenRow> seenRows(const Frames& frames, double margin = 0) {
  std::map<std::string, SeenRow> seen;
  const auto list = frames.find("conversation.timeline");
  if (list == frames.end()) return seen;
  for (const auto& [name, frame] : frames) {
    if (!name.starts_with("message-") || frame.maxY() <= list->second.y || frame.y >= list->second.maxY()) continue;
    SeenRow& row = seen[name];
    if (frame.y >= list->second.y - margin) row.top = frame.y;
    if (frame.maxY() <= list->second.maxY() + margin) row.bottom = frame.maxY();
    if (row.top && row.bottom) row.height = frame.height;
  }
  return seen;
}

// Every row the reader saw stands again where it stood, within a point, and
// a row that was wholly in view is as tall as it was (`margin` as for
// `seenRows`).
void expectSeenAgain(const std::map<std::string, SeenRow>& left, const Frames& back, const std::string& trip,
                     double margin = 0) {
  const std::map<std::string, SeenRow> again = seenRows(back, margin);
  ASSERT_FALSE(left.empty()) << trip << ": no row was in view";
  std::size_t common = 0;
  for (const auto& [name, row] : left) {
    const auto found = again.find(name);
    if (found != again.end()) ++common;
    if (found == again.end()) {
      std::string shown;
      for (const auto& [other, seen] : again) shown += " " + other;
      ADD_FAILURE() << trip << ": " << name << " is not in view again; in view:" << shown;
      continue;
    }
    const auto near = [&](const char* edge, const std::optional<double>& was, const std::optional<double>& now) {
      if (!was) return;
      if (!now) {
        ADD_FAILURE() << trip << ": " << name << "'s " << edge << " left the list";
      } else {
        EXPECT_NEAR(*now, *was, 1) << trip << ": " << name << "'s " << edge;
      }
    };
    near("top", row.top, found->second.top);
    near("bottom", row.bottom, found->second.bottom);
    near("height", row.height, found->second.height);
  }
  EXPECT_GT(common, 0u) << trip << ": none of the rows is in view again";
}

// A reader who leaves a conversation mid-history and comes back from home
// finds every row they saw where it stood, within a point, whatever the rows
// beyond the viewport measure when the list is made again: after one drag
// up from the tail, after two and three, after answering the agent's
// requests from the dock, and in a host started again on its store, which
// also keeps what was read. Light and dark, in every size: in the shorter
// windows the last row covers the list, its top far above it and its end
// in view.
class ViewsHostReturn : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

// A host's flags: the window's size and look, over the thread store kept
// in `store`.
QStringList hostOnStore(const fs::path& store, const char* size, bool dark) {
  QStringList flags{"--size", size, "--store", QString::fromStdString(store.string())};
  if (dark) flags << "--dark";
  return flags;
}

// The action done, once the list has opened: a drag while it is still
// opening is refused as stale, and the reader drags again, a few times a
// second at most.
void doneOnceOpen(RunningHost& host, const std::string& key, SemanticActionKind action, const Params& params = {}) {
  SemanticActionResult result = host.result(key, action, params);
  for (int again = 1; again <= 120 && result.failure && result.failure->code == SemanticFailureCode::staleState;
       ++again) {
    std::this_thread::sleep_for(250ms);
    result = host.result(key + "-again-" + std::to_string(again), action, params);
  }
  EXPECT_TRUE(result.ok) << key << ": " << result.wireJSON();
}

TEST_P(ViewsHostReturn, BackFromHomeTheReaderFindsTheRowsWhereTheyStood) {
  const auto [size, dark] = GetParam();
  const varn::support::testing::TemporaryDirectory store("views-host-return");
  const QStringList flags = hostOnStore(store.path(), size, dark);
  std::map<std::string, SeenRow> left;
  std::int64_t unread = 0;
  {
    RunningHost host("home", flags);
    ASSERT_TRUE(host.started());
    const auto ok = [&](const std::string& key, SemanticActionKind action, Params params = {}) {
      doneOnceOpen(host, key, action, params);
    };
    // The rows in view where the reader stops: in the shortest window the
    // strip of the list above the dock may show a turn's header alone, and
    // the reader drags on until a row stands in it.
    const auto seenWhereTheReaderStops = [&](const std::string& name) {
      std::map<std::string, SeenRow> seen = seenRows(standingFrames(host, name));
      for (int more = 1; seen.empty() && more <= 3; ++more) {
        ok(name + "-up-" + std::to_string(more), SemanticActionKind::scrollThread, {{"to", "up"}});
        seen = seenRows(standingFrames(host, name + "-" + std::to_string(more)));
      }
      return seen;
    };
    const auto trip = [&](const std::string& name) {
      left = seenWhereTheReaderStops(name + "-left");
      ok(name + "-home", SemanticActionKind::navigate, {{"screen", "home"}});
      shownOn(host, name + "-at-home", "home");
      ok(name + "-reopen", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}});
      shownOn(host, name + "-reopened", "conversation");
      expectSeenAgain(left, standingFrames(host, name + "-back"), name);
    };
    ok("open", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}});
    shownWith(host, "opened", "conversation", "message-agent-prose-m5");
    standingFrames(host, "at-tail");
    for (int drags = 1; drags <= 3; ++drags) {
      ok("up-" + std::to_string(drags), SemanticActionKind::scrollThread, {{"to", "up"}});
      trip("drags-" + std::to_string(drags));
    }
    ok("bottom", SemanticActionKind::scrollThread, {{"to", "bottom"}});
    ok("send-1", SemanticActionKind::sendMessage, {{"text", "Tidy the headings, please."}});
    standingOnceItHolds(host, "reply", [](const Frames& shown) {
      return shown.contains("message-agent-prose-1-2") && !shown.contains("timeline.awaiting-reply");
    });
    ok("send-2", SemanticActionKind::sendMessage, {{"text", "Read the runners too."}});
    answerBothFromTheDock(host, standingOnceItHolds(host, "asked", asksInTheDock));
    host.record([](const Json& r) { return r.at("permissionAnswers").size() == 1 && r.at("questionAnswers").size() == 1; });
    // The turn ends and folds its steps: the rows stand as they will.
    int round = 0;
    EXPECT_TRUE(eventually([&] {
      const SemanticState state = host.state("turn-" + std::to_string(++round));
      const auto* shown = conversation(state, "agent-prose");
      return shown && shown->control && shown->control->activeTurnCount == 0;
    })) << "the turn never ended";
    standingOnceItHolds(host, "answered", [](const Frames& shown) { return !shown.contains("timeline.awaiting-reply"); });
    ok("up-answered", SemanticActionKind::scrollThread, {{"to", "up"}});
    trip("answered");
    ok("up-before-restart", SemanticActionKind::scrollThread, {{"to", "up"}});
    left = seenWhereTheReaderStops("before-restart");
    const SemanticState before = host.state("unread-before");
    const auto* shown = conversation(before, "agent-prose");
    ASSERT_NE(shown, nullptr);
    unread = shown->unreadCount;
  }
  RunningHost again("home", flags);
  ASSERT_TRUE(again.started());
  const SemanticState after = again.state("unread-after");
  const auto* shown = conversation(after, "agent-prose");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->unreadCount, unread) << "what was read stays read";
  EXPECT_TRUE(again.result("reopen", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}}).ok);
  shownOn(again, "reopened", "conversation");
  expectSeenAgain(left, standingFrames(again, "after-restart"), "restart");
}

// Every window size a user meets, light and dark, for the return walks.
const auto kReturnLooks =
    ::testing::Values(std::tuple{"560x820", false}, std::tuple{"560x820", true}, std::tuple{"560x520", false},
                      std::tuple{"560x520", true}, std::tuple{"560x300", false}, std::tuple{"560x300", true},
                      std::tuple{"1280x900", false}, std::tuple{"1280x900", true});
std::string returnLookName(const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
  const std::string size = std::get<0>(info.param);
  return "At" + size.substr(0, size.find('x')) + "By" + size.substr(size.find('x') + 1) +
         (std::get<1>(info.param) ? "Dark" : "Light");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ViewsHostReturn, kReturnLooks, returnLookName);

// The rows' parts a list makes beyond what it shows, at the least: within
// this much of the list, rows stand at their real sizes.
constexpr double kLaidOutMargin = 200;

// A reader who drags up twice from the tail and quits finds the rows they
// saw where they stood in a host started again on the store, within a
// point, at every size, light and dark: their edges in the list and near
// it, so that a row that covers the list stands at its real height, not at
// an estimate with one edge kept. And the screen stands as it will: looked
// at again and again, it shows one layout.
class ViewsHostRestart : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(ViewsHostRestart, TwoDragsUpAQuitAndTheRowsStandWhereTheyStood) {
  const auto [size, dark] = GetParam();
  const varn::support::testing::TemporaryDirectory store("views-host-restart");
  const QStringList flags = hostOnStore(store.path(), size, dark);
  std::map<std::string, SeenRow> left;
  {
    RunningHost host("home", flags);
    ASSERT_TRUE(host.started());
    EXPECT_TRUE(host.result("open", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}}).ok);
    shownWith(host, "opened", "conversation", "message-agent-prose-m5");
    standingFrames(host, "at-tail");
    doneOnceOpen(host, "up-1", SemanticActionKind::scrollThread, {{"to", "up"}});
    doneOnceOpen(host, "up-2", SemanticActionKind::scrollThread, {{"to", "up"}});
    left = seenRows(standingFrames(host, "left"), kLaidOutMargin);
  }
  RunningHost again("home", flags);
  ASSERT_TRUE(again.started());
  EXPECT_TRUE(again.result("reopen", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}}).ok);
  shownOn(again, "reopened", "conversation");
  const Frames back = standingFrames(again, "after-restart");
  expectSeenAgain(left, back, "restart", kLaidOutMargin);
  const std::map<std::string, SeenRow> first = seenRows(back, kLaidOutMargin);
  for (int look = 1; look <= 6; ++look) {
    const std::string name = "look-" + std::to_string(look);
    const Frames later = standingFrames(again, name);
    EXPECT_EQ(seenRows(later, kLaidOutMargin).size(), first.size()) << name;
    expectSeenAgain(first, later, name, kLaidOutMargin);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ViewsHostRestart, kReturnLooks, returnLookName);

// A draft typed and left for the home screen is there again when the
// conversation opens again, as the thread store keeps it.
TEST(ViewsHostWalk, ADraftTypedAndLeftIsThereWhenTheConversationOpensAgain) {
  RunningHost host("home", {"--reduce-motion"});
  ASSERT_TRUE(host.started());
  const auto ok = [&](const std::string& key, SemanticActionKind action, Params params = {}) {
    const SemanticActionResult result = host.result(key, action, std::move(params));
    EXPECT_TRUE(result.ok) << key << ": " << result.wireJSON();
  };
  ok("open", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}});
  shownWith(host, "opened", "conversation", "message-agent-prose-m5");
  EXPECT_FALSE(host.state("empty").composer.draftPresent);
  ok("type", SemanticActionKind::newThreadAction, {{"control", "type"}, {"text", "Half a thought"}});
  EXPECT_TRUE(host.state("typed").composer.draftPresent);
  ok("home", SemanticActionKind::navigate, {{"screen", "home"}});
  shownOn(host, "at-home", "home");
  ok("reopen", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}});
  shownWith(host, "reopened", "conversation", "message-agent-prose-m5");
  int round = 0;
  EXPECT_TRUE(eventually([&] { return host.state("back-" + std::to_string(++round)).composer.draftPresent; }))
      << "the draft came back";
  EXPECT_TRUE(host.record().at("sentMessages").empty()) << "a kept draft is sent to nobody";
}

// The window's size given at the start holds for every screen opened after
// the first, through the channel's navigation and a thread's row alike.
TEST(ViewsHostWalk, TheSizeGivenHoldsForEveryScreenOpenedAfterTheFirst) {
  RunningHost host("home", {"--size", "560x300", "--reduce-motion"});
  ASSERT_TRUE(host.started());
  const auto window = [&](const std::string& key) {
    const UIObservationSnapshot snapshot = UIObservationSnapshot::fromWireJSON(
        host.document(key, SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
    return std::pair{snapshot.window.width, snapshot.window.height};
  };
  EXPECT_EQ(window("look-home"), (std::pair<double, double>{560, 300}));
  EXPECT_TRUE(host.result("open", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}}).ok);
  shownWith(host, "opened", "conversation", "message-agent-prose-m5");
  EXPECT_EQ(window("look-conversation"), (std::pair<double, double>{560, 300}));
  EXPECT_TRUE(host.result("code", SemanticActionKind::navigate, {{"screen", "code"}}).ok);
  shownOn(host, "on-code", "code");
  EXPECT_EQ(window("look-code"), (std::pair<double, double>{560, 300}));
}

// The state document's conversations: the shown one's turn counts while it
// runs (an agent at work), the others' not.
TEST(ViewsHostWalk, TheStateCountsTheTurnThatRuns) {
  RunningHost host("conversation", {"--agent-working", "--reduce-motion"});
  ASSERT_TRUE(host.started());
  int round = 0;
  SemanticState state;
  EXPECT_TRUE(eventually([&] {
    state = host.state("working-" + std::to_string(++round));
    const auto* shown = conversation(state, "agent-permis");
    return shown && shown->control && shown->control->activeTurnCount == 1;
  })) << "the running turn is counted";
  for (const auto& entry : state.conversations) {
    ASSERT_TRUE(entry.control);
    if (entry.idPrefix != "agent-permis") {
      EXPECT_EQ(entry.control->activeTurnCount, 0) << entry.idPrefix;
    }
  }
}

// A store folder of the driver's outlives the host: each time the host is
// started again on it, it shows the conversation as the run before left it
// (its sends, the agent's replies, its draft, the agent's requests still
// open with their questions), and what a later run adds stands beside what
// the earlier ones wrote, never in its place: a first run's send and reply,
// a second's send that the agent answers with its requests, a third that
// answers them and sees the turn end.
TEST(ViewsHostWalk, AHostStartedAgainOnItsStoreGoesOnFromWhereItStopped) {
  const varn::support::testing::TemporaryDirectory store("views-host-store");
  const QStringList flags{"--store", QString::fromStdString(store.path().string()), "--reduce-motion"};
  const auto open = [](RunningHost& host) {
    EXPECT_TRUE(host.result("open", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}}).ok);
    shownOn(host, "opened", "conversation");
  };
  // The conversation's message count once it holds `count` and `turns`
  // turns run.
  const auto reaches = [](RunningHost& host, const std::string& key, std::int64_t count, std::int64_t turns) {
    int round = 0;
    std::int64_t seen = -1;
    const bool reached = eventually([&] {
      const SemanticState state = host.state(key + "-" + std::to_string(++round));
      const auto* entry = conversation(state, "agent-prose");
      seen = entry ? entry->messageCount : -1;
      return seen == count && entry->control && entry->control->activeTurnCount == turns;
    });
    return reached ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << key << ": " << seen << " messages";
  };
  std::int64_t fixture = 0;
  {
    RunningHost first("home", flags);
    ASSERT_TRUE(first.started());
    open(first);
    shownWith(first, "loaded", "conversation", "message-agent-prose-m5");  // the fixture's last message
    const SemanticState fresh = first.state("fresh");
    ASSERT_NE(conversation(fresh, "agent-prose"), nullptr);
    fixture = conversation(fresh, "agent-prose")->messageCount;
    EXPECT_TRUE(first.result("send", SemanticActionKind::sendMessage, {{"text", "The first run's question"}}).ok);
    EXPECT_TRUE(reaches(first, "replied", fixture + 2, 0)) << "the send's copy and its reply";
    EXPECT_TRUE(first.result("type", SemanticActionKind::newThreadAction, {{"control", "type"}, {"text", "Half a thought"}}).ok);
    EXPECT_TRUE(first.state("typed").composer.draftPresent);
  }
  {
    RunningHost second("home", flags);
    ASSERT_TRUE(second.started());
    open(second);
    EXPECT_TRUE(reaches(second, "kept", fixture + 2, 0));
    int round = 0;
    EXPECT_TRUE(eventually([&] { return second.state("draft-" + std::to_string(++round)).composer.draftPresent; }))
        << "the draft came back";
    EXPECT_TRUE(second.result("send", SemanticActionKind::sendMessage, {{"text", "The second run's question"}}).ok);
    EXPECT_TRUE(reaches(second, "read", fixture + 6, 1)) << "the send's copy and three reads, the turn running";
    round = 0;
    EXPECT_TRUE(eventually([&] { return pending(second.state("asked-" + std::to_string(++round)), "agent-prose") == 2; }))
        << "its permission and its question";
  }
  RunningHost third("home", flags);
  ASSERT_TRUE(third.started());
  open(third);
  EXPECT_TRUE(reaches(third, "waiting", fixture + 6, 1)) << "the turn still waits for its answers";
  EXPECT_EQ(pending(third.state("still-pending"), "agent-prose"), 2);
  answerBothFromTheDock(third, standingOnceItHolds(third, "docked", asksInTheDock));
  EXPECT_TRUE(reaches(third, "ended", fixture + 8, 0)) << "the progress note and the reply, the turn ended";
}

// The new-thread screen's composer takes the focus as the screen comes on:
// the focused card shows its send button over the empty draft.
TEST(ViewsHostWalk, TheNewThreadScreensComposerTakesTheFocusOnEntry) {
  RunningHost host("home", {"--reduce-motion"});
  ASSERT_TRUE(host.started());
  EXPECT_TRUE(host.result("start", SemanticActionKind::createThread, {{"project", "0"}}).ok);
  shownWith(host, "entered", "new-thread-host", std::vector<std::string>{"new-thread.model", "new-thread.send"});
}

// A send while the agent's turn waits for the user goes into the
// conversation's queue, not to the host: the composer's chip counts it and
// its drawer rises with its row, and the state document's composer face
// counts it; the chip closes and opens the drawer; once the user's answers
// let the turn end, the queued input goes to the host (as a send would) and
// leaves the queue.
TEST(ViewsHostWalk, ASendWhileTheTurnRunsWaitsInTheQueueUntilTheTurnEnds) {
  // With motion: the drawer's rows change while it rises and falls.
  RunningHost host("home");
  ASSERT_TRUE(host.started());
  const auto ok = [&](const std::string& key, SemanticActionKind action, Params params = {}) {
    const SemanticActionResult result = host.result(key, action, std::move(params));
    EXPECT_TRUE(result.ok) << key << ": " << result.wireJSON();
  };
  const auto queuedRow = [](const Frames& shown) {
    return std::any_of(shown.begin(), shown.end(),
                       [](const auto& each) { return each.first.starts_with("fixture.pending-queue.line."); });
  };
  ok("open", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}});
  shownWith(host, "opened", "conversation", "message-agent-prose-m5");
  ok("send-1", SemanticActionKind::sendMessage, {{"text", "Tidy the headings, please."}});
  standingOnceItHolds(host, "reply", [](const Frames& shown) {
    return shown.contains("message-agent-prose-1-2") && !shown.contains("timeline.awaiting-reply");
  });
  ok("send-2", SemanticActionKind::sendMessage, {{"text", "Read the runners too."}});
  standingOnceItHolds(host, "asked", asksInTheDock);

  {
    SCOPED_TRACE("sent while the turn waits: queued, not sent");
    ok("send-queued", SemanticActionKind::sendMessage, {{"text", "Then tidy the changelog."}});
    // The drawer rises by itself for the first input to wait only (one the
    // screen queued earlier, a send while the first turn was still ending,
    // spent that); the chip opens it otherwise.
    Frames queued = standingOnceItHolds(host, "queued", [&](const Frames& shown) {
      return shown.contains("conversation.queue");
    });
    if (!queuedRow(queued)) {
      ok("open-queue", SemanticActionKind::newThreadAction, {{"control", "queue"}});
      queued = standingOnceItHolds(host, "queue-open", queuedRow);
    }
    if (queued.contains("conversation.queue") && queued.contains("conversation.queue-drawer") &&
        queued.contains("attention.card")) {
      EXPECT_LT(queued.at("conversation.queue-drawer").y, queued.at("attention.card").y)
          << "the drawer rises above the card";
    }
    EXPECT_EQ(host.record().at("sentMessages").size(), 2u) << "the queued send has not reached the host";
    // The state document says what the screen shows: the draft went into
    // the queue, which holds it.
    const SemanticState state = host.state("queued-state");
    EXPECT_EQ(state.composer.queueCount, 1);
    EXPECT_FALSE(state.composer.draftPresent);
  }

  {
    SCOPED_TRACE("the chip closes and opens the drawer");
    ok("close", SemanticActionKind::newThreadAction, {{"control", "queue"}});
    standingOnceItHolds(host, "closed", [&](const Frames& shown) { return !queuedRow(shown); });
    ok("reopen", SemanticActionKind::newThreadAction, {{"control", "queue"}});
    standingOnceItHolds(host, "reopened", queuedRow);
  }

  {
    SCOPED_TRACE("the answers end the turn: the queued input goes to the host and leaves the queue");
    answerBothFromTheDock(host, standingFrames(host, "docked"));
    const Json sent = host.record([](const Json& r) { return r.at("sentMessages").size() == 3; });
    ASSERT_EQ(sent.at("sentMessages").size(), 3u);
    EXPECT_EQ(sent.at("sentMessages")[2].at("text"), "Then tidy the changelog.");
    EXPECT_EQ(sent.at("permissionAnswers").size(), 1u);
    EXPECT_EQ(sent.at("questionAnswers").size(), 1u);
    standingOnceItHolds(host, "emptied", [&](const Frames& shown) {
      return !shown.contains("conversation.queue") && !queuedRow(shown);
    });
    EXPECT_EQ(host.state("emptied-state").composer.queueCount, 0);
  }
}

// The conversation opened while its agent works (a turn it has not
// answered, two sends queued behind it, a helper it had before): the typing
// row ends the list; a withdrawn input leaves the store's queue and the
// drawer; the subagents' chip opens the picker, whose helper shows the
// transcript the store keeps under its id.
TEST(ViewsHostWalk, AnAgentAtWorkShowsItsTypingRowItsQueueAndItsHelper) {
  RunningHost host("conversation", {"--agent-working", "--reduce-motion"});
  ASSERT_TRUE(host.started());
  const auto ok = [&](const std::string& key, SemanticActionKind action, Params params = {}) {
    const SemanticActionResult result = host.result(key, action, std::move(params));
    EXPECT_TRUE(result.ok) << key << ": " << result.wireJSON();
  };
  const std::string first = "fixture.pending-queue.line.agent-permissions-queued-1";
  const std::string second = "fixture.pending-queue.line.agent-permissions-queued-2";
  shownWith(host, "opened", "conversation", std::vector<std::string>{"timeline.awaiting-reply", "conversation.queue", first, second});

  ok("withdraw", SemanticActionKind::newThreadAction, {{"control", "withdrawQueued"}, {"id", "agent-permissions-queued-1"}});
  const Json withdrawn = host.record([](const Json& r) {
    const Json& requests = r.at("queueRequests");
    return std::find(requests.begin(), requests.end(), "cancel agent-permissions-queued-1") != requests.end();
  });
  EXPECT_TRUE(withdrawn.at("sentMessages").empty()) << "a withdrawn input reaches no host";
  standingOnceItHolds(host, "withdrawn", [&](const Frames& shown) {
    return !shown.contains(first) && shown.contains(second);
  });
  const SemanticActionResult again = host.result(
      "withdraw-again", SemanticActionKind::newThreadAction,
      {{"control", "withdrawQueued"}, {"id", "agent-permissions-queued-1"}});
  ASSERT_TRUE(again.failure.has_value());
  EXPECT_EQ(again.failure->code, SemanticFailureCode::targetNotFound) << "gone from the store's queue";

  ok("helpers", SemanticActionKind::newThreadAction, {{"control", "subagents"}});
  shownWith(host, "picker", "conversation", "subagent.row.agent-permissions-helper");
  ok("helper", SemanticActionKind::newThreadAction, {{"control", "openSubagent"}, {"id", "agent-permissions-helper"}});
  shownWith(host, "transcript", "conversation",
            std::vector<std::string>{"message-agent-permissions-helper-1", "message-agent-permissions-helper-2"});
}

// The composer's stop while the agent works: the send slot shows it, and a
// tap through the channel interrupts the turn at the fake host once; with a
// draft typed the slot sends instead and offers no stop to tap.
TEST(ViewsHostWalk, TheStopTappedWhileTheTurnRunsReachesTheHostOnce) {
  RunningHost host("conversation", {"--agent-working", "--reduce-motion"});
  ASSERT_TRUE(host.started());
  shownWith(host, "opened", "conversation", std::vector<std::string>{"timeline.awaiting-reply", "fixture.composer.stop"});
  const SemanticActionResult tapped = host.result("stop", SemanticActionKind::newThreadAction, {{"control", "stop"}});
  EXPECT_TRUE(tapped.ok) << tapped.wireJSON();
  const Json record = host.record([](const Json& r) { return !r.at("interruptedTurns").empty(); });
  EXPECT_EQ(record.at("interruptedTurns"), Json::parse(R"(["permissions"])"));
  EXPECT_TRUE(record.at("sentMessages").empty()) << "a stop sends nothing";

  EXPECT_TRUE(host.result("type", SemanticActionKind::newThreadAction, {{"control", "type"}, {"text", "Wait"}}).ok);
  const SemanticActionResult hidden = host.result("stop-hidden", SemanticActionKind::newThreadAction, {{"control", "stop"}});
  ASSERT_TRUE(hidden.failure) << hidden.wireJSON();
  EXPECT_EQ(hidden.failure->code, SemanticFailureCode::targetNotFound);
  EXPECT_EQ(host.record().at("interruptedTurns").size(), 1u);
}

// A turn whose changes the host failed to read offers a retry line; its
// button, through the channel, reads the turn again, and the turn's changes
// card takes the line's place under its reply. A row without a retry line
// has no button to press.
TEST(ViewsHostWalk, AFailedTurnDiffIsReadAgainFromItsRetryLine) {
  using varn::observability::UIObservationFrame;
  RunningHost host("timeline-turn-diffs");
  ASSERT_TRUE(host.started());
  const std::set<std::string> failed = shownWith(
      host, "failed", "timeline-turn-diffs",
      std::vector<std::string>{"conversation.final-turn-diff.retry", "conversation.turn-changes"});
  EXPECT_TRUE(failed.contains("message-turn-diffs-a3"));

  struct Refusal {
    const char* key;
    std::map<std::string, std::string> params;
    SemanticFailureCode code;
  } refusals[] = {
      {"no-row", {}, SemanticFailureCode::actionRejected},
      {"loaded-row", {{"messageId", "turn-diffs-a3"}}, SemanticFailureCode::targetNotFound},
      {"prompt-row", {{"messageId", "turn-diffs-u2"}}, SemanticFailureCode::targetNotFound},
  };
  for (const Refusal& refusal : refusals) {
    const SemanticActionResult refused = host.result(refusal.key, SemanticActionKind::retryHost, refusal.params);
    ASSERT_TRUE(refused.failure) << refusal.key;
    EXPECT_EQ(refused.failure->code, refusal.code) << refusal.key;
  }

  ASSERT_TRUE(host.result("retry", SemanticActionKind::retryHost, {{"messageId", "turn-diffs-a2"}}).ok);
  // Both cards, the retried one under the reply of its own turn once the
  // list has laid it out there.
  int round = 0;
  std::size_t cards = 0;
  bool retryShown = true;
  bool underTheReply = false;
  ASSERT_TRUE(eventually([&] {
    const UIObservationSnapshot snapshot = UIObservationSnapshot::fromWireJSON(host.document(
        "retried-" + std::to_string(++round), SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
    if (snapshot.surfaces.size() != 1 || !snapshot.surfaces[0].subviews) return false;
    std::vector<UIObservationFrame> shown;
    std::optional<UIObservationFrame> reply;
    std::optional<UIObservationFrame> nextPrompt;
    retryShown = false;
    for (const auto& subview : *snapshot.surfaces[0].subviews) {
      if (subview.role == "conversation.turn-changes") shown.push_back(subview.frame);
      if (subview.role == "conversation.final-turn-diff.retry") retryShown = true;
      if (subview.role == "message-turn-diffs-a2") reply = subview.frame;
      if (subview.role == "message-turn-diffs-u3") nextPrompt = subview.frame;
    }
    cards = shown.size();
    underTheReply = reply && nextPrompt && std::any_of(shown.begin(), shown.end(), [&](const UIObservationFrame& card) {
      return card.y >= reply->y + reply->height - 0.5 && card.y + card.height <= nextPrompt->y + 0.5;
    });
    return cards == 2 && !retryShown && underTheReply;
  })) << cards << " cards, retry line " << (retryShown ? "shown" : "gone") << ", the retried one "
      << (underTheReply ? "under its reply" : "elsewhere");
  // The card that grew above the tail did not take the list off it.
  const std::set<std::string> after = shownOn(host, "after", "timeline-turn-diffs");
  EXPECT_FALSE(after.contains("timeline.jump-to-bottom"));
  EXPECT_TRUE(after.contains("message-turn-diffs-a3"));
}

// A reader drags the timeline up to its top, where the banner of an
// incomplete synchronisation offers a retry; the retry loads the older page
// above the rows the reader looks at. Once the page has landed (its last
// message right above the reader's first row), that row stands where it
// stood before: the text under the reader did not move, though the list
// made the rows above it with heights it had only estimated.
// The older pages' landings the host's motion trace holds.
using older_page_landings::Landings;
Landings olderPageLandings(RunningHost& host, const std::string& key) {
  return older_page_landings::landingsOf(
      UIMotionTrace::fromWireJSON(host.document(key, SemanticActionKind::dumpUIMotionTrace, {}, "ui-motion-")).events);
}

// Asks again a few times a second at most: the channel admits 600 requests
// a minute, and a walk that waits for dozens of pages must stay inside it.
bool gently(const std::function<bool()>& done) {
  return eventually([&] {
    if (done()) return true;
    std::this_thread::sleep_for(250ms);
    return false;
  });
}

using older_page_landings::expectEachPageKeptTheText;

// A reader away from the top of the fixture `timeline`'s newest hundred,
// under a banner of an incomplete synchronisation: its retry loads the
// older hundred, which lands above, out of sight, the reader's row staying
// where it was; at the top then stands the conversation's first message,
// with nothing more to load.
TEST(ViewsHostWalk, TheBannersRetryLandsTheOlderPageAboveTheReaderWithoutMovingTheText) {
  RunningHost host("timeline-older");
  ASSERT_TRUE(host.started());
  shownWith(host, "opened", "timeline-older", "message-timeline-m200");

  const SemanticActionResult nowhere = host.result("nowhere", SemanticActionKind::scrollThread, {{"to", "middle"}});
  ASSERT_TRUE(nowhere.failure);
  EXPECT_EQ(nowhere.failure->code, SemanticFailureCode::actionRejected);
  // The list takes drags once it has opened at its tail; one drag leaves
  // the reader far below the top, where no page starts by itself.
  SemanticActionResult scrolled;
  int attempt = 0;
  ASSERT_TRUE(gently([&] {
    scrolled = host.result("up-" + std::to_string(++attempt), SemanticActionKind::scrollThread, {{"to", "up"}});
    return !scrolled.failure || scrolled.failure->code != SemanticFailureCode::staleState;
  }));
  ASSERT_TRUE(scrolled.ok) << scrolled.wireJSON();
  standingFrames(host, "reading");
  EXPECT_TRUE(olderPageLandings(host, "no-page").empty()) << "a page came far from the top";

  const SemanticActionResult retried = host.result("retry", SemanticActionKind::retryHost);
  ASSERT_TRUE(retried.ok) << retried.wireJSON();
  Landings landed;
  int round = 0;
  ASSERT_TRUE(gently([&] {
    landed = olderPageLandings(host, "landed-" + std::to_string(++round));
    return landed.contains(1) && landed.at(1).back().settled == true;
  })) << "the older page never landed and settled";
  EXPECT_EQ(landed.size(), 1u);
  expectEachPageKeptTheText(landed);

  const SemanticActionResult top = host.result("top", SemanticActionKind::scrollThread, {{"to", "top"}});
  ASSERT_TRUE(top.ok) << top.wireJSON();
  const Frames first = standingOnceItHolds(host, "first", [](const Frames& shown) {
    return shown.contains("message-timeline-m1") && !shown.contains("conversation.older-history-indicator");
  });
  EXPECT_TRUE(first.contains("message-timeline-m1"));
}

// A reader of the 3,000 messages of the fixture `timeline` (its host holds
// 2,800 older ones than the 200 the thread store keeps) drags from its tail
// to its first message, through the channel, at each window size a user
// meets: each older page (the store's, then the host's) starts as the
// reader nears the top, one at a time, and lands without moving the text
// the reader looks at. The screen's motion trace tells how the text stood:
// the topmost row as the page was about to go in, then in every frame drawn
// after it until it stood still.
class ViewsHostOlderHistory : public testing::TestWithParam<WalkLook> {};

TEST_P(ViewsHostOlderHistory, AThreeThousandMessageThreadScrollsFromItsTailToItsFirstMessage) {
  const WalkLook look = GetParam();
  QStringList flags{"--size", QStringLiteral("%1x%2").arg(look.width).arg(look.height)};
  if (look.dark) flags << "--dark";
  RunningHost host("home", flags);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.result("open", SemanticActionKind::openConversation, {{"agentId", "agent-timeline"}}).ok);
  shownWith(host, "opened", "conversation", "message-timeline-m200");
  const UIObservationSnapshot opened =
      UIObservationSnapshot::fromWireJSON(host.document("size", SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
  EXPECT_EQ(opened.window.width, look.width);
  EXPECT_EQ(opened.window.height, look.height);

  int requests = 0;
  const auto key = [&](const std::string& what) { return what + "-" + std::to_string(++requests); };
  // The messages the screen holds (the state cuts ids to unique prefixes).
  const auto held = [&] {
    const SemanticState state = host.state(key("count"));
    for (const auto& entry : state.conversations) {
      if (std::string_view("agent-timeline").starts_with(entry.idPrefix)) return entry.messageCount;
    }
    return std::int64_t{-1};
  };
  std::int64_t count = held();
  ASSERT_EQ(count, 100);
  int pages = 0;
  while (count < 3000 && !HasFatalFailure()) {
    SCOPED_TRACE("after " + std::to_string(count) + " messages");
    // Drags toward the start until the list stands at its top (the list
    // takes drags once it has opened at its tail).
    SemanticActionResult top;
    ASSERT_TRUE(gently([&] {
      top = host.result(key("top"), SemanticActionKind::scrollThread, {{"to", "top"}});
      return !top.failure || top.failure->code != SemanticFailureCode::staleState;
    }));
    ASSERT_TRUE(top.ok) << top.wireJSON();
    // The page the reader came near lands, and its landing is traced to
    // its end (the row stood still) before the reader drags on.
    ++pages;
    ASSERT_TRUE(gently([&] {
      const Landings landed = olderPageLandings(host, key("trace"));
      return landed.contains(pages) && landed.at(pages).back().settled == true;
    })) << "page " << pages << " never landed and settled";
    count = held();
  }
  EXPECT_EQ(count, 3000);
  const SemanticActionResult top = host.result(key("top"), SemanticActionKind::scrollThread, {{"to", "top"}});
  EXPECT_TRUE(top.ok) << top.wireJSON();
  const Frames first = standingOnceItHolds(host, "first", [&](const Frames& shown) {
    return shown.contains("message-timeline-o1") && !shown.contains("conversation.older-history-indicator");
  });
  EXPECT_TRUE(first.contains("message-timeline-o1"));

  // The window's hundred, the store's second hundred, then the host's 28.
  const Landings landed = olderPageLandings(host, key("trace"));
  EXPECT_EQ(landed.size(), 29u);
  expectEachPageKeptTheText(landed);
}

// Each size once, the tall one light and dark: a walk costs about a minute.
INSTANTIATE_TEST_SUITE_P(Looks, ViewsHostOlderHistory,
                         testing::Values(WalkLook{560, 820, false}, WalkLook{560, 820, true},
                                         WalkLook{560, 520, true}, WalkLook{560, 300, false},
                                         WalkLook{1280, 900, true}),
                         [](const testing::TestParamInfo<WalkLook>& info) { return info.param.name(); });

// What the new-thread screen and the home list's new-thread button refuse,
// each with the failure a driver can tell apart.
TEST(ViewsHostAutomation, RefusesNewThreadControlsThatAreNotOnScreen) {
  RunningHost host("home");
  ASSERT_TRUE(host.started());
  struct Case {
    const char* key;
    SemanticActionKind action;
    Params params;
    SemanticFailureCode code;
  };
  const Case onHome[] = {
      {"no-project", SemanticActionKind::createThread, {}, SemanticFailureCode::actionRejected},
      {"far-project", SemanticActionKind::createThread, {{"project", "7"}}, SemanticFailureCode::targetNotFound},
      {"not-an-index", SemanticActionKind::createThread, {{"project", "1x"}}, SemanticFailureCode::targetNotFound},
      {"not-here", SemanticActionKind::newThreadAction, {{"control", "closePanel"}}, SemanticFailureCode::actionRejected},
      {"no-sheet", SemanticActionKind::newThreadSheetSubmit, {}, SemanticFailureCode::actionRejected},
  };
  for (const Case& c : onHome) {
    const SemanticActionResult result = host.result(c.key, c.action, c.params);
    ASSERT_TRUE(result.failure) << c.key << ": " << result.wireJSON();
    EXPECT_EQ(result.failure->code, c.code) << c.key;
  }
  EXPECT_EQ(host.record().at("createdThreads").size(), 0u);

  EXPECT_TRUE(host.result("start", SemanticActionKind::createThread, {{"project", "0"}}).ok);
  shownWith(host, "draft", "new-thread-host", "new-thread.model");
  // Steps without a failure code are taps that work, each awaited until it
  // shows its element.
  struct Step {
    const char* key;
    Params params;
    std::optional<SemanticFailureCode> code;
    const char* shows = "";
  };
  const Step onSheet[] = {
      {"no-control", {}, SemanticFailureCode::actionRejected},
      {"odd-control", {{"control", "fly"}}, SemanticFailureCode::actionRejected},
      {"no-field", {{"control", "row"}}, SemanticFailureCode::actionRejected},
      {"no-row", {{"control", "row"}, {"field", "nowhere"}}, SemanticFailureCode::targetNotFound},
      {"no-panel", {{"control", "option"}, {"id", "main"}}, SemanticFailureCode::targetNotFound},
      {"no-footer", {{"control", "newBranch"}, {"name", "x"}}, SemanticFailureCode::targetNotFound},
      {"modes", {{"control", "row"}, {"field", "mode"}}, std::nullopt, "new-thread.selector-option-worktree"},
      {"no-such-mode", {{"control", "option"}, {"id", "cloud"}}, SemanticFailureCode::targetNotFound},
      {"worktree", {{"control", "option"}, {"id", "worktree"}}, std::nullopt, "new-thread.branch"},
      {"branches", {{"control", "row"}, {"field", "branch"}}, std::nullopt, "new-thread.branch.create"},
      {"hidden-head", {{"control", "option"}, {"id", "refs/remotes/origin/HEAD"}}, SemanticFailureCode::targetNotFound},
      {"not-a-branch", {{"control", "newBranch"}, {"name", "two..dots"}}, SemanticFailureCode::actionRejected},
      {"no-option-id", {{"control", "option"}}, SemanticFailureCode::actionRejected},
  };
  for (const Step& step : onSheet) {
    const SemanticActionResult result = host.result(step.key, SemanticActionKind::newThreadAction, step.params);
    if (!step.code) {
      EXPECT_TRUE(result.ok) << step.key << ": " << result.wireJSON();
      shownWith(host, step.key, "new-thread-host", step.shows);
      continue;
    }
    ASSERT_TRUE(result.failure) << step.key << ": " << result.wireJSON();
    EXPECT_EQ(result.failure->code, *step.code) << step.key;
  }
  const SemanticActionResult homeAction =
      host.result("home-action", SemanticActionKind::openConversation, {{"agentId", "agent-prose"}});
  ASSERT_TRUE(homeAction.failure);
  EXPECT_EQ(homeAction.failure->code, SemanticFailureCode::actionRejected);
  // The draft has no agent yet: its send shows what is missing and creates nothing.
  EXPECT_TRUE(host.result("close", SemanticActionKind::newThreadAction, {{"control", "closePanel"}}).ok);
  const SemanticActionResult early =
      host.result("early", SemanticActionKind::newThreadSheetSubmit, {{"text", "Too soon"}});
  EXPECT_TRUE(early.ok) << early.wireJSON();
  shownWith(host, "missing", "new-thread-host", "new-thread.validation-chip-selectAgent");
  EXPECT_EQ(host.record().at("createdThreads").size(), 0u);
}

// A failed input of the pending queue resent through the channel: the
// row's resend button and the confirmation's confirm button, the queue hears
// one retry, the input waits again (its resend button gone), and a second
// retry is refused because the row no longer offers one.
TEST(ViewsHostAutomation, RetriesAFailedQueuedInputThroughItsRow) {
  RunningHost host("pending-queue");
  ASSERT_TRUE(host.started());
  const std::set<std::string> before = shownOn(host, "before", "pending-queue");
  EXPECT_TRUE(before.contains("fixture.pending-queue.retry.queued-failed"));
  EXPECT_TRUE(before.contains("fixture.pending-queue.retry.queued-sending"));
  EXPECT_FALSE(before.contains("fixture.pending-queue.retry.queued-first"));

  struct Refusal {
    std::string key;
    Params params;
    SemanticFailureCode code;
  };
  const Refusal refusals[] = {
      {"no-id", {}, SemanticFailureCode::actionRejected},
      {"unknown", {{"id", "queued-nowhere"}}, SemanticFailureCode::targetNotFound},
      {"waiting", {{"id", "queued-first"}}, SemanticFailureCode::actionRejected},
  };
  for (const Refusal& refusal : refusals) {
    const SemanticActionResult result = host.result(refusal.key, SemanticActionKind::retryQueuedInput, refusal.params);
    ASSERT_TRUE(result.failure) << refusal.key;
    EXPECT_EQ(result.failure->code, refusal.code) << refusal.key << ": " << result.failure->message;
  }

  EXPECT_TRUE(host.result("retry", SemanticActionKind::retryQueuedInput, {{"id", "queued-failed"}}).ok);
  const Json record = host.record([](const Json& r) { return !r.at("queueRequests").empty(); });
  EXPECT_EQ(record.at("queueRequests"), Json::parse(R"(["retry queued-failed"])"));
  std::set<std::string> after;
  int round = 0;
  EXPECT_TRUE(eventually([&] {
    after = shownOn(host, "after-" + std::to_string(++round), "pending-queue");
    return !after.contains("fixture.pending-queue.retry.queued-failed");
  }));
  EXPECT_TRUE(after.contains("fixture.pending-queue.retry.queued-sending"));

  const SemanticActionResult again = host.result("again", SemanticActionKind::retryQueuedInput, {{"id", "queued-failed"}});
  ASSERT_TRUE(again.failure);
  EXPECT_EQ(again.failure->code, SemanticFailureCode::actionRejected);
  EXPECT_EQ(host.record().at("queueRequests").size(), 1u);
}

// What one message row shows of its send, read from the UI observation:
// whether the row is on screen, and whether the note that its images may not
// have arrived and the note's resend button stand inside the row's frame.
struct RowSend {
  bool shown = false;
  bool unknownNote = false;
  bool resend = false;
  friend bool operator==(const RowSend&, const RowSend&) = default;
};

RowSend rowSend(RunningHost& host, const std::string& key, const std::string& messageID) {
  const UIObservationSnapshot snapshot =
      UIObservationSnapshot::fromWireJSON(host.document(key, SemanticActionKind::dumpUIObservation, {}, "ui-state-"));
  RowSend send;
  if (snapshot.surfaces.size() != 1 || !snapshot.surfaces[0].subviews) return send;
  const auto& subviews = *snapshot.surfaces[0].subviews;
  const auto row = std::find_if(subviews.begin(), subviews.end(),
                                [&](const auto& subview) { return subview.role == "message-" + messageID; });
  if (row == subviews.end()) return send;
  send.shown = true;
  const auto inside = [&](const std::string& role) {
    return std::any_of(subviews.begin(), subviews.end(), [&](const auto& subview) {
      return subview.role == role && subview.frame.x >= row->frame.x - 0.5 && subview.frame.y >= row->frame.y - 0.5 &&
             subview.frame.maxX() <= row->frame.maxX() + 0.5 && subview.frame.maxY() <= row->frame.maxY() + 0.5;
    });
  };
  send.unknownNote = inside("message.unknown-images");
  send.resend = inside("message.resend-unknown");
  return send;
}

// A message sent with two photos whose send the host never confirmed: its
// row shows the note and the resend button; a resend through the channel
// reaches the host once, and the row then shows the message sent (no note,
// no button) while the other rows stay as they were; a second resend is
// refused, as is one of a message that was sent or is not on screen.
TEST(ViewsHostAutomation, ResendsAMessageWhoseSendWasNeverConfirmed) {
  RunningHost host("message-rows");
  ASSERT_TRUE(host.started());
  EXPECT_EQ(rowSend(host, "photos-before", "msg-photos"), (RowSend{true, true, true}));
  EXPECT_EQ(rowSend(host, "annotated-before", "msg-annotated"), (RowSend{true, false, false}));

  struct Refusal {
    std::string key;
    Params params;
    SemanticFailureCode code;
  };
  const Refusal refusals[] = {
      {"no-id", {}, SemanticFailureCode::actionRejected},
      {"unknown", {{"id", "msg-nowhere"}}, SemanticFailureCode::targetNotFound},
      {"sent", {{"id", "msg-annotated"}}, SemanticFailureCode::actionRejected},
  };
  for (const Refusal& refusal : refusals) {
    const SemanticActionResult result = host.result(refusal.key, SemanticActionKind::retryQueuedInput, refusal.params);
    ASSERT_TRUE(result.failure) << refusal.key;
    EXPECT_EQ(result.failure->code, refusal.code) << refusal.key << ": " << result.failure->message;
  }
  EXPECT_TRUE(host.record().at("resentMessages").empty());

  EXPECT_TRUE(host.result("resend", SemanticActionKind::retryQueuedInput, {{"id", "msg-photos"}}).ok);
  const Json record = host.record([](const Json& r) { return !r.at("resentMessages").empty(); });
  EXPECT_EQ(record.at("resentMessages"), Json::parse(R"(["msg-photos"])"));
  RowSend after;
  int round = 0;
  EXPECT_TRUE(eventually([&] {
    after = rowSend(host, "photos-after-" + std::to_string(++round), "msg-photos");
    return !after.unknownNote;
  }));
  EXPECT_EQ(after, (RowSend{true, false, false}));
  EXPECT_EQ(rowSend(host, "annotated-after", "msg-annotated"), (RowSend{true, false, false}));

  const SemanticActionResult again = host.result("again", SemanticActionKind::retryQueuedInput, {{"id", "msg-photos"}});
  ASSERT_TRUE(again.failure);
  EXPECT_EQ(again.failure->code, SemanticFailureCode::actionRejected);
  EXPECT_EQ(host.record().at("resentMessages").size(), 1u);
}

// --- held at launch until the test run releases it

const char* const kRun = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

std::string release(const std::string& runID, const std::string& role) {
  return R"({"schema":"varn.journey-phase/v1","run_id":")" + runID + R"(","role":")" + role +
         R"(","phase":"preflight"})";
}

// Written beside its place and renamed onto it, as a coordinator would, so
// the host never reads half of it.
void writeRelease(const fs::path& directory, const std::string& text) {
  fs::create_directories(directory);
  std::ofstream(directory / "release.part", std::ios::binary) << text;
  fs::rename(directory / "release.part", directory / "release-preflight.json");
}

QStringList gate(const fs::path& directory, const std::string& role, const std::string& timeoutSeconds = "600") {
  return {"--release-directory", QString::fromStdString(directory.string()), "--run-id", kRun, "--role",
          QString::fromStdString(role), "--release-timeout", QString::fromStdString(timeoutSeconds)};
}

TEST(ViewsHostReleaseGate, HoldsTheLaunchUntilItsReleaseComes) {
  const fs::path folder = temporaryFolder();
  const fs::path releases = folder / "run/releases";
  RunningHost host("permission", gate(releases, "B"), [&](RunningHost& held) {
    // The gate makes its directory first; until the release is there the
    // host opens no window and serves no channel.
    const bool holding = eventually([&] { return fs::is_directory(releases) || !held.running(); }) && held.running();
    EXPECT_TRUE(holding);
    EXPECT_FALSE(fs::exists(held.control()));
    writeRelease(releases, release(kRun, "B"));
    return holding;
  });
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.state("released").route.page, SemanticRoutePage::thread);
  EXPECT_EQ(slurp(releases / "release-preflight.json"), release(kRun, "B"));  // read, never taken away
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST(ViewsHostReleaseGate, ASignalWhileHeldEndsItCleanly) {
  const fs::path folder = temporaryFolder();
  const fs::path releases = folder / "releases";
  RunningHost host("permission", gate(releases, "single"), [&](RunningHost& held) {
    EXPECT_TRUE(eventually([&] { return fs::is_directory(releases) || !held.running(); }));
    EXPECT_TRUE(held.running());
    return false;
  });
  // Never released: the destructor's SIGTERM ends it, with status 0, and it
  // never served.
  EXPECT_FALSE(host.started());
  EXPECT_FALSE(fs::exists(host.control()));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST(ViewsHostReleaseGate, RefusesToLaunchWithoutItsOwnRelease) {
  struct Case {
    const char* name;
    std::string role;
    std::optional<std::string> present;  // the release file there before the launch
    std::string timeoutSeconds;
    std::string failure;
    bool directoryMade;
  };
  const std::string lowerCaseRun = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  const std::vector<Case> cases = {
      {"a role no run has", "a", std::nullopt, "600", "invalidRelease", false},
      {"another participant's release", "A", release(kRun, "B"), "600", "invalidRelease", true},
      {"the run id in lower case", "A", release(lowerCaseRun, "A"), "600", "invalidRelease", true},
      {"no time to wait", "A", release(kRun, "A"), "0", "timeout", true},
  };
  for (const Case& c : cases) {
    const fs::path folder = temporaryFolder();
    const fs::path releases = folder / "releases";
    const fs::path control = folder / "control";
    if (c.present) writeRelease(releases, *c.present);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(VARN_VIEWS_HOST, QStringList{"--screen", "permission", "--control-directory",
                                               QString::fromStdString(control.string())} +
                                       gate(releases, c.role, c.timeoutSeconds));
    ASSERT_TRUE(process.waitForFinished(views_host_test::hostHangBoundMs)) << c.name;
    const std::string output = process.readAll().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.name;
    EXPECT_EQ(process.exitCode(), 3) << c.name << ": " << output;
    EXPECT_NE(output.find("not released: " + c.failure), std::string::npos) << c.name << ": " << output;
    EXPECT_FALSE(fs::exists(control)) << c.name;
    EXPECT_EQ(fs::is_directory(releases), c.directoryMade) << c.name;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace views_host_automation_test
