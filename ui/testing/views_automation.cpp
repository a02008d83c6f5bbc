#include "ui/testing/views_automation.h"

#include <QColor>
#include <QFileSystemWatcher>
#include <QMetaProperty>
#include <QQuickWindow>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "observability/automation/capture_json.h"
#include "observability/automation/semantic_control_channel.h"
#include "observability/automation/ui_motion_capture.h"
#include "observability/automation/ui_observation_recorder.h"
#include "support/enum_names.h"
#include "support/task_handle.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/theme/theme_object.h"
#include "ui/testing/fake_agent.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/semantic_faces.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

// The views host is no release: it names its build by its configuration.
observability::SemanticState::BuildInfo hostBuildInfo() { return {"unknown", "unknown", VARN_VIEWS_HOST_CONFIGURATION}; }

// Each id cut to the state's unique idPrefixes, by id.
std::map<std::string, std::string> idPrefixes(const std::vector<std::string>& ids) {
  const std::vector<std::string> cut = observability::SemanticState::uniqueOperationPrefixes(ids);
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < ids.size(); ++i) out.emplace(ids[i], cut[i]);
  return out;
}

observability::UIObservationFrame observedFrame(const QRectF& rect) { return {rect.x(), rect.y(), rect.width(), rect.height()}; }

// The colours of the palette and the lengths of the spacing scale, by name.
std::vector<observability::UIObservationTheme::Token> observedThemeTokens(const ThemeObject& theme) {
  std::vector<observability::UIObservationTheme::Token> tokens;
  // A family's own properties (none of QObject's) by name, in name order.
  const auto byName = [](const QObject& family) {
    std::map<std::string, QVariant> values;
    const QMetaObject& meta = *family.metaObject();
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
      values.emplace(meta.property(i).name(), meta.property(i).read(&family));
    }
    return values;
  };
  for (const auto& [key, value] : byName(*theme.palette())) {
    if (!value.canConvert<QColor>()) continue;
    tokens.push_back({"palette." + key, observability::UIObservationTheme::TokenKind::color,
                      observability::UIObservationTheme::TokenValue::color(value.value<QColor>().name(QColor::HexArgb).toStdString())});
  }
  for (const auto& [key, value] : byName(*theme.spacing())) {
    bool number = false;
    const double length = value.toDouble(&number);
    if (!number) continue;
    tokens.push_back({"spacing." + key, observability::UIObservationTheme::TokenKind::length,
                      observability::UIObservationTheme::TokenValue::length(length)});
  }
  return tokens;
}

// What a capture after the driver's actions holds.
struct ViewsMotionCapture {
  std::uint64_t generation = 0;  // counts the captures written
  std::uint64_t action = 0;      // the actions noted before it was taken
  observability::UIMotionTrace trace;
  observability::UIObservationSnapshot observation;
  template <class S = ViewsMotionCapture>
  static auto jsonFields() {
    return support::FieldTable{support::field("generation", &S::generation), support::field("action", &S::action),
                               support::field("trace", &S::trace), support::field("observation", &S::observation)};
  }
};

double monotonicMs(const support::Clock& clock) {
  return std::chrono::duration<double, std::milli>(clock.monotonicNow().time_since_epoch()).count();
}

// The channel's side of the host. The channel may run a last step after the
// automation is gone: then `owner` is null and nothing is asked of the host.
struct AutomationBridge {
  ViewsAutomation* owner = nullptr;
  ViewsHost* host = nullptr;
  // The host's ticks of the channel: one runs, and another is asked for.
  bool ticking = false;
  bool tickWanted = false;
};

class HostStateProvider final : public observability::SemanticStateProvider {
 public:
  explicit HostStateProvider(std::shared_ptr<AutomationBridge> bridge) : bridge_(std::move(bridge)) {}
  support::Task<observability::SemanticState> currentState() override {
    observability::SemanticState state;
    if (bridge_->owner) state = bridge_->owner->state();
    co_return state;
  }

 private:
  std::shared_ptr<AutomationBridge> bridge_;
};

class HostActionExecutor final : public observability::SemanticActionExecutor {
 public:
  explicit HostActionExecutor(std::shared_ptr<AutomationBridge> bridge) : bridge_(std::move(bridge)) {}
  support::Task<observability::SemanticActionResult> execute(observability::SemanticActionRequest request) override {
    if (!bridge_->owner) {
      co_return observability::SemanticActionResult::refused(request.idempotencyKey, observability::SemanticFailureCode::actionRejected,
                                              "the views host is closing");
    }
    co_return bridge_->owner->execute(request);
  }

 private:
  std::shared_ptr<AutomationBridge> bridge_;
};

class HostObservationProvider final : public observability::UIObservationProvider {
 public:
  explicit HostObservationProvider(std::shared_ptr<AutomationBridge> bridge) : bridge_(std::move(bridge)) {}
  support::Task<observability::UIObservationSnapshot> observationSnapshot() override {
    observability::UIObservationSnapshot snapshot;
    if (bridge_->owner) snapshot = bridge_->owner->observation();
    co_return snapshot;
  }

 private:
  std::shared_ptr<AutomationBridge> bridge_;
};

class HostMotionProvider final : public observability::UIMotionTraceProvider {
 public:
  explicit HostMotionProvider(std::shared_ptr<AutomationBridge> bridge) : bridge_(std::move(bridge)) {}
  support::Task<observability::UIMotionTrace> motionTrace() override {
    observability::UIMotionTrace trace;
    if (bridge_->owner) {
      ViewsHost& host = *bridge_->host;
      const ViewsScreen* screen = host.screen();
      trace = host.motion().trace({screen ? screen->page : observability::SemanticRoutePage::home}, hostBuildInfo(),
                                  host.tasks().clock->now());
    }
    co_return trace;
  }

 private:
  std::shared_ptr<AutomationBridge> bridge_;
};

}  // namespace

struct ViewsAutomation::State {
  ViewsHost& host;
  const ViewsScreenRegistry& registry;
  std::shared_ptr<AutomationBridge> bridge;
  std::shared_ptr<observability::SemanticControlChannel> channel;
  observability::UIObservationRecorder recorder;
  std::optional<std::string> observedSurface;
  QFileSystemWatcher watcher;
  QTimer poll;
  // The motion capture: none without a directory.
  std::string captureDirectory;
  observability::UIMotionFinalWindow captureWindow{static_cast<double>(captureQuiet.count())};
  observability::UIMotionCaptureWriter captureWriter;
  std::uint64_t captureGeneration = 1;
  std::uint64_t capturedAction = 0;
  bool captureAwaited = false;

  State(ViewsHost& host, const ViewsScreenRegistry& registry) : host(host), registry(registry) {}
};

ViewsAutomation::ViewsAutomation(ViewsHost& host, const ViewsScreenRegistry& registry, std::string controlDirectory,
                                 QObject* parent)
    : QObject(parent), state_(std::make_unique<State>(host, registry)) {
  State& s = *state_;
  s.bridge = std::make_shared<AutomationBridge>(AutomationBridge{this, &host});
  const conversation::ViewTasks tasks = host.tasks();
  observability::SemanticControlChannel::Providers providers{
      std::make_shared<HostStateProvider>(s.bridge), std::make_shared<HostActionExecutor>(s.bridge),
      std::make_shared<HostObservationProvider>(s.bridge), std::make_shared<HostMotionProvider>(s.bridge)};
  // The clock is the host's: shared with its views, kept by the host.
  s.channel = observability::SemanticControlChannel::make(tasks.main, std::shared_ptr<support::Clock>(tasks.clock, [](auto*) {}),
                                           std::move(controlDirectory), std::move(providers), nullptr,
                                           rateLimitPerMinute);
  QObject::connect(&s.watcher, &QFileSystemWatcher::directoryChanged, this, [this] { step(); });
  // A request that came while a screen opened is taken once it is open.
  QObject::connect(&host, &ViewsHost::openingEnded, this, [this] { step(); });
  QObject::connect(&s.poll, &QTimer::timeout, this, [this] { step(); });
}

ViewsAutomation::~ViewsAutomation() {
  State& s = *state_;
  s.bridge->owner = nullptr;
  // The host's executor finishes the stop (and the loop's end) as it winds
  // down; each task holds the channel until it is done with it.
  support::spawn(s.host.tasks().main,
                 [channel = s.channel]() -> support::Task<void> { co_await channel->stop(); });
}

void ViewsAutomation::start() {
  State& s = *state_;
  s.poll.start(std::chrono::duration_cast<std::chrono::milliseconds>(observability::SemanticControlChannel::pollInterval));
  s.watcher.addPath(QString::fromStdString(s.channel->controlDirectory()));
  step();
}

void ViewsAutomation::step() {
  AutomationBridge& bridge = *state_->bridge;
  bridge.tickWanted = true;
  if (bridge.ticking) return;
  bridge.ticking = true;
  support::spawn(state_->host.tasks().main, [bridge = state_->bridge, channel = state_->channel]() -> support::Task<void> {
    struct Ended {
      AutomationBridge& bridge;
      ~Ended() { bridge.ticking = false; }
    } ended{*bridge};
    // Checked on the executor, between ticks: a navigate's tick leaves the
    // next screen to open after it, and a request read before it is open
    // would meet the screen going.
    while (bridge->owner && bridge->tickWanted && !bridge->host->screenPending()) {
      bridge->tickWanted = false;
      try {
        co_await channel->tick();
      } catch (const std::exception& error) {
        if (support::isCancellation(error)) throw;
        std::cerr << "varn-views-host: the automation channel's tick failed: " << error.what() << '\n';
      }
    }
  });
}

void ViewsAutomation::captureMotionInto(std::string directory) { state_->captureDirectory = std::move(directory); }

void ViewsAutomation::noteAction() {
  State& s = *state_;
  if (s.captureDirectory.empty()) return;
  s.captureWindow.noteAction(monotonicMs(*s.host.tasks().clock));
  if (!s.captureAwaited) captureWhenQuiet(captureQuiet);
}

void ViewsAutomation::captureWhenQuiet(std::chrono::milliseconds wait) {
  State& s = *state_;
  s.captureAwaited = true;
  // On the host's executor, which waits while a screen opens: a capture
  // never sees one half open.
  support::spawn(s.host.tasks().main, [bridge = s.bridge, clock = s.host.tasks().clock, wait]() -> support::Task<void> {
    co_await clock->sleep(wait);
    if (bridge->owner) bridge->owner->captureIfQuiet();
  });
}

void ViewsAutomation::captureIfQuiet() {
  State& s = *state_;
  const support::Clock& clock = *s.host.tasks().clock;
  const auto snapshot = s.captureWindow.snapshot(monotonicMs(clock), s.captureGeneration);
  if (!snapshot) {
    captureWhenQuiet(captureQuiet / 5);  // an action came meanwhile
    return;
  }
  s.captureAwaited = false;
  if (snapshot->action == s.capturedAction) return;
  ViewsMotionCapture capture;
  capture.generation = s.captureGeneration;
  capture.action = snapshot->action;
  const ViewsScreen* screen = s.host.screen();
  capture.trace = s.host.motion().trace({screen ? screen->page : observability::SemanticRoutePage::home},
                                        hostBuildInfo(), clock.now());
  capture.observation = observation();
  bool written = false;
  try {
    written = s.captureWriter.write(std::map<std::string, ViewsMotionCapture>{{std::string(captureFileName), capture}},
                                    s.captureDirectory, s.captureGeneration);
  } catch (const std::exception& error) {
    std::cerr << "varn-views-host: motion capture not written: " << error.what() << '\n';
  }
  s.capturedAction = snapshot->action;
  if (s.captureWindow.completed(*snapshot, s.captureGeneration, written, false)) ++s.captureGeneration;
}

observability::SemanticState ViewsAutomation::state() const {
  const State& s = *state_;
  observability::SemanticState state;
  state.capturedAt = s.host.tasks().clock->now();
  state.build = hostBuildInfo();
  const ViewsScreen* screen = s.host.screen();
  state.route.page = screen ? screen->page : observability::SemanticRoutePage::home;

  std::vector<std::string> hostIDs;
  std::vector<std::string> agentIDs;
  for (const auto& [name, conversation] : s.host.conversations()) {
    if (std::find(hostIDs.begin(), hostIDs.end(), conversation.hostID) == hostIDs.end()) {
      hostIDs.push_back(conversation.hostID);
    }
    agentIDs.push_back(conversation.agentID);
  }
  const auto hostPrefix = idPrefixes(hostIDs);
  const auto agentPrefix = idPrefixes(agentIDs);
  // The fake host is the one peer of every fixture host: all of them are online.
  for (const std::string& id : hostIDs) {
    state.hosts.push_back({hostPrefix.at(id), id, observability::SemanticHostState::online, std::nullopt, 0});
  }
  // The conversations in the order of the document's entries, by host and
  // agent: two hosts may each have an agent of one id.
  std::vector<domain::ConversationKey> keys;
  for (const auto& [name, conversation] : s.host.conversations()) {
    observability::SemanticState::Conversation entry;
    entry.idPrefix = agentPrefix.at(conversation.agentID);
    keys.push_back({conversation.hostID, conversation.agentID});
    entry.hostIdPrefix = hostPrefix.at(conversation.hostID);
    entry.messageCount = static_cast<std::int64_t>(conversation.messages.size());
    observability::ConversationControl control;
    // Only a composer on screen sends, and only into its own conversation.
    const ViewsScreenModels* shown = s.host.screenModels();
    control.maySend = shown && shown->conversation == name && shown->action(observability::SemanticActionKind::sendMessage);
    // The agent's turn that runs now (it answers one send at a time).
    control.activeTurnCount = s.host.agent().busy(conversation.hostID, conversation.agentID) ? 1 : 0;
    // The fixture's open requests and the agent's, each once (a store kept
    // from an earlier run lists the agent's among the fixture's).
    std::set<std::string> open;
    for (const auto& request : conversation.permissions) {
      if (!s.host.fakeHost().answered(request.id)) open.insert(request.id);
    }
    for (const auto& request : s.host.agent().asked(conversation.hostID, conversation.agentID)) {
      if (!s.host.fakeHost().answered(request.id)) open.insert(request.id);
    }
    control.pendingPermissionCount = static_cast<std::int64_t>(open.size());
    entry.control = control;
    state.conversations.push_back(std::move(entry));
  }
  if (const ViewsScreenModels* models = s.host.screenModels(); models && models->conversation) {
    const auto found = s.host.conversations().find(*models->conversation);
    if (found != s.host.conversations().end()) state.route.conversationIdPrefix = agentPrefix.at(found->second.agentID);
  }
  if (const ViewsScreenModels* models = s.host.screenModels()) {
    // What the views on screen show: the composer, titles and unread marks,
    // the new-thread face.
    ShownFaces faces = shownFaces(s.host, *models);
    state.composer = faces.composer;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto& entry = state.conversations[i];
      if (const auto title = faces.titles.find(keys[i]); title != faces.titles.end()) entry.title = title->second;
      if (const auto unread = faces.unreadCounts.find(keys[i]); unread != faces.unreadCounts.end()) {
        entry.unreadCount = unread->second;
      }
    }
    state.newThread = std::move(faces.newThread);
    if (models->describe) models->describe(state);
  }
  // A control directory that stopped being private makes the channel read
  // and write nothing: a document taken once it is private again says so.
  if (s.channel->controlDirectoryRefusals() > 0) {
    state.banner = observability::SemanticState::Banner{"automation", "control_directory_refused"};
  }
  return state;
}

observability::UIObservationSnapshot ViewsAutomation::observation() {
  State& s = *state_;
  ViewsHost& host = s.host;
  const ViewsScreen* screen = host.screen();
  QQuickWindow* window = host.window();
  const bool dark = host.environment().theme().dark();

  observability::UIObservationWindow shown = observability::UIObservationRecorder::defaultWindow();
  if (window) {
    shown.width = window->width();
    shown.height = window->height();
    shown.scale = window->devicePixelRatio();
    shown.orientation =
        window->width() > window->height() ? observability::UIObservationOrientation::landscapeLeft : observability::UIObservationOrientation::portrait;
  }
  shown.dynamicType = "unspecified";
  shown.appearance = dark ? observability::UIObservationAppearance::dark : observability::UIObservationAppearance::light;
  shown.reduceMotion = host.environment().reduceMotion();
  shown.reduceTransparency = host.environment().theme().reduceTransparency();
  shown.increaseContrast = host.options().increaseContrast;
  shown.differentiateWithoutColor = host.options().differentiateWithoutColor;
  s.recorder.updateWindow(shown);

  // One surface per screen: the last screen's goes, and so do elements the
  // screen no longer shows.
  if (s.observedSurface) s.recorder.removeSurface(*s.observedSurface);
  s.observedSurface.reset();
  if (screen && window) {
    observability::UIObservationSurface surface;
    surface.id = screen->name;
    surface.frame = {0, 0, static_cast<double>(window->width()), static_cast<double>(window->height())};
    surface.visible = window->isVisible();
    surface.hittable = window->isVisible() && window->isExposed();
    surface.appearance = shown.appearance;
    std::map<std::string, std::int64_t> seen;
    std::int64_t visibleCount = 0;
    for (const ViewsElement& element : host.elements()) {
      const std::int64_t index = seen[element.objectName]++;
      // What a driver cannot see, or would not reach where it taps it.
      if (!element.visible || element.covered) continue;
      ++visibleCount;
      s.recorder.updateSubview({element.objectName, observedFrame(element.rect), index}, screen->name);
    }
    surface.hasContent = visibleCount > 0;
    surface.visibleElementCount = visibleCount;
    s.recorder.updateSurface(std::move(surface));
    s.observedSurface = screen->name;
  }
  s.recorder.updateTheme(observedThemeTokens(host.environment().theme()));
  return s.recorder.snapshot({screen ? screen->page : observability::SemanticRoutePage::home}, hostBuildInfo(),
                             host.tasks().clock->now());
}

observability::SemanticActionResult ViewsAutomation::execute(const observability::SemanticActionRequest& request) {
  State& s = *state_;
  noteAction();
  const std::string& key = request.idempotencyKey;
  if (request.action == observability::SemanticActionKind::navigate) {
    const auto named = request.params.find("screen");
    if (named == request.params.end()) {
      return observability::SemanticActionResult::refused(key, observability::SemanticFailureCode::actionRejected, "navigate needs params.screen");
    }
    const ViewsScreen* screen = s.registry.find(named->second);
    if (!screen) {
      return observability::SemanticActionResult::refused(key, observability::SemanticFailureCode::targetNotFound,
                                           "no screen named \"" + named->second + "\"");
    }
    // The window is made again after the channel's tick (which runs on the
    // executor that opening pumps); the host ticks the channel again only
    // once it is open.
    s.host.openLater(*screen);
    observability::SemanticActionResult result;
    result.idempotencyKey = key;
    result.ok = true;
    result.detail = "opening " + screen->name;
    return result;
  }
  ViewsScreenModels* models = s.host.screenModels();
  if (const ViewsScreenAction* action = models ? models->action(request.action) : nullptr) {
    observability::SemanticActionResult result = (*action)(request);
    result.idempotencyKey = key;
    return result;
  }
  const ViewsScreen* screen = s.host.screen();
  return observability::SemanticActionResult::refused(key, observability::SemanticFailureCode::actionRejected,
                                       std::string(support::rawValue(request.action)) + " is not carried out on " +
                                           (screen ? "the screen \"" + screen->name + "\"" : "an empty window"));
}

}  // namespace varn::ui::testing
