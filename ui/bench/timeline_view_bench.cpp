// The timeline view drawn by the software scene graph in an offscreen
// window, as the conversation screen draws it:
//
//   - ScrollFrameAtFiveThousand: the frame time of the timeline scrolled
//     2,000 points up from its tail at 20 points a frame, as a reader's drag
//     (so the list no longer holds its tail in place; the GUI thread's
//     time to move the list, make the delegates that come into view and
//     render the frame), the best median frame of the scrolls, at 5,000 messages
//     against 50 long messages that span the same distance and more
//     (x_at_50; the goal is 1.3 or less: the list makes delegates only near
//     the viewport, whatever the length of the conversation). Also the heap
//     the view holds per 1,000 messages (kb_per_1000: the model, its rows
//     and the list at 5,000 messages less the same at 50, per thousand).
//
//   bench_timeline_view
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <malloc.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "domain/tolm_snapshot.h"
#include "support/clock.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/timeline/timeline_services.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/ui_qml.h"

namespace timeline_view_bench {

using namespace varn;
using namespace varn::ui::conversation;

constexpr double kScrollDistance = 2000;
constexpr double kPointsPerFrame = 20;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "bench_timeline_view";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("VARN_UI_BUNDLE_DIR")) qputenv("VARN_UI_BUNDLE_DIR", VARN_UI_BUNDLE_BUILD_DIR);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// Alternating questions and answers; `words` words in each answer.
std::vector<domain::ChatMessage> conversation(int messages, int words) {
  std::vector<domain::ChatMessage> out;
  out.reserve(static_cast<std::size_t>(messages));
  std::string answer;
  for (int w = 0; w < words; ++w) answer += (w % 12 == 11) ? "timeline. " : "the reading anchor stays ";
  for (int i = 0; i < messages; ++i) {
    domain::ChatMessage m;
    m.id = "m" + std::to_string(i);
    m.agentID = "a1";
    const bool user = i % 2 == 0;
    m.role = user ? domain::MessageRole::user : domain::MessageRole::agent;
    m.turnID = "t" + std::to_string(i / 2);
    m.parts = {domain::MessagePart::text(user ? "Question " + std::to_string(i / 2) + ": why does it move?" : answer)};
    m.state = domain::MessageState::done;
    m.createdAt = support::Date{736214400.0 + i};
    m.position = domain::TranscriptCoordinate{"s", i};
    out.push_back(std::move(m));
  }
  return out;
}

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// One timeline in its own window, opened at its tail.
class Scene {
 public:
  explicit Scene(std::vector<domain::ChatMessage> messages) {
    timeline::TimelineListModel::Options options;
    options.agentID = "a1";
    options.clock = clock_;
    options.texts = timelineTexts();
    model_ = std::make_unique<timeline::TimelineListModel>(std::move(options));
    domain::TolmSnapshot snapshot;
    snapshot.messages = std::move(messages);
    model_->apply(std::move(snapshot), false);
    TimelineViewModel::Options view;
    view.model = model_.get();
    view.clock = clock_;
    view.texts = timelineTexts();
    view.reduceMotion = true;
    view.environment = &environment_;
    view.tasks = ViewTasks{ioc_.get_executor(), ioc_.get_executor(), clock_.get()};
    view_ = std::make_unique<TimelineViewModel>(std::move(view));
    view_->startOpening();
    ui::installUiModule(engine_, theme_, ui::findResourceBundle());
    ui::installConversationModule(engine_, environment_);
    engine_.rootContext()->setContextProperty("timelineView", view_.get());
    engine_.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
        "Window { visible: true; width: 600; height: 800; color: Theme.windowBackground\n"
        "  TimelineList { anchors.fill: parent; timeline: timelineView } }");
    window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().value(0));
    if (!window_) throw std::runtime_error("the timeline did not load");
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

  int rows() const { return view_->rowCount(); }

 private:
  void pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ioc_.restart();
    ioc_.poll();
  }

  boost::asio::io_context ioc_;
  std::shared_ptr<support::Clock> clock_ = support::systemClock();
  ui::ThemeObject theme_;
  ui::ConversationEnvironment environment_{
      ui::makeConversationServices(ioc_.get_executor(), clock_, [](const std::string&) {}, [](const std::string&) {}),
      theme_};
  std::unique_ptr<timeline::TimelineListModel> model_;
  std::unique_ptr<TimelineViewModel> view_;
  QQmlApplicationEngine engine_;
  QQuickWindow* window_ = nullptr;
  QQuickItem* list_ = nullptr;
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

}  // namespace timeline_view_bench
