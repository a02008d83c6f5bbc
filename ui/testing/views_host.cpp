#include "ui/testing/views_host.h"

#include "ui/testing/fake_agent.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/host_thread_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QUrl>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "markdown/markdown_blocks.h"
#include "renderer/display_message.h"
#include "session/composer_draft_coordinator.h"
#include "session/sqlite_session_store.h"
#include "support/json_codec.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/conversation_style.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/caret_blink.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/ui_qml.h"

namespace varn::ui::testing {

namespace {

std::filesystem::path temporaryStoreFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varn-views-host-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

// The surface the screens draw over what scrolls under it, the composer's
// (a docked request's controls scroll under it at the card's foot): a tap
// there lands on the composer. (The rows under the dock stay in the
// observation: a reader's place counts them as the list's.)
bool covers(const QString& name) { return name == QLatin1String("fixture.composer.surface"); }

// A named item as the window shows it: where a clipping ancestor leaves it
// and, for a surface that covers what lies under it, the part it covers;
// the elements after it in the tree are drawn over it (its own and its
// ancestors' aside).
struct Collected {
  ViewsElement element;
  QRectF covering;
  std::size_t subtreeEnd = 0;  // the first element after its own subtree's
};

void collect(QQuickItem* item, std::vector<Collected>& out, std::optional<QRectF> clip = std::nullopt) {
  if (!item) return;
  const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  std::optional<std::size_t> at;
  if (!item->objectName().isEmpty()) {
    const bool shown = item->isVisible() && (!clip || clip->intersects(rect));
    Collected collected{ViewsElement{item->objectName().toStdString(), rect, shown}, QRectF(), 0};
    if (shown && covers(item->objectName())) collected.covering = clip ? clip->intersected(rect) : rect;
    at = out.size();
    out.push_back(std::move(collected));
  }
  if (item->clip()) clip = clip ? clip->intersected(rect) : rect;
  for (QQuickItem* child : item->childItems()) collect(child, out, clip);
  if (at) out[*at].subtreeEnd = out.size();
}

// An element that a clipping ancestor (a scrolled strip or list) cuts away
// entirely is not visible, however it is laid out; one whose centre (where
// a driver taps it) lies under a surface drawn over it that covers half of
// it or more is covered (a region the surface covers a corner of, or one
// that holds the surface, as the dock holds the composer, is not).
std::vector<ViewsElement> collected(QQuickItem* root) {
  std::vector<Collected> all;
  collect(root, all);
  std::vector<std::size_t> surfaces;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].covering.isEmpty()) surfaces.push_back(i);
  }
  std::vector<ViewsElement> out;
  out.reserve(all.size());
  for (const Collected& one : all) {
    ViewsElement element = one.element;
    const QPointF centre = element.rect.center();
    const double area = element.rect.width() * element.rect.height();
    for (const std::size_t j : surfaces) {
      if (j < one.subtreeEnd || !all[j].covering.contains(centre)) continue;
      if (element.rect.contains(all[j].covering)) continue;
      const QRectF under = all[j].covering.intersected(element.rect);
      if (element.visible && 2 * under.width() * under.height() >= area) element.covered = true;
    }
    out.push_back(std::move(element));
  }
  return out;
}

void releaseFreedPages() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void printErrors(const QQmlComponent& component) {
  for (const QQmlError& error : component.errors()) std::cerr << error.toString().toStdString() << "\n";
}

// Makes the screen's content and lays it in the window; false, its errors
// printed, when it does not load. Its bindings are first evaluated in its
// place, so that `parent` is the window's content from the start. It is made
// in the window's context and is the window's child, so that it goes as a
// child declared in the window would: its bindings end with the window's,
// before its items are taken apart (else every `parent.width` would
// evaluate once more against no parent).
bool addContent(QQmlComponent& component, const ViewsScreenQml& qml, QQuickWindow& window) {
  QObject* object = component.isReady() ? component.beginCreate(qmlContext(&window)) : nullptr;
  if (!object) {
    printErrors(component);
    return false;
  }
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item) {
    component.completeCreate();
    delete object;
    std::cerr << "the screen's root is no item\n";
    return false;
  }
  component.setInitialProperties(item, qml.properties());
  item->setParent(&window);
  item->setParentItem(window.contentItem());
  component.completeCreate();
  if (component.isError()) {
    printErrors(component);
    return false;
  }
  return true;
}

// Every item in the window laid out mirrored, its popups among them (they
// stand in the window's overlay, under its content item): as an item the
// window declared with LayoutMirroring enabled for its children.
bool mirror(QQuickWindow& window) {
  QQmlContext* context = qmlContext(&window);
  bool written = context != nullptr;
  for (const char* name : {"LayoutMirroring.enabled", "LayoutMirroring.childrenInherit"}) {
    QQmlProperty property(window.contentItem(), QString::fromLatin1(name), context);
    written = written && property.write(true);
  }
  return written;
}

}  // namespace

// The motion events kept; a screen's gestures report a few per frame.
constexpr std::int64_t kMotionCapacity = 2048;

struct ViewsHost::State {
  explicit State(ViewsHostOptions given)
      : options(std::move(given)),
        fakeHost(options.recordFile),
        motion(kMotionCapacity, clock->now()) {}

  ViewsHostOptions options;
  std::shared_ptr<support::Clock> clock = support::systemClock();
  boost::asio::io_context ioc;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ioc.get_executor()};
  // The views' parsing and diffing, pumped with the main executor: the
  // fixtures are small, and the order of their work stays the host's.
  boost::asio::io_context background;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> backgroundGuard{background.get_executor()};
  QTimer pump;
  FakeHost fakeHost;
  observability::UIMotionTraceRecorder motion;
  std::map<std::string, FixtureConversation> conversations;
  std::filesystem::path storeFolder;
  bool ownsStoreFolder = false;
  // After the executors: what it still answers when the host goes resumes
  // on them while they drain.
  std::unique_ptr<HostThreadStore> threadStore;
  std::unique_ptr<FakeAgent> agent;  // writes through the store
  std::shared_ptr<session::ComposerDraftCoordinator> drafts;
  ThemeObject theme;
  // The desktop's caret convention, for the host's fields as for the
  // companion's; the desktop's timeout is the default one.
  std::unique_ptr<CaretBlink> caretBlink;
  std::unique_ptr<ConversationEnvironment> environment;
  const ViewsScreen* screen = nullptr;
  std::unique_ptr<ViewsScreenModels> models;
  // One engine for the host's life, made as the first screen opens, and the
  // window's component compiled in it once: each screen is a context of its
  // own under the engine's root (its models and the host by name) and a
  // window made in it. An engine made for each screen named its QML types
  // anew, and Qt keeps what it learns of every type name for the process
  // (its accessibility's plugins by class name, its object creator's), so
  // that a host changing screens all day grew with each; the engine's
  // compiled components stay, as many as the host has QML files.
  std::unique_ptr<QQmlApplicationEngine> engine;
  std::unique_ptr<QQmlComponent> windowComponent;
  // Each screen's content once it has loaded, by its file, held for the
  // host's life: the engine drops a compiled file no component refers to
  // once it holds enough of them, and compiles it again, under new type
  // names, when a screen next needs it.
  std::map<QUrl, std::unique_ptr<QQmlComponent>> contentComponents;
  std::unique_ptr<QQmlContext> screenContext;
  QQuickWindow* window = nullptr;
  // A screen to open once the running task is done, and whether one is
  // opening: meanwhile the executors are not pumped.
  const ViewsScreen* openNext = nullptr;
  bool opening = false;
  std::size_t qmlWarnings = 0;
  std::string shownConversation = "permissions";
  // The conversations left for another's full screen from their attention
  // cards, the latest last, each with its deck as it was left.
  struct AttentionTrip {
    std::string from;
    conversation::AttentionAway away;
  };
  std::vector<AttentionTrip> attentionTrips;
  std::optional<conversation::AttentionAway> attentionReturn;
  std::optional<NewThreadPreset> newThreadPreset;

  void poll() {
    if (openNext || opening) return;
    ioc.restart();
    ioc.poll();
    background.restart();
    background.poll();
  }
  // Work still out when the host goes (an image decoding on a worker
  // thread for a screen already closed, say) resumes on these executors once
  // it is done: they run until nothing is left, so it never comes back to a
  // freed one. The bound only catches a hang.
  void drain() {
    QElapsedTimer bound;
    bound.start();
    while (bound.elapsed() < 60000) {
      ioc.restart();
      ioc.poll();
      background.restart();
      background.poll();
      if (ioc.stopped() && background.stopped()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::cerr << "views host: work still out after 60 s at shutdown\n";
  }
  // What the host made goes, as it closes or as its start fails: the
  // answers held and the carets' wait end, the executors run until nothing
  // is left (the work still out resumes on them while the agent and the
  // thread store it writes through stand), then the agent, then the store,
  // then a store folder of the host's own.
  void windDown() {
    fakeHost.releaseHeld();
    caretBlink.reset();
    pump.stop();
    guard.reset();
    backgroundGuard.reset();
    drain();
    agent.reset();
    threadStore.reset();
    if (ownsStoreFolder) {
      std::error_code ignored;  // a temporary folder left behind is harmless
      std::filesystem::remove_all(storeFolder, ignored);
    }
  }
  // The window first: its views refer to the models. Then the pages the
  // screen freed go back to the system: each screen's engine and window (its
  // render thread, its GL context) free what they took into the allocator's
  // arenas, which keep those pages, scattered among live blocks, rather than
  // return them; a host changing screens all day grew by about 40 KB a
  // screen with no block of its heap left over. The trim walks every arena,
  // a few milliseconds a change.
  void closeScreen() {
    // Qt Quick keeps the images its items loaded in a cache for the whole
    // process, and its software renderer the textures made of them until
    // it draws a frame after the images go: the content goes first, the
    // cache is emptied and one more frame drawn, so that nothing the screen
    // drew outlives it. (A renderer on a thread of its own draws nothing
    // once the event loop has returned.)
    if (window && window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
      // The screen's content is the window's child (addContent).
      std::vector<QPointer<QQuickItem>> content;
      for (QQuickItem* item : window->findChildren<QQuickItem*>(Qt::FindDirectChildrenOnly)) {
        if (item != window->contentItem()) content.emplace_back(item);
      }
      for (const QPointer<QQuickItem>& item : content) delete item.data();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      window->releaseResources();
      (void)window->grabWindow();
    }
    // The window and its content (its children), then the screen's
    // context; what the screen's script still held goes with the
    // collection, before the models it may refer to.
    delete std::exchange(window, nullptr);
    screenContext.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (engine) engine->collectGarbage();
    models.reset();
    screen = nullptr;
    releaseFreedPages();
  }
};

ViewsHost::ViewsHost(ViewsHostOptions options, QObject* parent)
    : QObject(parent), state_(std::make_unique<State>(std::move(options))) {
  State& s = *state_;
  TolmL10n::setLanguageOverride(s.options.language);
  s.theme.setDark(s.options.dark);
  if (s.options.reduceMotion) s.theme.setReduceMotionOverride(true);

  for (const std::string& requestID : s.options.heldAnswers) s.fakeHost.holdAnswersTo(requestID);
  s.storeFolder = s.options.storeFolder;
  if (s.storeFolder.empty()) {
    s.storeFolder = temporaryStoreFolder();
    s.ownsStoreFolder = true;
  }
  // A start that fails (a store folder the host cannot use, a fixture that
  // is no conversation) winds down what it made as a host that ran does.
  try {
    start();
  } catch (...) {
    s.windDown();
    throw;
  }
}

void ViewsHost::start() {
  State& s = *state_;
  std::filesystem::create_directories(s.storeFolder);
  s.threadStore = std::make_unique<HostThreadStore>(s.storeFolder / "threads.sqlite", s.clock, s.ioc.get_executor());
  s.conversations = loadFixtureConversations(s.options.fixtures.empty() ? fixtureFolder() : s.options.fixtures,
                                             *s.threadStore->store(), s.ioc);
  s.agent = std::make_unique<FakeAgent>(*s.threadStore, s.clock, s.ioc.get_executor());
  // What an earlier run on this store left, the agent goes on from.
  for (const auto& [name, conversation] : s.conversations) {
    if (conversation.resumed) {
      s.agent->resume(conversation.hostID, conversation.agentID, conversation.messages, conversation.turns,
                      conversation.permissions);
    }
  }
  s.drafts = session::ComposerDraftCoordinator::make(s.threadStore->store(), s.ioc.get_executor());

  auto services = makeConversationServices(
      s.ioc.get_executor(), s.clock, [this](const std::string& url) { state_->fakeHost.openURL(url); },
      [this](const std::string& text) { state_->fakeHost.writePasteboard(text); });
  s.environment = std::make_unique<ConversationEnvironment>(std::move(services), s.theme);
  s.environment->setCapturePhaseOverride(s.options.capturePhase);
  s.environment->setRightToLeft(s.options.rightToLeft);

  support::Clock& caretClock = s.options.caretClock ? *s.options.caretClock : *s.clock;
  s.caretBlink = std::make_unique<CaretBlink>(s.ioc.get_executor(), caretClock);

  // The main executor runs between Qt's events, as in the application.
  QObject::connect(&s.pump, &QTimer::timeout, [this] { state_->poll(); });
  s.pump.start(10);
}

ViewsHost::~ViewsHost() {
  State& s = *state_;
  s.openNext = nullptr;  // a screen asked for and not yet opened stays closed
  // The window's scene graph goes with deferred deletions.
  s.closeScreen();
  s.contentComponents.clear();
  s.windowComponent.reset();
  s.engine.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  s.windDown();
}

const std::map<std::string, FixtureConversation>& ViewsHost::conversations() const { return state_->conversations; }
const FixtureConversation& ViewsHost::conversation(const std::string& name) const {
  return state_->conversations.at(name);
}
const FakeHostRecord& ViewsHost::record() const { return state_->fakeHost.record(); }
FakeHost& ViewsHost::fakeHost() { return state_->fakeHost; }
HostThreadStore& ViewsHost::threadStore() { return *state_->threadStore; }
const std::shared_ptr<session::ComposerDraftCoordinator>& ViewsHost::drafts() { return state_->drafts; }
FakeAgent& ViewsHost::agent() { return *state_->agent; }
ConversationEnvironment& ViewsHost::environment() { return *state_->environment; }
const ViewsHostOptions& ViewsHost::options() const { return state_->options; }
conversation::ViewTasks ViewsHost::tasks() {
  return conversation::ViewTasks{state_->ioc.get_executor(), state_->background.get_executor(), state_->clock.get()};
}
QQuickWindow* ViewsHost::window() const { return state_->window; }
std::size_t ViewsHost::qmlWarnings() const { return state_->qmlWarnings; }
const ViewsScreen* ViewsHost::screen() const { return state_->screen; }
ViewsScreenModels* ViewsHost::screenModels() { return state_->models.get(); }
observability::UIMotionTraceRecorder& ViewsHost::motion() { return state_->motion; }

void ViewsHost::recordMotion(observability::UIMotionTraceEvent event) {
  event.t = state_->motion.elapsedMs(state_->clock->now());
  state_->motion.record(std::move(event));
}

bool ViewsHost::open(const ViewsScreen& screen, std::optional<int> width, std::optional<int> height) {
  State& s = *state_;
  s.opening = true;
  const bool opened = openNow(screen, width, height);
  s.opening = false;
  Q_EMIT openingEnded();
  return opened;
}

void ViewsHost::openLater(const ViewsScreen& screen) {
  State& s = *state_;
  const bool scheduled = s.openNext != nullptr;
  s.openNext = &screen;
  if (scheduled) return;
  QTimer::singleShot(0, this, [this] {
    State& st = *state_;
    const ViewsScreen* next = std::exchange(st.openNext, nullptr);
    if (!next) return;
    st.opening = true;
    if (!openNow(*next, std::nullopt, std::nullopt)) std::cerr << "the screen \"" << next->name << "\" did not load\n";
    st.opening = false;
    Q_EMIT openingEnded();
  });
}

bool ViewsHost::screenPending() const { return state_->openNext != nullptr || state_->opening; }

void ViewsHost::makeEngine() {
  State& s = *state_;
  s.engine = std::make_unique<QQmlApplicationEngine>();
  QObject::connect(s.engine.get(), &QQmlEngine::warnings, this,
                   [this](const QList<QQmlError>& warnings) { state_->qmlWarnings += warnings.size(); });
  installUiModule(*s.engine, s.theme, findResourceBundle());
  installConversationModule(*s.engine, *s.environment);
  auto* style = s.engine->singletonInstance<conversation::ConversationStyle*>(
      qmlTypeId("Varn.Conversation", 1, 0, "ConversationStyle"));
  style->setIncreasedContrast(s.options.increaseContrast);
  style->setDifferentiateWithoutColor(s.options.differentiateWithoutColor);
  s.windowComponent =
      std::make_unique<QQmlComponent>(s.engine.get(), QUrl(QStringLiteral("qrc:/varn/testing/ViewsHostWindow.qml")));
}

bool ViewsHost::openNow(const ViewsScreen& screen, std::optional<int> width, std::optional<int> height) {
  State& s = *state_;
  s.closeScreen();
  try {
    s.models = std::make_unique<ViewsScreenModels>(screen.models ? screen.models(*this) : ViewsScreenModels{});
  } catch (const std::exception& error) {
    // A screen whose fixtures are missing or broken opens nothing; the
    // window stays empty and the host serves on.
    std::cerr << "the screen \"" << screen.name << "\" has no view models: " << error.what() << "\n";
    s.closeScreen();
    return false;
  }
  s.screen = &screen;
  if (!s.engine) makeEngine();
  s.screenContext = std::make_unique<QQmlContext>(s.engine->rootContext());
  s.screenContext->setContextProperty(QStringLiteral("viewsHost"), this);
  for (const auto& [name, model] : s.models->exposed()) s.screenContext->setContextProperty(name, model);
  QObject* made = s.windowComponent->isReady()
                      ? s.windowComponent->createWithInitialProperties(
                            {{QStringLiteral("title"), QString::fromStdString(screen.name)},
                             {QStringLiteral("width"), width.value_or(s.options.width.value_or(screen.width))},
                             {QStringLiteral("height"), height.value_or(s.options.height.value_or(screen.height))}},
                            s.screenContext.get())
                      : nullptr;
  s.window = qobject_cast<QQuickWindow*>(made);
  if (!s.window) {
    printErrors(*s.windowComponent);
    delete made;
    s.closeScreen();
    return false;
  }
  if (s.options.rightToLeft && !mirror(*s.window)) {
    std::cerr << "the window of the screen \"" << screen.name << "\" cannot be mirrored\n";
    s.closeScreen();
    return false;
  }
  // Shown before its content is made, as a window declared visible with its
  // content in it was: the conversation screen's timeline, made in a hidden
  // window shown after, drew a streamed reply's first row and no more.
  s.window->setVisible(true);
  std::unique_ptr<QQmlComponent>& content = s.contentComponents[screen.content.url()];
  if (!content) content = std::make_unique<QQmlComponent>(s.engine.get(), screen.content.url());
  if (!addContent(*content, screen.content, *s.window)) {
    // One that failed is not kept: the next opening reports anew.
    s.contentComponents.erase(screen.content.url());
    s.closeScreen();
    return false;
  }
  QElapsedTimer bound;
  bound.start();
  while (!s.window->isExposed() && bound.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return s.window->isExposed();
}

// An event loop of its own for the time, which sleeps between events; the
// pump's timer runs the executors in it as in the host's own loop.
void ViewsHost::settle(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
  state_->poll();
}

QImage ViewsHost::grab(const std::filesystem::path& path) {
  if (!state_->window) return {};
  QImage image = state_->window->grabWindow();
  if (!path.empty()) {
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
    image.save(QString::fromStdString(path.string()));
  }
  return image;
}

std::vector<ViewsElement> ViewsHost::elements() const {
  std::vector<ViewsElement> out;
  if (state_->window) out = collected(state_->window->contentItem());
  return out;
}

QVariantList ViewsHost::codeBlocks(const QString& conversation) const {
  QVariantList out;
  const auto found = state_->conversations.find(conversation.toStdString());
  if (found == state_->conversations.end()) return out;
  for (const domain::ChatMessage& message : found->second.messages) {
    const renderer::DisplayMessage display = renderer::DisplayMessage::make(message, {});
    for (const renderer::RenderNode& node : display.nodes) {
      const auto* text = node.asTextBlock();
      if (!text || text->thinking) continue;
      for (const markdown::MarkdownBlock& block : markdown::markdownBlocks(text->content)) {
        if (block.kind != markdown::MarkdownBlock::Kind::codeBlock) continue;
        QVariantMap entry;
        entry.insert(QStringLiteral("code"), ui::qs(block.code));
        entry.insert(QStringLiteral("language"), block.language ? QVariant(ui::qs(*block.language)) : QVariant());
        out.push_back(entry);
      }
    }
  }
  return out;
}

const std::string& ViewsHost::shownConversation() const { return state_->shownConversation; }

void ViewsHost::showConversation(std::string name) {
  state_->shownConversation = std::move(name);
  state_->attentionTrips.clear();
  state_->attentionReturn.reset();
}

void ViewsHost::openFromAttention(std::string name, conversation::AttentionAway away) {
  state_->attentionTrips.push_back({state_->shownConversation, std::move(away)});
  state_->shownConversation = std::move(name);
  state_->attentionReturn.reset();
  openLater(screenNamed("conversation"));
}

bool ViewsHost::canReturnFromAttention() const { return !state_->attentionTrips.empty(); }

void ViewsHost::returnFromAttention() {
  if (state_->attentionTrips.empty()) return;
  State::AttentionTrip trip = std::move(state_->attentionTrips.back());
  state_->attentionTrips.pop_back();
  state_->shownConversation = std::move(trip.from);
  state_->attentionReturn = std::move(trip.away);
  openLater(screenNamed("conversation"));
}

std::optional<conversation::AttentionAway> ViewsHost::takeAttentionReturn() {
  return std::exchange(state_->attentionReturn, std::nullopt);
}

void ViewsHost::presetNewThread(NewThreadPreset preset) { state_->newThreadPreset = std::move(preset); }

std::optional<ViewsHost::NewThreadPreset> ViewsHost::takeNewThreadPreset() {
  return std::exchange(state_->newThreadPreset, std::nullopt);
}

QVariantList ViewsHost::textNodes(const QString& conversation) const {
  QVariantList out;
  const auto found = state_->conversations.find(conversation.toStdString());
  if (found == state_->conversations.end()) return out;
  for (const domain::ChatMessage& message : found->second.messages) {
    const renderer::DisplayMessage display = renderer::DisplayMessage::make(message, {});
    for (const renderer::RenderNode& node : display.nodes) {
      const auto* text = node.asTextBlock();
      if (!text) continue;
      QVariantMap entry;
      entry.insert(QStringLiteral("id"), ui::qs(display.id));
      entry.insert(QStringLiteral("user"), display.role == domain::MessageRole::user);
      entry.insert(QStringLiteral("text"), ui::qs(text->content));
      entry.insert(QStringLiteral("thinking"), text->thinking);
      out.push_back(entry);
    }
  }
  return out;
}

void ViewsHost::copyText(const QString& text) { state_->environment->writePasteboard(text.toStdString()); }

std::string elementsJson(const std::vector<ViewsElement>& elements) {
  support::Json list = support::Json::array();
  for (const ViewsElement& element : elements) {
    support::Json item = support::Json::object();
    item["objectName"] = element.objectName;
    item["x"] = element.rect.x();
    item["y"] = element.rect.y();
    item["width"] = element.rect.width();
    item["height"] = element.rect.height();
    item["visible"] = element.visible;
    item["covered"] = element.covered;
    list.push_back(std::move(item));
  }
  return support::writeJson(list);
}

}  // namespace varn::ui::testing
