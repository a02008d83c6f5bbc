// Agent prose and user bubbles through their QML views, drawn by the
// software scene graph in an offscreen window: the GUI thread's CPU time for
// the work and the frame that shows it, beside a floor measured in the same
// run. What each case measures, its goal and its figures are in
// docs/PERFORMANCE.md (StreamedReplyIntoTimeline, StreamedOpenings,
// SettleInTimeline, StreamedMarkdownPath, Settle, Emphasis).
//
//   bench_prose_view --benchmark_filter=Settle
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <time.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "domain/tolm_snapshot.h"
#include "markdown/cmark_tree.h"
#include "support/clock.h"
#include "support/shared_text.h"
#include "timeline/timeline_list_model.h"
#include "ui/bench/view_bench.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/lazy_column.h"
#include "ui/conversation/message/user_message_model.h"
#include "ui/conversation/prose/markdown_text_source.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/ui_qml.h"

namespace prose_view_bench {

using namespace varn;
using namespace varn::ui::conversation;

constexpr std::size_t kDelta = 40;

using ui::bench::median;
using ui::bench::threadSeconds;

// --- texts -------------------------------------------------------------------

const char* const kSentences[] = {
    ("The session layer merges an older page before the anchor is captured, so the view measures against the new "
     "first row. "),
    "A reader who scrolls back sees the text *jump* by a few hundred points each time a page arrives. ",
    "The fault lives in `session/timeline_windows.cpp`, where the **merge** happens first. ",
};

// Paragraphs of about 100 bytes each, `count` of them.
std::string paragraphs(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kSentences[i % std::size(kSentences)];
    text += "\n\n";
  }
  return text;
}

// One block of short lines without a blank line, about `bytes` long.
std::string longBlock(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "line " + std::to_string(i) + " of the build log: compiling unit " + std::to_string(i * 7) + "\n";
  }
  return text;
}

// One paragraph of about `bytes` with 64 bare URLs spread through it.
std::string paragraphWithURLs(std::size_t bytes) {
  const std::size_t gap = bytes / 64;
  std::string text;
  for (int url = 0; url < 64; ++url) {
    const std::size_t until = text.size() + gap;
    while (text.size() < until) text += "the reading anchor stays where the reader left it ";
    text += "see https://example.com/notes/" + std::to_string(url) + " for more ";
  }
  return text;
}

// Prose, lists, code blocks and a table, repeated to about `bytes`.
std::string mixedReply(std::size_t bytes) {
  static const std::string piece =
      "## Why it moves\n\nThe session layer merges an older page before the anchor is captured; see "
      "https://example.com/notes and the [design](https://example.com/d).\n\n"
      "- capture the anchor first\n- merge the page\n- restore the anchor after the merge\n\n"
      "1. one\n2. two\n\n"
      "```cpp\nconst auto anchor = view.capture();\nmodel.merge(page);\nview.restore(anchor);\n```\n\n"
      "| step | cost |\n| --- | ---: |\n| capture | 0.1 ms |\n| merge | 2 ms |\n\n"
      "> A quote with **strong** text and `code`.\n\n";
  std::string text;
  while (text.size() < bytes) text += piece;
  return text;
}

std::string urlLine(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "https://example.com/" + std::to_string(i) + " ";
  return text;
}

// Emphasis spans in one paragraph: `spans` of them, or as many as fill `bytes`.
std::string emphasis(std::size_t spans, std::size_t bytes = 0) {
  std::string text;
  for (std::size_t i = 0; bytes ? text.size() < bytes : i < spans; ++i) text += (i % 2 ? "**strong** " : "*word* ");
  return text;
}

// --- scenes ------------------------------------------------------------------

// The one window and QML engine of the program (the views' singletons
// serve one engine): each scene is an item on its stage, the only one shown
// while it is measured.
class Host {
 public:
  static Host& get() {
    static Host* host = new Host;  // lives as long as the program
    return *host;
  }
  QQmlEngine& engine() { return engine_; }
  QQuickItem* stage() const { return stage_; }
  QQuickWindow* window() const { return window_; }
  ui::ConversationEnvironment& environment() { return views_.environment; }
  boost::asio::io_context& ioc() { return views_.ioc; }
  std::shared_ptr<support::Clock> clock() const { return views_.clock; }
  void setReduceMotion(bool reduce) {
    if (reduce_ == reduce) return;
    reduce_ = reduce;
    views_.theme.setReduceMotionOverride(reduce);
  }

 private:
  Host() {
    ui::installUiModule(engine_, views_.theme, ui::findResourceBundle());
    ui::installConversationModule(engine_, views_.environment);
    engine_.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\n"
        "Window { visible: true; width: 600; height: 800; color: Theme.windowBackground\n"
        "  Item { objectName: \"stage\"; anchors.fill: parent } }");
    ui::resolveUrlsAsWritten(engine_);  // as the application does
    window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().value(0));
    stage_ = window_ ? window_->findChild<QQuickItem*>("stage") : nullptr;
    if (!stage_) throw std::runtime_error("the window did not load");
  }
  ui::bench::ConversationViews views_;  // the application first
  QQmlApplicationEngine engine_;
  QQuickWindow* window_ = nullptr;
  QQuickItem* stage_ = nullptr;
  std::optional<bool> reduce_;
};

// One scene: QML over the views' module, filling the window.
class Window {
 public:
  Window() = default;
  explicit Window(const QByteArray& body) { load(body); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  void load(const QByteArray& body, QObject* context = nullptr, const char* name = nullptr) {
    Host& host = Host::get();
    context_ = std::make_unique<QQmlContext>(host.engine().rootContext());
    if (context) context_->setContextProperty(name, context);
    QQmlComponent component(&host.engine());
    component.setData("import QtQuick\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
                      "Item { anchors.fill: parent\n" + body + "\n}",
                      QUrl());
    root_.reset(qobject_cast<QQuickItem*>(component.create(context_.get())));
    if (!root_) throw std::runtime_error(component.errorString().toStdString());
    root_->setParentItem(host.stage());
    activate();
  }
  ~Window() {
    root_.reset();
    QCoreApplication::processEvents();
  }

  void setReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    activate();
  }
  QQuickItem* find(const char* name) const { return root_ ? root_->findChild<QQuickItem*>(name) : nullptr; }
  // The rows each lazy column of the scene has made, first and count.
  using MadeRows = std::vector<std::tuple<const QQuickItem*, int, int>>;
  MadeRows madeRows() const {
    MadeRows made;
    if (root_) collectMadeRows(root_.get(), made);
    return made;
  }
  // Whether a settled text's blocks column shows rows.
  bool showsBlocks() const { return root_ && showsBlocks(root_.get()); }
  // Whether a text view of the scene settles its text on a worker now.
  bool settling() const { return root_ && settling(root_.get()); }
  QQuickItem* root() const { return root_.get(); }
  // This scene alone shown; events, ready tasks and one frame.
  void frame() {
    activate();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Host::get().ioc().restart();
    Host::get().ioc().poll();
    benchmark::DoNotOptimize(Host::get().window()->grabWindow());
  }
  ui::ConversationEnvironment& environment() { return Host::get().environment(); }
  boost::asio::io_context& ioc() { return Host::get().ioc(); }
  std::shared_ptr<support::Clock> clock() const { return Host::get().clock(); }

 private:
  void activate() {
    Host& host = Host::get();
    host.setReduceMotion(reduceMotion_);
    for (QQuickItem* scene : host.stage()->childItems()) scene->setVisible(scene == root_.get());
  }
  static bool showsBlocks(QQuickItem* item) {
    if (!item->isVisible()) return false;
    if (const auto* column = qobject_cast<ui::LazyColumn*>(item)) {
      if (column->objectName() == QLatin1String("markdown.blocks") && column->madeRowCount() > 0) return true;
    }
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.begin(), children.end(), [](QQuickItem* child) { return showsBlocks(child); });
  }
  static bool settling(QQuickItem* item) {
    if (const auto* model = item->property("model").value<QObject*>()) {
      if (model->property("settling").toBool()) return true;
    }
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.begin(), children.end(), [](QQuickItem* child) { return settling(child); });
  }
  static void collectMadeRows(QQuickItem* item, MadeRows& made) {
    if (const auto* column = qobject_cast<ui::LazyColumn*>(item)) {
      made.emplace_back(column, column->firstMadeRow(), column->madeRowCount());
    }
    for (QQuickItem* child : item->childItems()) collectMadeRows(child, made);
  }
  bool reduceMotion_ = false;
  std::unique_ptr<QQmlContext> context_;
  std::unique_ptr<QQuickItem> root_;
};

// A Markdown text view alone, in a scrolling area that follows its end as
// a reader of a streaming reply does.
class ProseScene {
 public:
  ProseScene()
      : window_("  Flickable { anchors.fill: parent; contentHeight: prose.height\n"
                "    contentY: Math.max(0, contentHeight - height)\n"
                "    MarkdownTextView { id: prose; objectName: \"prose\"; width: 560 } }") {
    view_ = window_.find("prose");
    if (!view_) throw std::runtime_error("no prose view");
  }
  Window& window() { return window_; }
  void show(const std::string& text, bool openTail) {
    view_->setProperty("isOpenTail", openTail);
    view_->setProperty("content", QString::fromStdString(text));
    window_.frame();
  }
  // The text as a streamed reply's part gives it: its owner's shared text,
  // which the view reads in C++ as it grows.
  void stream(const support::SharedText& text) {
    if (!source_) {
      source_ = std::make_unique<ui::MarkdownTextSource>();
      view_->setProperty("isOpenTail", true);
      view_->setProperty("source", QVariant::fromValue<QObject*>(source_.get()));
    }
    source_->setText(text);
  }
  QQuickItem* view() const { return view_; }

 private:
  std::unique_ptr<ui::MarkdownTextSource> source_;  // outlives the view that reads it
  Window window_;
  QQuickItem* view_ = nullptr;
};

// The thread time of `work` and the frames until it shows.
template <class Work>
double timed(Window& window, Work work) {
  const double start = threadSeconds();
  work();
  window.frame();
  window.frame();
  return threadSeconds() - start;
}

// Frames until one changes no lazy column's made rows, at least one.
void rest(Window& window) {
  Window::MadeRows before = window.madeRows();
  for (int frames = 0; frames < 1000; ++frames) {
    window.frame();
    Window::MadeRows now = window.madeRows();
    if (now == before) return;
    before = std::move(now);
  }
}

// The thread time of `work` until the first frame drawn once `landed()`
// (the text the work gives has reached the view) (`frame`), and until the
// lazy columns rest (`rest`). A frame may be drawn while the work waits, or
// while the bench's frame runs the events, and the columns' margins come
// in frames after the first: the first frame is timed where it is drawn,
// and the frames drawn until then counted (`frames`, that one with them).
struct Shown {
  double frame = 0;
  double rest = 0;
  int frames = 0;
};
template <class Work, class Landed>
Shown shown(Window& window, Work work, Landed landed) {
  const double start = threadSeconds();
  std::optional<double> drawn;
  int frames = 0;
  const QMetaObject::Connection timing =
      QObject::connect(Host::get().window(), &QQuickWindow::afterRendering, Host::get().window(), [&] {
        if (drawn) return;
        ++frames;
        if (landed()) drawn = threadSeconds();
      });
  work();
  window.frame();
  QObject::disconnect(timing);
  Shown times{(drawn ? *drawn : threadSeconds()) - start, 0, frames};
  rest(window);
  times.rest = threadSeconds() - start;
  return times;
}

// The best of each, over rounds.
void keepBest(Shown& best, const Shown& next) {
  best.frame = std::min(best.frame, next.frame);
  best.rest = std::min(best.rest, next.rest);
}
constexpr Shown kNoneYet{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0};

// cmark-gfm as it comes, parsing (and rendering) `text` on a heap that a
// parse of the same text has just left, as a run of parses leaves it: the
// views' own parses before it may leave the heap with more or less of
// cmark's pieces free for the taking.
double cmarkSeconds(const std::string& text, bool render) {
  benchmark::DoNotOptimize(markdown::CmarkTree(text, markdown::CmarkTree::Memory::heap).html().size());
  const double start = threadSeconds();
  markdown::CmarkTree tree(text, markdown::CmarkTree::Memory::heap);  // cmark-gfm's own allocation
  if (render) benchmark::DoNotOptimize(tree.html());
  return threadSeconds() - start;
}

// --- streamed into the timeline -------------------------------------------

class TimelineScene {
 public:
  explicit TimelineScene(std::size_t paragraphCount) : TimelineScene(paragraphs(paragraphCount)) {}
  // A reply of `text`, whose streamed deltas end every third one with
  // `separator` (a paragraph's end, or a list's next item).
  // `workers`: the views' background work runs on a worker thread, as in the
  // application, not on the GUI thread's executor.
  explicit TimelineScene(std::string text, std::string separator = "\n\n", bool workers = false)
      : separator_(std::move(separator)) {
    if (workers) pool_ = std::make_unique<boost::asio::thread_pool>(1);
    timeline::TimelineListModel::Options options;
    options.agentID = "a1";
    options.clock = window_.clock();
    options.texts = timelineTexts();
    options.followsProseInput = true;  // the text shows as it arrives, whatever the wall clock
    model_ = std::make_unique<timeline::TimelineListModel>(std::move(options));
    domain::ChatMessage question;
    question.id = "q";
    question.agentID = "a1";
    question.role = domain::MessageRole::user;
    question.turnID = "t";
    question.parts = {domain::MessagePart::text("Why does the view move?")};
    question.state = domain::MessageState::done;
    question.createdAt = support::Date{736214400.0};
    question.position = domain::TranscriptCoordinate{"s", 0};
    reply_ = question;
    reply_.id = "r";
    reply_.role = domain::MessageRole::agent;
    reply_.parts = {domain::MessagePart::text(std::move(text))};
    reply_.state = domain::MessageState::streaming;
    reply_.position = domain::TranscriptCoordinate{"s", 1};
    domain::TolmSnapshot snapshot;
    snapshot.messages = {question, reply_};
    model_->apply(std::move(snapshot), false);
    TimelineViewModel::Options view;
    view.model = model_.get();
    view.clock = window_.clock();
    view.texts = timelineTexts();
    view.reduceMotion = false;
    view.environment = &window_.environment();
    view.tasks = ViewTasks{window_.ioc().get_executor(),
                           pool_ ? support::Executor(pool_->get_executor()) : support::Executor(window_.ioc().get_executor()),
                           window_.clock().get()};
    view_ = std::make_unique<TimelineViewModel>(std::move(view));
    view_->startOpening();
    window_.load("  TimelineList { anchors.fill: parent; timeline: timelineView }", view_.get(), "timelineView");
    QElapsedTimer bound;
    bound.start();
    while (!view_->tailShown() && bound.elapsed() < 60000) window_.frame();
    if (!view_->tailShown()) throw std::runtime_error("the timeline never showed its tail");
    for (int i = 0; i < 5; ++i) window_.frame();
  }

  // The reply ends, and its text settles: the GUI thread's time until the
  // first frame that shows its settled rendering, and until the columns
  // rest. Waiting for a worker costs the GUI thread no time, and the
  // bench's looking for the views that settle is not counted.
  Shown settle() {
    rest(window_);
    bool ended = false;
    double looking = 0;
    const auto settling = [&] {
      const double began = threadSeconds();
      const bool now = window_.settling();
      looking += threadSeconds() - began;
      return now;
    };
    Shown times = shown(
        window_,
        [&] {
          reply_.state = domain::MessageState::done;
          model_->upsert(reply_, false, true);
          model_->advanceFrame(window_.clock()->now().secondsSince2001);
          ended = true;
          bool sawSettling = false;
          QElapsedTimer bound;
          bound.start();
          for (int idle = 0; bound.elapsed() < 60000; ++idle) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            window_.ioc().restart();
            window_.ioc().poll();
            if (settling()) {
              sawSettling = true;
              std::this_thread::sleep_for(std::chrono::microseconds(200));
              continue;
            }
            if (sawSettling || window_.showsBlocks()) return;
            if (idle % 50 == 49) return;  // a short text settles in the frame
          }
        },
        [&] { return ended && !settling() && window_.showsBlocks(); });
    times.frame -= looking;
    times.rest -= looking;
    return times;
  }
  // A full redraw of the window as it stands, nothing laid out again.
  double redraw() {
    QQuickItem* root = window_.root();
    return timed(window_, [&] { root->setX(root->x() == 0 ? 1 : 0); });
  }

  // The median thread time of `deltas` deltas.
  double stream(std::size_t deltas) {
    std::vector<double> times;
    for (std::size_t d = 0; d < deltas; ++d) {
      support::SharedText& content = reply_.parts[0].asText()->content;
      const std::string piece = kSentences[(sent_ / 3) % std::size(kSentences)];
      const std::size_t at = (sent_++ * kDelta) % piece.size();
      std::string delta = piece.substr(at, kDelta);
      if (sent_ % 3 == 0) delta += separator_;
      times.push_back(timed(window_, [&] {
        content += delta;
        model_->upsert(reply_, false, true);
        model_->advanceFrame(window_.clock()->now().secondsSince2001);
      }));
    }
    return median(std::move(times));
  }

 private:
  std::unique_ptr<boost::asio::thread_pool> pool_;  // outlives the views that post to it
  Window window_;  // its QML is loaded once the view model it shows stands
  std::unique_ptr<timeline::TimelineListModel> model_;
  std::unique_ptr<TimelineViewModel> view_;
  domain::ChatMessage reply_;
  std::string separator_;
  std::size_t sent_ = 0;
};

void StreamedReplyIntoTimeline(benchmark::State& state) {
  TimelineScene few(10);
  TimelineScene many(1000);
  double best = std::numeric_limits<double>::infinity();
  double floor = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    best = std::min(best, many.stream(60));
    floor = std::min(floor, few.stream(60));
  }
  state.counters["delta_us"] = best * 1e6;
  state.counters["at_10_us"] = floor * 1e6;
  state.counters["x_at_10"] = best / floor;
}
BENCHMARK(StreamedReplyIntoTimeline)->Iterations(3)->Unit(benchmark::kMillisecond);

// A reply's opening: the timeline reads the first line of a reply's text
// for what its rows show (a rule there draws the turn's hairline), so a
// reply that opens otherwise than with an ASCII letter must cost no more
// as it grows.
struct Opening {
  const char* label;
  const char* head;
  bool list;  // the whole reply one tight list
};
const Opening kOpenings[] = {
    {"letter", "", false},
    {"cyrillic", "\xD0\xA1\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xBA\xD0\xB0: \xD1\x81\xD0\xBB\xD0\xBE\xD0\xB9 "
     "\xD1\x81\xD0\xB5\xD1\x81\xD1\x81\xD0\xB8\xD0\xB8 \xD1\x81\xD0\xBB\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xB5\xD1\x82 "
     "\xD1\x81\xD1\x82\xD0\xB0\xD1\x80\xD1\x83\xD1\x8E \xD1\x81\xD1\x82\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x86\xD1\x83.\n\n",
     false},
    {"cjk", "\xE6\xA6\x82\xE8\xA6\x81\xEF\xBC\x9A\xE4\xBC\x9A\xE8\xAF\x9D\xE5\xB1\x82\xE5\x85\x88\xE5\x90\x88"
     "\xE5\xB9\xB6\xE8\xBE\x83\xE6\x97\xA7\xE7\x9A\x84\xE9\xA1\xB5\xE9\x9D\xA2\xE3\x80\x82\n\n",
     false},
    {"emoji", "\xF0\x9F\x93\x8B Summary: the session layer merges an older page first.\n\n", false},
    {"bold", "**Summary.** The session layer merges an older page first.\n\n", false},
    {"list", "", true},
    {"rule", "---\n\n", false},
    {"table", "| step | cost |\n| --- | ---: |\n| capture | 0.1 ms |\n| merge | 2 ms |\n\n", false},
    {"code fence", "```cpp\nconst auto anchor = view.capture();\nmodel.merge(page);\n```\n\n", false},
};

// A reply of about `bytes` with `opening`.
std::string openedReply(const Opening& opening, std::size_t bytes) {
  std::string text = opening.head;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (opening.list) text += "- ";
    text += kSentences[i % std::size(kSentences)];
    text += opening.list ? "\n" : "\n\n";
  }
  return text;
}

void StreamedOpenings(benchmark::State& state) {
  const Opening& opening = kOpenings[state.range(0)];
  const std::string separator = opening.list ? "\n- " : "\n\n";
  TimelineScene small(openedReply(opening, 4 * 1024), separator);
  TimelineScene large(openedReply(opening, 400 * 1024), separator);
  double best = std::numeric_limits<double>::infinity();
  double floor = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    best = std::min(best, large.stream(60));
    floor = std::min(floor, small.stream(60));
  }
  state.SetLabel(opening.label);
  state.counters["delta_us"] = best * 1e6;
  state.counters["at_4k_us"] = floor * 1e6;
  state.counters["x_at_4k"] = best / floor;
}
BENCHMARK(StreamedOpenings)->DenseRange(0, std::size(kOpenings) - 1)->Iterations(3)->Unit(benchmark::kMillisecond);

// --- settling in the timeline, in child runs ------------------------------

// The texts a reply settles with in the timeline.
std::string settledReply(int text) {
  switch (text) {
    case 0:
      return mixedReply(40 * 1024);
    case 1:
      return mixedReply(400 * 1024);
    default:
      return paragraphWithURLs(40 * 1024);
  }
}
const char* const kSettledLabels[] = {"mixed reply 40 KB", "mixed reply 400 KB", "paragraph with 64 URLs 40 KB"};

constexpr const char* kSettleChild = "VARN_BENCH_SETTLE_CHILD";

// A child run is this program with `kSettleChild` naming the text and only
// this benchmark picked: a reply of that text streams into the timeline and
// settles, the first settle of the process; then the window is redrawn.
void SettleChild(benchmark::State&) {
  ui::bench::childRunDone([] {
    TimelineScene scene(settledReply(std::atoi(std::getenv(kSettleChild))), "\n\n", true);
    const Shown settled = scene.settle();
    double redraw = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 5; ++i) redraw = std::min(redraw, scene.redraw());
    std::printf("settle %.9f %.9f %.9f %d\n", settled.frame, settled.rest, redraw, settled.frames);
  });
}
const bool kSettleChildRun = std::getenv(kSettleChild) &&
                             benchmark::RegisterBenchmark("SettleChild", SettleChild)->Iterations(1) != nullptr;

struct ChildSettle {
  Shown settled;
  double redraw = 0;
};

// This program run again to settle `text` once; what it measured.
ChildSettle settleInChild(int text) {
  const std::string output = ui::bench::childRunOutput(kSettleChild, std::to_string(text), "^SettleChild");
  ChildSettle measured;
  const std::size_t at = output.find("settle ");
  if (at == std::string::npos || std::sscanf(output.c_str() + at, "settle %lf %lf %lf %d", &measured.settled.frame,
                                             &measured.settled.rest, &measured.redraw, &measured.settled.frames) != 4) {
    throw std::runtime_error("the child run for " + std::to_string(text) + " failed: " + output);
  }
  return measured;
}

// The first settle of a reply in the composed timeline, each in a process
// of its own, against a full redraw of the same window in that process.
void SettleInTimeline(benchmark::State& state) {
  const int text = static_cast<int>(state.range(0));
  std::vector<double> frames;
  std::vector<double> rests;
  std::vector<double> redraws;
  std::vector<double> ratios;
  std::vector<double> drawn;
  for (auto _ : state) {
    const ChildSettle measured = settleInChild(text);
    frames.push_back(measured.settled.frame);
    drawn.push_back(measured.settled.frames);
    rests.push_back(measured.settled.rest);
    redraws.push_back(measured.redraw);
    ratios.push_back(measured.settled.frame / measured.redraw);
  }
  state.SetLabel(kSettledLabels[text]);
  state.counters["settle_ms"] = median(frames) * 1e3;
  state.counters["settle_rest_ms"] = median(rests) * 1e3;
  state.counters["redraw_ms"] = median(redraws) * 1e3;
  state.counters["x_redraw"] = median(ratios);
  // Frames drawn from the reply's end to the first that shows its settled
  // rendering, that one counted: those before the answer lands draw the
  // window as it was (the row's live refresh pulse animates meanwhile).
  state.counters["settle_frames"] = median(drawn);
}
BENCHMARK(SettleInTimeline)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond);

// --- the Markdown path while streaming --------------------------------------

double streamProse(ProseScene& scene, support::SharedText& text, std::size_t deltas, bool block) {
  std::vector<double> times;
  for (std::size_t d = 0; d < deltas; ++d) {
    std::string delta = block ? "line of the log " + std::to_string(d) + ": compiling unit\n"
                              : std::string(kSentences[d % std::size(kSentences)]).substr(0, kDelta);
    if (!block && d % 3 == 2) delta += "\n\n";
    times.push_back(timed(scene.window(), [&] {
      text += delta;
      scene.stream(text);
    }));
  }
  return median(std::move(times));
}

void StreamedMarkdownPath(benchmark::State& state) {
  const bool block = state.range(0) == 1;
  const auto make = [&](std::size_t bytes) { return block ? longBlock(bytes) : paragraphs(bytes / 100); };
  ProseScene small;
  ProseScene large;
  support::SharedText smallText = make(4 * 1024);
  support::SharedText largeText = make(400 * 1024);
  small.stream(smallText);
  large.stream(largeText);
  small.window().frame();
  large.window().frame();
  double best = std::numeric_limits<double>::infinity();
  double floor = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    best = std::min(best, streamProse(large, largeText, 40, block));
    floor = std::min(floor, streamProse(small, smallText, 40, block));
  }
  state.SetLabel(block ? "long block" : "paragraphs");
  state.counters["delta_us"] = best * 1e6;
  state.counters["at_4k_us"] = floor * 1e6;
  state.counters["x_at_4k"] = best / floor;
}
BENCHMARK(StreamedMarkdownPath)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// --- settling -----------------------------------------------------------------

// The same characters as one plain text item, laid out and drawn: what
// Qt's text engine alone costs for them.
double plainLayout(Window& window, QQuickItem* plain, const std::string& text) {
  plain->setProperty("text", QString());
  window.frame();
  return timed(window, [&] { plain->setProperty("text", QString::fromStdString(text)); });
}

// The settle of a streamed `text` on the GUI thread: light, then closed at
// once, until its first frame shows and until it rests.
Shown settleOf(ProseScene& scene, const std::string& text) {
  // Streamed, the light text has had its frames and rests.
  scene.show(text, true);
  rest(scene.window());
  // A long text settles on a worker: the GUI thread's time runs until
  // its answer has landed and is drawn.
  QObject* model = scene.view()->property("model").value<QObject*>();
  bool closed = false;
  return shown(
      scene.window(),
      [&] {
        scene.view()->setProperty("isOpenTail", false);
        closed = true;
        // Waiting for the worker costs the GUI thread no time.
        while (model->property("settling").toBool()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      },
      [&] { return closed && !model->property("settling").toBool() && scene.window().showsBlocks(); });
}

// The settle of `text` and the floors, best of the rounds. The view goes
// back to its light form between rounds (untimed) and settles again, finding
// what it made of the same text before; a new view each round settles it
// for the first time (first_ms), as a streamed reply does.
void settle(benchmark::State& state, const std::string& text, const char* label) {
  ProseScene scene;
  scene.window().setReduceMotion(true);
  Window plainWindow("  TextEdit { objectName: \"plain\"; width: 560; wrapMode: TextEdit.Wrap; "
                     "textFormat: TextEdit.PlainText }");
  QQuickItem* plain = plainWindow.find("plain");
  Shown best = kNoneYet;
  double floor = std::numeric_limits<double>::infinity();
  double layout = std::numeric_limits<double>::infinity();
  double frames = std::numeric_limits<double>::infinity();
  double repaint = std::numeric_limits<double>::infinity();
  Shown first = kNoneYet;
  for (auto _ : state) {
    keepBest(best, settleOf(scene, text));
    frames = std::min(frames, timed(scene.window(), [] {}));
    QQuickItem* view = scene.view();
    repaint = std::min(repaint, timed(scene.window(), [&] { view->setX(view->x() == 0 ? 1 : 0); }));
    {
      // Shown instead of the view above until it goes.
      ProseScene fresh;
      fresh.window().setReduceMotion(true);
      keepBest(first, settleOf(fresh, text));
    }
    floor = std::min(floor, cmarkSeconds(text, true));
    layout = std::min(layout, plainLayout(plainWindow, plain, text));
  }
  state.SetLabel(label);
  state.counters["settle_ms"] = best.frame * 1e3;
  state.counters["settle_rest_ms"] = best.rest * 1e3;
  state.counters["cmark_ms"] = floor * 1e3;
  state.counters["x_cmark"] = best.frame / floor;
  state.counters["first_ms"] = first.frame * 1e3;
  state.counters["first_rest_ms"] = first.rest * 1e3;
  state.counters["x_cmark_first"] = first.frame / floor;
  state.counters["plain_layout_ms"] = layout * 1e3;
  state.counters["x_plain_layout"] = best.frame / layout;
  state.counters["frames_ms"] = frames * 1e3;
  state.counters["x_cmark_frames"] = frames / floor;
  state.counters["repaint_ms"] = repaint * 1e3;
  state.counters["x_cmark_repaint"] = repaint / floor;
}

void Settle(benchmark::State& state) {
  switch (state.range(0)) {
    case 0: return settle(state, paragraphWithURLs(20 * 1024), "paragraph 20 KB, 64 URLs");
    case 1: return settle(state, paragraphWithURLs(200 * 1024), "paragraph 200 KB, 64 URLs");
    case 2: return settle(state, paragraphWithURLs(1000 * 1000), "paragraph 1 MB, 64 URLs");
    case 3: return settle(state, mixedReply(40 * 1024), "mixed reply 40 KB");
    case 4: return settle(state, mixedReply(400 * 1024), "mixed reply 400 KB");
    default: return settle(state, urlLine(400 * 1024), "one 400 KB line of URLs");
  }
}
BENCHMARK(Settle)->DenseRange(0, 5)->Iterations(3)->Unit(benchmark::kMillisecond);

// --- emphasis -----------------------------------------------------------------

// A settled message drawn from nothing: in agent prose, or in a user bubble,
// as the message part `part` (a view made again for a part it drew before
// finds the text prepared).
Shown drawSettled(const std::string& text, bool bubble, const std::string& part) {
  if (!bubble) {
    ProseScene scene;
    scene.window().setReduceMotion(true);
    scene.view()->setProperty("memoryKey", QString::fromStdString(part));
    QObject* model = scene.view()->property("model").value<QObject*>();
    bool set = false;
    return shown(
        scene.window(),
        [&] {
          scene.view()->setProperty("isOpenTail", false);
          scene.view()->setProperty("content", QString::fromStdString(text));
          set = true;
          while (model->property("settling").toBool()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        },
        [&] { return set && !model->property("settling").toBool() && scene.window().showsBlocks(); });
  }
  Window window("  Item { width: 560; UserMessageBubble { objectName: \"bubble\"; anchors.right: parent.right; "
                "model: null } }");
  QQuickItem* item = window.find("bubble");
  UserMessageModel model(part, 0, &window.environment(), nullptr);
  bool set = false;
  return shown(
      window,
      [&] {
        model.update(text, std::nullopt, true);
        item->setProperty("model", QVariant::fromValue(static_cast<QObject*>(&model)));
        set = true;
        // A long text is parsed on a worker, which costs the GUI thread no time.
        while (model.parsing()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      },
      [&] { return set && !model.parsing() && window.showsBlocks(); });
}

void Emphasis(benchmark::State& state) {
  const bool bubble = state.range(0) == 1;
  const std::string spans = emphasis(1600);
  const std::string fifty = emphasis(0, 50 * 1024);
  const std::string megabyte = emphasis(0, 1000 * 1000);
  Shown spansBest = kNoneYet;
  Shown fiftyBest = kNoneYet;
  Shown megabyteBest = kNoneYet;
  Shown againBest = kNoneYet;
  double spansFloor = std::numeric_limits<double>::infinity();
  double fiftyFloor = spansFloor;
  int round = 0;
  for (auto _ : state) {
    // Each round's messages are new ones: nothing is found prepared.
    const std::string part = "m" + std::to_string(round++);
    keepBest(spansBest, drawSettled(spans, bubble, part + "-spans"));
    spansFloor = std::min(spansFloor, cmarkSeconds(spans, false));
    keepBest(fiftyBest, drawSettled(fifty, bubble, part + "-50k"));
    fiftyFloor = std::min(fiftyFloor, cmarkSeconds(fifty, false));
    keepBest(megabyteBest, drawSettled(megabyte, bubble, part + "-1mb"));
    keepBest(againBest, drawSettled(megabyte, bubble, part + "-1mb"));
  }
  state.SetLabel(bubble ? "user bubble" : "agent prose");
  state.counters["spans_ms"] = spansBest.frame * 1e3;
  state.counters["spans_rest_ms"] = spansBest.rest * 1e3;
  state.counters["x_cmark_spans"] = spansBest.frame / spansFloor;
  state.counters["fifty_ms"] = fiftyBest.frame * 1e3;
  state.counters["fifty_rest_ms"] = fiftyBest.rest * 1e3;
  state.counters["x_cmark_50k"] = fiftyBest.frame / fiftyFloor;
  state.counters["megabyte_ms"] = megabyteBest.frame * 1e3;
  state.counters["megabyte_rest_ms"] = megabyteBest.rest * 1e3;
  state.counters["x_at_50k"] = megabyteBest.frame / fiftyBest.frame;
  state.counters["again_ms"] = againBest.frame * 1e3;
  state.counters["x_again_at_50k"] = againBest.frame / fiftyBest.frame;
}
BENCHMARK(Emphasis)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace prose_view_bench

