// The timeline view drawn by the software scene graph in an offscreen window,
// as the conversation screen draws it; the GUI thread's time (what each
// measures, its goal and today's figure: docs/PERFORMANCE.md):
//   - ScrollFrameAtFiveThousand: a reader's drag up from the tail.
//   - OpenAtTenThousand: a long conversation opened at its tail.
//   - TokenAtTailOfLongTurn: a streamed token at the tail of a long turn.
//   - DeltaAfterScrollingThrough: a streamed delta, and the resident memory,
//     after scrolling through every message and back.
//   - OlderPageAtTheTop: an older page of 100 landing above a reader at the
//     top of 3,000 messages, against the same page above 300.
//   - OlderPagesUpTheScreen: a reader's finger up the views host's composed
//     conversation screen (560x820) from the tail of the fixture `timeline`
//     to its first message, 100 points a frame, while its 29 older pages
//     land (the thread store's, then the fake host's): the GUI thread's
//     stretches away from its event loop, the gaps of a 1 ms timer, within
//     a quarter of a second of a page's rows going in (the longest, page_ms;
//     how many over a frame of 16 ms, page_over_16), against the same finger
//     back down over the rows it read, where no page lands (floor_ms,
//     floor_over_16; x_floor the longest against the floor's longest). Each
//     round is a child run of this program (neither inherits the other's
//     heap or caches); the medians of the rounds.
//   - OlderPagesUpTheWindow: the same walk in a real window on the X display
//     (scripts/with-xvfb), drawn by Qt's own scene graph and render loop:
//     the whole climb's stretches over a frame (up_over_16; of them, those
//     in which the list's content height changed, up_over_16_grown) against
//     the walk back down's (floor_over_16; x_over_16, the climb's count over
//     the floor's plus one against the floor's plus one), and the drags each
//     way took (up_drags, down_drags; x_drags their ratio: 1 where a drag up
//     moves the list as far as a drag down); the finger drags on at the top
//     while a page comes, where the screen's walk waits.
// Left out: the store and the host (messages go into the timeline's model),
// but for OlderPagesUpTheScreen, which reads its pages from both.
//
//   bench_timeline_view
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/tolm_snapshot.h"
#include "support/clock.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/ui_qml.h"
#include "ui/bench/view_bench.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace timeline_view_bench {

using namespace varn;
using namespace varn::ui::conversation;

constexpr double kScrollDistance = 2000;
constexpr double kPointsPerFrame = 20;

QGuiApplication& application() { return ui::bench::offscreenApplication(); }
using ui::bench::median;
using ui::bench::threadSeconds;

// Alternating questions and answers; `words` words in each answer.
std::vector<domain::ChatMessage> conversation(int messages, int words) {
  std::vector<domain::ChatMessage> out;
  out.reserve(static_cast<std::size_t>(messages));
  std::string answer;
  for (int w = 0; w < words; ++w) answer += (w % 12 == 11) ? "timeline. " : "the reading anchor stays ";
  for (int i = 0; i < messages; ++i) {
    out.push_back(ui::bench::alternatingMessage(
        i, i % 2 == 0 ? "Question " + std::to_string(i / 2) + ": why does it move?" : answer));
  }
  return out;
}

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// One live turn of `messages` messages: a prompt, then commentary and tool
// calls taking turns, and a reply still streaming last.
domain::TolmSnapshot liveTurn(int messages) {
  domain::TolmSnapshot snapshot;
  const auto add = [&](domain::MessageRole role, domain::MessagePart part, domain::MessageState state) {
    domain::ChatMessage m;
    const int i = static_cast<int>(snapshot.messages.size());
    m.id = "m" + std::to_string(i);
    m.agentID = "a1";
    m.role = role;
    m.turnID = "t";
    if (role == domain::MessageRole::agent) m.agentPhase = domain::AgentMessagePhase::commentary;
    m.parts = {std::move(part)};
    m.state = state;
    m.createdAt = support::Date{736214400.0 + i};
    m.position = domain::TranscriptCoordinate{"s", i};
    snapshot.messages.push_back(std::move(m));
  };
  add(domain::MessageRole::user, domain::MessagePart::text("Why does the list jump when the page loads?"),
      domain::MessageState::done);
  for (int i = 1; i + 1 < messages; ++i) {
    if (i % 2 == 1) {
      add(domain::MessageRole::agent, domain::MessagePart::text("Reading the window code around the anchor."),
          domain::MessageState::done);
    } else {
      const std::string id = "c" + std::to_string(i);
      add(domain::MessageRole::agent,
          domain::MessagePart::toolCall(domain::ToolCallPart(id, "Bash", "Run the tests", "", std::string("make test"),
                                                             domain::ToolCallState::done, std::nullopt,
                                                             std::int64_t{0}, std::nullopt, std::nullopt)),
          domain::MessageState::done);
    }
  }
  add(domain::MessageRole::agent, domain::MessagePart::text("The anchor"), domain::MessageState::streaming);
  snapshot.messages.back().agentPhase.reset();
  domain::ChatTurn turn;
  turn.id = "t";
  turn.agentID = "a1";
  turn.status = domain::TurnStatus::active;
  turn.startedAt = support::Date{736214400.0};
  snapshot.turns.push_back(turn);
  return snapshot;
}

// One timeline in its own window, opened at its tail.
class Scene {
 public:
  explicit Scene(std::vector<domain::ChatMessage> messages, const char* qml = ui::bench::kTimelineWindowQml)
      : Scene(snapshotOf(std::move(messages)), false, qml) {}
  Scene(domain::TolmSnapshot snapshot, bool followsProseInput, const char* qml = ui::bench::kTimelineWindowQml) {
    timeline::TimelineListModel::Options options;
    options.agentID = "a1";
    options.clock = clock_;
    options.texts = timelineTexts();
    options.followsProseInput = followsProseInput;
    model_ = std::make_unique<timeline::TimelineListModel>(std::move(options));
    if (!snapshot.messages.empty() && snapshot.messages.back().state == domain::MessageState::streaming) {
      tail_ = snapshot.messages.back();
    }
    model_->apply(std::move(snapshot), false);
    if (tail_) model_->upsert(*tail_, true, true);
    TimelineViewModel::Options view;
    view.model = model_.get();
    view.clock = clock_;
    view.texts = timelineTexts();
    view.reduceMotion = true;
    view.environment = &environment_;
    view.tasks = ViewTasks{ioc_.get_executor(), ioc_.get_executor(), clock_.get()};
    view_ = std::make_unique<TimelineViewModel>(std::move(view));
    view_->startOpening();
    context_ = std::make_unique<QQmlContext>(engine_.rootContext());
    context_->setContextProperty("timelineView", view_.get());
    window_ = ui::bench::timelineWindow(engine_, *context_, qml);
    list_ = window_->findChild<QQuickItem*>("conversation.timeline");
    if (!list_) throw std::runtime_error("no timeline list");
    QElapsedTimer bound;
    bound.start();
    while (!view_->tailShown() && bound.elapsed() < 60000) pump();
    if (!view_->tailShown()) throw std::runtime_error("the timeline never showed its tail");
    for (int i = 0; i < 5; ++i) pump();
  }
  ~Scene() {
    delete window_;
    QCoreApplication::processEvents();
  }

  // The median frame of one scroll up from the tail, in seconds; the list is
  // back at its tail afterwards (untimed).
  double scroll() {
    std::vector<double> frames;
    const double start = list_->property("contentY").toDouble();
    // As a reader's drag: the list stops following its tail.
    view_->reportUserScrolling(true);
    for (double moved = kPointsPerFrame; moved <= kScrollDistance; moved += kPointsPerFrame) {
      const auto began = std::chrono::steady_clock::now();
      list_->setProperty("contentY", start - moved);
      QCoreApplication::processEvents();
      benchmark::DoNotOptimize(window_->grabWindow());
      frames.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    view_->reportUserScrolling(false);
    view_->jumpToLatest();
    for (int i = 0; i < 3; ++i) pump();
    std::nth_element(frames.begin(), frames.begin() + static_cast<long>(frames.size() / 2), frames.end());
    return frames[frames.size() / 2];
  }

  // The GUI thread's time for one more token of the streaming reply, from
  // its upsert to the rendered frame, in seconds.
  double token() {
    support::SharedText& text = std::get<domain::part::Text>(tail_->parts[0].value).value.content;
    // Cut back now and then, so the reply's length stays about the same.
    if (++tokens_ % 64 == 0) text = text.prefix(10);
    text += " stays";
    const double began = threadSeconds();
    model_->upsert(*tail_, true, true);
    model_->advanceFrame(clock_->now().secondsSince2001);
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window_->grabWindow());
    return threadSeconds() - began;
  }

  // The GUI thread's time for an older page of 100 messages landing above
  // the reader at the list's top, from its presentation (the page prepended
  // to the model, as the conversation screen presents a page) to the
  // rendered frame, in seconds.
  double landOlderPage() {
    const double top = list_->property("originY").toDouble() - list_->property("topMargin").toDouble();
    list_->setProperty("contentY", top);
    for (int i = 0; i < 3; ++i) pump();
    // What the jump let go is deleted, as the event loop would after it: a
    // call from here is in no event loop, where the released delegates
    // would stay among the list's items for every later frame to walk.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<domain::ChatMessage> page;
    for (int i = 0; i < 100; ++i) page.push_back(ui::bench::alternatingMessage(oldest_ - 100 + i, "An older line."));
    oldest_ -= 100;
    const double began = threadSeconds();
    model_->prepend(std::move(page));
    view_->refresh();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window_->grabWindow());
    return threadSeconds() - began;
  }

  int rows() const { return view_->rowCount(); }
  std::size_t heldRowModels() const { return view_->heldRowModels(); }

  // Scrolls up a viewport a frame to the first row, then back to the tail.
  void scrollThrough() {
    view_->reportUserScrolling(true);
    const double step = list_->property("height").toDouble();
    for (int frames = 0; frames < 100000; ++frames) {
      const double y = list_->property("contentY").toDouble();
      const double top = list_->property("originY").toDouble();
      if (y <= top + 0.5) break;
      list_->setProperty("contentY", std::max(top, y - step));
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      benchmark::DoNotOptimize(window_->grabWindow());
    }
    view_->reportUserScrolling(false);
    view_->jumpToLatest();
    for (int i = 0; i < 10; ++i) {
      pump();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

 private:
  static domain::TolmSnapshot snapshotOf(std::vector<domain::ChatMessage> messages) {
    domain::TolmSnapshot snapshot;
    snapshot.messages = std::move(messages);
    return snapshot;
  }

  void pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ioc_.restart();
    ioc_.poll();
  }

  // Every scene draws in the program's one engine, as the program's
  // windows do: a module's singleton belongs to the first engine that reads
  // it, so the views of a second engine would find no theme and no
  // environment.
  struct Shared {
    ui::bench::ConversationViews views;
    QQmlApplicationEngine engine;
    Shared() {
      ui::installUiModule(engine, views.theme, ui::findResourceBundle());
      ui::installConversationModule(engine, views.environment);
    }
  };
  static Shared& shared() {
    static Shared* one = new Shared;
    return *one;
  }
  boost::asio::io_context& ioc_ = shared().views.ioc;
  std::shared_ptr<support::Clock>& clock_ = shared().views.clock;
  ui::ConversationEnvironment& environment_ = shared().views.environment;
  QQmlApplicationEngine& engine_ = shared().engine;
  std::unique_ptr<timeline::TimelineListModel> model_;
  std::unique_ptr<TimelineViewModel> view_;
  std::unique_ptr<QQmlContext> context_;
  QQuickWindow* window_ = nullptr;
  QQuickItem* list_ = nullptr;
  std::optional<domain::ChatMessage> tail_;
  int tokens_ = 0;
  int oldest_ = 0;  // the index of the oldest message an older page brought
};

void ScrollFrameAtFiveThousand(benchmark::State& state) {
  application();
  const std::size_t empty = heapInUse();
  auto few = std::make_unique<Scene>(conversation(50, 240));
  const std::size_t withFew = heapInUse();
  auto many = std::make_unique<Scene>(conversation(5000, 24));
  const std::size_t withMany = heapInUse();
  double best = std::numeric_limits<double>::infinity();
  double floor = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    best = std::min(best, many->scroll());
    floor = std::min(floor, few->scroll());
  }
  state.counters["frame_us"] = best * 1e6;
  state.counters["at_50_us"] = floor * 1e6;
  state.counters["x_at_50"] = best / floor;
  state.counters["rows"] = many->rows();
  // The second scene costs its own heap and the messages' difference.
  const double perScene = static_cast<double>(withFew - empty);
  state.counters["kb_per_1000"] =
      (static_cast<double>(withMany - withFew) - perScene) / 1024.0 / ((5000.0 - 50.0) / 1000.0);
}
BENCHMARK(ScrollFrameAtFiveThousand)->Iterations(5)->Unit(benchmark::kMillisecond);

// The conversation screen's foot over the scrolling rows, as it lies at
// 600 by 800: the canvas behind the records and the dock, the model's
// capsule, the attention card and the composer's panel, drawn with their
// materials' opaque grounds, or (the floor) with the translucent fills
// they replace.
std::string dockWindowQml(const std::string& canvas, const std::string& card, const std::string& panel,
                          const std::string& capsule) {
  return "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
         "Window { visible: true; width: 600; height: 800; color: Theme.palette.contentCanvas\n"
         "  TimelineList { anchors.fill: parent; timeline: timelineView; bottomInset: 330; bottomFade: true }\n"
         "  Rectangle { y: 470; width: parent.width; height: 330; color: " + canvas + " }\n"
         "  Rectangle { x: 436; y: 476; width: 148; height: 26; radius: 13; color: " + capsule + " }\n"
         "  Rectangle { x: 16; y: 510; width: 568; height: 278; radius: 24; color: " + card + "\n"
         "    border.width: 1; border.color: Theme.palette.hairline }\n"
         "  Rectangle { x: 28; y: 688; width: 544; height: 88; radius: 23; color: " + panel + "\n"
         "    border.width: 1; border.color: Theme.palette.hairline } }";
}

// The median frame of a scroll under the conversation screen's foot drawn
// with its grounds, against the same scroll under the translucent fills
// they replace.
void ScrollFrameUnderTheDocksGrounds(benchmark::State& state) {
  application();
  const std::string groundsQml = dockWindowQml("Theme.palette.contentCanvas", "ConversationStyle.floatingGround",
                                               "ConversationStyle.panelGround(1)", "Theme.palette.contentCanvas");
  const std::string fillsQml = dockWindowQml("'transparent'", "ConversationStyle.floating",
                                             "Qt.rgba(0.965, 0.965, 0.965, 0.8)", "'transparent'");
  auto grounds = std::make_unique<Scene>(conversation(500, 60), groundsQml.c_str());
  auto fills = std::make_unique<Scene>(conversation(500, 60), fillsQml.c_str());
  ui::bench::medianRatio(state, "grounds", [&] { return grounds->scroll(); }, "fills", [&] { return fills->scroll(); });
}
BENCHMARK(ScrollFrameUnderTheDocksGrounds)->Iterations(5)->Unit(benchmark::kMillisecond);

// A conversation of `messages` messages as `conversation` makes them, the
// last a reply still streaming.
domain::TolmSnapshot streamingConversation(int messages) {
  domain::TolmSnapshot snapshot;
  snapshot.messages = conversation(messages - 1, 24);
  domain::ChatMessage tail = snapshot.messages.back();
  tail.id = "m" + std::to_string(messages - 1);
  tail.turnID = "t" + std::to_string((messages - 1) / 2);
  tail.role = domain::MessageRole::agent;
  tail.parts = {domain::MessagePart::text("The anchor")};
  tail.state = domain::MessageState::streaming;
  tail.createdAt = support::Date{736214400.0 + messages};
  tail.position = domain::TranscriptCoordinate{"s", messages - 1};
  snapshot.messages.push_back(std::move(tail));
  return snapshot;
}

// Resident memory in bytes, after the allocator handed back its free pages.
double residentBytes() {
  malloc_trim(0);
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void TokenAtTailOfLongTurn(benchmark::State& state) {
  application();
  auto few = std::make_unique<Scene>(liveTurn(50), true);
  auto many = std::make_unique<Scene>(liveTurn(3000), true);
  for (int i = 0; i < 20; ++i) {
    few->token();
    many->token();
  }
  std::vector<double> large;
  std::vector<double> small;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) large.push_back(many->token());
    for (int i = 0; i < 10; ++i) small.push_back(few->token());
  }
  const double atLarge = median(large);
  const double atSmall = median(small);
  state.counters["token_us"] = atLarge * 1e6;
  state.counters["at_50_us"] = atSmall * 1e6;
  state.counters["x_at_50"] = atLarge / atSmall;
  state.counters["rows"] = many->rows();
}
BENCHMARK(TokenAtTailOfLongTurn)->Iterations(20)->Unit(benchmark::kMillisecond);

void OpenAtTenThousand(benchmark::State& state) {
  application();
  const std::vector<domain::ChatMessage> many = conversation(10000, 24);
  const std::vector<domain::ChatMessage> few = conversation(50, 24);
  const auto open = [](const std::vector<domain::ChatMessage>& messages) {
    std::vector<domain::ChatMessage> copy = messages;
    const double began = threadSeconds();
    auto scene = std::make_unique<Scene>(std::move(copy));
    const double took = threadSeconds() - began;
    scene.reset();
    return took;
  };
  open(few);  // compiles the QML
  ui::bench::medianRatio(
      state, "open", [&] { return open(many); }, "at_50", [&] { return open(few); });
}
BENCHMARK(OpenAtTenThousand)->Iterations(5)->Unit(benchmark::kMillisecond);

void DeltaAfterScrollingThrough(benchmark::State& state) {
  application();
  auto scene = std::make_unique<Scene>(streamingConversation(10000), true);
  for (int i = 0; i < 20; ++i) scene->token();
  std::vector<double> before;
  std::vector<double> after;
  double rssBefore = 0;
  double rssAfter = 0;
  double held = 0;
  for (auto _ : state) {
    before.clear();
    for (int i = 0; i < 40; ++i) before.push_back(scene->token());
    rssBefore = residentBytes();
    scene->scrollThrough();
    held = static_cast<double>(scene->heldRowModels());
    for (int i = 0; i < 40; ++i) after.push_back(scene->token());
    rssAfter = residentBytes();
  }
  state.counters["before_us"] = median(before) * 1e6;
  state.counters["after_us"] = median(after) * 1e6;
  state.counters["x_before"] = median(after) / median(before);
  state.counters["rss_before_mb"] = rssBefore / 1e6;
  state.counters["rss_after_mb"] = rssAfter / 1e6;
  state.counters["rss_x_before"] = rssAfter / rssBefore;
  state.counters["held_row_models"] = held;
}
BENCHMARK(DeltaAfterScrollingThrough)->Iterations(1)->Unit(benchmark::kMillisecond);

void OlderPageAtTheTop(benchmark::State& state) {
  application();
  auto few = std::make_unique<Scene>(conversation(300, 24));
  auto many = std::make_unique<Scene>(conversation(3000, 24));
  few->landOlderPage();  // the rows' QML compiled
  many->landOlderPage();
  ui::bench::medianRatio(
      state, "page", [&] { return many->landOlderPage(); }, "at_300", [&] { return few->landOlderPage(); });
}
BENCHMARK(OlderPageAtTheTop)->Iterations(5)->Unit(benchmark::kMillisecond);

// --- older pages through the composed screen -----------------------------------------

constexpr const char* kOlderChildVariable = "VARN_TIMELINE_VIEW_BENCH_OLDER_CHILD";
constexpr double kFingerPointsPerFrame = 100;
constexpr int kFrameMs = 16;
// A stretch within this of rows going in above the others is the page's.
constexpr qint64 kLandingNs = 250'000'000;
// Only a walk that hangs takes this long (the fixture's walk up and back
// down takes about five minutes).
constexpr qint64 kWalkBoundMs = 1'200'000;

// The GUI thread's stretches away from its event loop, the gaps of a 1 ms
// timer over 2 ms, each with when it began and ended (from the making) and
// whether a watched value changed in it.
class Stretches {
 public:
  struct Stretch {
    qint64 began = 0;
    qint64 ended = 0;
    bool watchedChanged = false;
    double ms() const { return static_cast<double>(ended - began) / 1e6; }
  };
  explicit Stretches(std::function<double()> watched) : watched_(std::move(watched)) {
    clock_.start();
    seen_ = watched_();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const double value = watched_();
      if (now - last_ > 2'000'000) kept_.push_back({last_, now, value != seen_});
      seen_ = value;
      last_ = now;
    });
    timer_.start();
  }
  qint64 now() const { return clock_.nsecsElapsed(); }
  std::vector<Stretch> since(qint64 from) const {
    std::vector<Stretch> out;
    for (const Stretch& s : kept_) {
      if (s.began >= from) out.push_back(s);
    }
    return out;
  }

 private:
  std::function<double()> watched_;
  double seen_ = 0;
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 last_ = 0;
  std::vector<Stretch> kept_;
};

// Lets the event loop run for one frame's time.
void oneFrame() {
  QEventLoop loop;
  QTimer::singleShot(kFrameMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// A reader's finger on the screen's timeline: drags of most of the list's
// height, 100 points a frame, lifted still (the input's clock rests before
// the lift) so that the list is not flung on.
class Finger {
 public:
  Finger(QQuickWindow& window, QQuickItem& list) : window_(window), list_(list) {}
  void drag(bool towardStart) {
    using ui::testing::sendMouse;
    const double distance = list_.height() * 0.7;
    const QPointF from = list_.mapToScene(QPointF(4, list_.height() * (towardStart ? 0.15 : 0.85)));
    const double sign = towardStart ? 1 : -1;
    sendMouse(window_, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton, time_ += kFrameMs);
    sendMouse(window_, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, time_ += kFrameMs);
    oneFrame();
    double moved = 0;
    while (moved < distance) {
      moved = std::min(distance, moved + kFingerPointsPerFrame);
      sendMouse(window_, QEvent::MouseMove, from + QPointF(0, sign * moved), Qt::NoButton, Qt::LeftButton,
                time_ += kFrameMs);
      oneFrame();
    }
    sendMouse(window_, QEvent::MouseButtonRelease, from + QPointF(0, sign * distance), Qt::LeftButton, Qt::NoButton,
              time_ += 400);
    oneFrame();
  }

 private:
  QQuickWindow& window_;
  QQuickItem& list_;
  quint64 time_ = 1000;
};

// What one walk up and back down measured, in milliseconds.
struct OlderWalk {
  double pages = 0;
  double upDrags = 0;
  double downDrags = 0;
  double upOverGrown = 0;  // the climb's stretches over a frame in which the content's height changed
  double pageMs = 0;     // the longest stretch within a landing
  double pageOver = 0;   // the landings' stretches over a frame
  double upMs = 0;       // the longest of the whole walk up
  double upOver = 0;
  double floorMs = 0;    // the longest of the walk back down
  double floorOver = 0;
};

// `dragsOn`: the finger drags on at the top while a page comes, as a
// reader's does (else it waits there, a frame at a time).
OlderWalk walkOlderPages(bool dragsOn) {
  ui::bench::offscreenApplication();
  OlderWalk out;
  ui::testing::ViewsHostOptions options;
  options.width = 560;
  options.height = 820;
  const ui::testing::ViewsScreenRegistry registry = ui::testing::allScreens();
  ui::testing::ViewsHost host(options);
  host.showConversation("timeline");
  if (!host.open(*registry.find("conversation"))) throw std::runtime_error("the screen did not open");
  const ui::testing::ViewsScreenModels* models = host.screenModels();
  for (int waited = 0; models && models->settled && !models->settled(); waited += kFrameMs) {
    if (waited > 60000) throw std::runtime_error("the screen did not settle");
    oneFrame();
  }
  for (int i = 0; i < 30; ++i) oneFrame();
  QQuickWindow& window = *host.window();
  QQuickItem* list = ui::testing::namedItem(window.contentItem(), QStringLiteral("conversation.timeline"));
  auto* rows = list ? qobject_cast<TimelineViewModel*>(list->property("model").value<QObject*>()) : nullptr;
  if (!rows) throw std::runtime_error("no timeline list");
  const Stretches stretches([list] { return list->property("contentHeight").toDouble(); });
  std::vector<qint64> landings;  // when rows went in above the others
  QObject::connect(rows, &QAbstractItemModel::rowsAboutToBeInserted, list, [&](const QModelIndex&, int first, int) {
    // A page held back goes in a few rows a frame: its first piece.
    if (first == 0 && !rows->shownRows().insertsHeld()) ++out.pages;
  });
  QObject::connect(rows, &QAbstractItemModel::rowsInserted, list, [&](const QModelIndex&, int first, int) {
    if (first == 0) landings.push_back(stretches.now());
  });

  const auto olderIndicator = [&] { return rows->showsOlderIndicator(); };
  Finger finger(window, *list);
  QElapsedTimer bound;
  bound.start();
  const qint64 upFrom = stretches.now();
  while (!(list->property("atYBeginning").toBool() && !olderIndicator())) {
    if (bound.elapsed() > kWalkBoundMs) throw std::runtime_error("the walk up never reached the first message");
    if (!dragsOn && list->property("atYBeginning").toBool()) {
      oneFrame();  // the page comes
    } else {
      finger.drag(true);
      ++out.upDrags;
    }
  }
  for (int i = 0; i < 30; ++i) oneFrame();
  const qint64 downFrom = stretches.now();
  while (!list->property("atYEnd").toBool()) {
    if (bound.elapsed() > kWalkBoundMs) throw std::runtime_error("the walk down never reached the tail");
    finger.drag(false);
    ++out.downDrags;
  }
  for (int i = 0; i < 30; ++i) oneFrame();
  for (const Stretches::Stretch& s : stretches.since(upFrom)) {
    const bool up = s.began < downFrom;
    const bool landing = std::any_of(landings.begin(), landings.end(),
                                     [&](qint64 at) { return s.ended >= at && s.began <= at + kLandingNs; });
    const bool over = s.ms() > kFrameMs;
    if (up) {
      out.upMs = std::max(out.upMs, s.ms());
      out.upOver += over ? 1 : 0;
      out.upOverGrown += over && s.watchedChanged ? 1 : 0;
      if (landing) {
        out.pageMs = std::max(out.pageMs, s.ms());
        out.pageOver += over ? 1 : 0;
      }
    } else {
      out.floorMs = std::max(out.floorMs, s.ms());
      out.floorOver += over ? 1 : 0;
    }
  }
  return out;
}

// A child run is this program with `kOlderChildVariable` set and only this
// benchmark picked: it walks (in a real window when the variable says
// "window"), writes what it measured and ends at once.
void OlderPagesChild(benchmark::State&) {
  ui::bench::childRunDone([] {
    const bool window = qEnvironmentVariable(kOlderChildVariable) == QStringLiteral("window");
    if (window) qputenv(ui::bench::kRealWindowVariable, "1");
    const OlderWalk w = walkOlderPages(window);
    std::printf("older %.0f %.3f %.0f %.3f %.0f %.3f %.0f %.0f %.0f %.0f\n", w.pages, w.pageMs, w.pageOver, w.upMs,
                w.upOver, w.floorMs, w.floorOver, w.upDrags, w.downDrags, w.upOverGrown);
  });
}
const bool kOlderChild = std::getenv(kOlderChildVariable) &&
                         benchmark::RegisterBenchmark("OlderPagesChild", OlderPagesChild)->Iterations(1) != nullptr;

// The walks of the rounds, each a child run ("walk" offscreen, "window" in
// a real window), their medians as counters; each round's figures go to
// the error output as they come, for rounds interleaved with another build.
void olderWalkRounds(benchmark::State& state, const char* how) {
  const std::pair<const char*, double OlderWalk::*> counters[] = {
      {"pages", &OlderWalk::pages},       {"page_ms", &OlderWalk::pageMs},     {"page_over_16", &OlderWalk::pageOver},
      {"up_ms", &OlderWalk::upMs},        {"up_over_16", &OlderWalk::upOver},  {"floor_ms", &OlderWalk::floorMs},
      {"floor_over_16", &OlderWalk::floorOver}, {"up_drags", &OlderWalk::upDrags},
      {"down_drags", &OlderWalk::downDrags},    {"up_over_16_grown", &OlderWalk::upOverGrown}};
  std::map<std::string, std::vector<double>> rounds;
  std::vector<double> overRatios;
  std::vector<double> dragRatios;
  for (auto _ : state) {
    const std::string text = ui::bench::childRunOutput(kOlderChildVariable, how, "^OlderPagesChild/");
    OlderWalk w;
    const std::size_t at = text.find("older ");
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "older %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &w.pages, &w.pageMs,
                    &w.pageOver, &w.upMs, &w.upOver, &w.floorMs, &w.floorOver, &w.upDrags, &w.downDrags,
                    &w.upOverGrown) != 10) {
      state.SkipWithError(("the child run failed: " + text).c_str());
      return;
    }
    std::fprintf(stderr, "%s round: %s", how, text.c_str() + at);
    for (const auto& [name, member] : counters) rounds[name].push_back(w.*member);
    overRatios.push_back((w.upOver + 1) / (w.floorOver + 1));
    dragRatios.push_back(w.downDrags > 0 ? w.upDrags / w.downDrags : 0);
  }
  for (const auto& [name, member] : counters) state.counters[name] = median(rounds[name]);
  state.counters["x_floor"] = state.counters["page_ms"] / state.counters["floor_ms"];
  state.counters["x_over_16"] = median(overRatios);
  state.counters["x_drags"] = median(dragRatios);
}

void OlderPagesUpTheScreen(benchmark::State& state) { olderWalkRounds(state, "walk"); }
BENCHMARK(OlderPagesUpTheScreen)->Iterations(3)->Unit(benchmark::kSecond);

void OlderPagesUpTheWindow(benchmark::State& state) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    state.SkipWithError("needs an X display (scripts/with-xvfb)");
    for (auto _ : state) {
    }
    return;
  }
  olderWalkRounds(state, "window");
}
BENCHMARK(OlderPagesUpTheWindow)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace timeline_view_bench
