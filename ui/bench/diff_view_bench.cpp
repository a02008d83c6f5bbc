// The diff views through their QML views, drawn by the software scene graph
// in an offscreen window; times are the GUI thread's CPU time
// (CLOCK_THREAD_CPUTIME_ID), memory the process's resident set once the
// allocator has handed back its free pages (malloc_trim), each beside a
// floor measured in the same run:
//
//   - SheetOpenOnLongHunk: the diff viewer sheet opened on a turn whose one
//     file is a 20,000-line hunk, its card open, until the first frame drawn
//     that shows its rows (the sheet's model and view made, the content
//     answered, its rows built and drawn), against the same over the fixture
//     "changes" (the views host's "diff-viewer" screen; x_stock, goal at most
//     1.5). The patch is parsed on a worker, as the views' background
//     executor runs it, and is not counted. The rows the list makes beyond
//     its window come in the frames after that one: each side also reports
//     (*_rest_ms) the time until a frame makes no more rows, where that
//     work is still counted.
//   - SheetResidentOnLargeEdit: the resident memory of a program showing the
//     sheet on a 10 MB file edit (130,000 lines in 2,100 hunks), its card
//     open, against one showing the fixture's sheet (rss_x_stock, goal at
//     most 1.5; hwm_x_stock is the same for the peak). Each is measured in
//     a child run of this program, so neither inherits the other's heap.
//   - ConversationOpenWithCreatedFile: a conversation of 50 messages
//     opened at its tail, one of the last replies carrying a created file of
//     5 MB shown collapsed, until its card is ready and drawn, against the
//     same conversation without the file (x_without, goal at most 1.1).
//   - ConversationResidentWithLongReply: the resident memory of a program
//     showing a conversation whose last reply is 1 MB of Markdown (prose,
//     lists, code), settled and drawn, against the same conversation with a
//     short reply (rss_x_without, goal at most 1.5), in child runs.
//
// Left out: the store and the hosts (the timeline's model is fed directly,
// the sheet's content answered from the turn's files as the turn's changes
// card answers it), the rest of the conversation screen (composer,
// navigation), the QML's compilation (a first round, untimed), and the GPU.
//
//   bench_diff_view --benchmark_filter=Sheet
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>


#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "diff/recorded_turn_file_edits.h"
#include "domain/tolm_snapshot.h"
#include "support/clock.h"
#include "timeline/timeline_list_model.h"
#include "ui/bench/view_bench.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/diff/diff_viewer_sheet_model.h"
#include "ui/conversation/diff/turn_changes_card_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/ui_qml.h"

namespace diff_view_bench {

using namespace varn;
using namespace varn::ui::conversation;
using ui::bench::codeLine;
using ui::bench::largeEditPatch;
using ui::bench::median;
using ui::bench::Resident;
using ui::bench::residentNow;
using ui::bench::threadSeconds;

constexpr const char* kChildVariable = "VARN_DIFF_VIEW_BENCH_CHILD";

// --- inputs -----------------------------------------------------------------------

// The fixture conversation "changes"' last turn, as the views host shows it.
std::string stockPatch() {
  QFile file(QStringLiteral(VARN_FIXTURE_DIR "/changes.json"));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no fixture changes.json");
  const QString patch = QJsonDocument::fromJson(file.readAll()).object().value("turnPatch").toString();
  if (patch.isEmpty()) throw std::runtime_error("the fixture has no turn patch");
  return patch.toStdString();
}


// One file whose one hunk has `lines` lines, every tenth one added.
std::string longHunkPatch(int lines) {
  std::string patch = "diff --git a/src/long.c b/src/long.c\n--- a/src/long.c\n+++ b/src/long.c\n@@ -1," +
                      std::to_string(lines - lines / 10) + " +1," + std::to_string(lines) + " @@ int main(void)\n";
  for (int i = 1; i <= lines; ++i) patch += (i % 10 == 0 ? "+" : " ") + codeLine(i) + "\n";
  return patch;
}


// The first item under `from` in the visual tree (delegates included) named `name`.
QQuickItem* findItem(QQuickItem* from, const char* name) {
  std::vector<QQuickItem*> open{from};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (item->objectName() == QLatin1String(name)) return item;
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  return nullptr;
}

// Qt's events and the ready tasks; waits a little for a worker's answer
// without spinning.
void pump(boost::asio::io_context& ioc) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ioc.restart();
  ioc.run_one_for(std::chrono::milliseconds(1));
  ioc.poll();
}

// --- the sheet ------------------------------------------------------------------------

// The diff viewer sheet over a turn's patch, as the views host's screen
// builds it: the turn's files, the first one's card open. One window; each
// opening makes the sheet's model and view anew.
class SheetStage {
 public:
  SheetStage() {
    ui::installUiModule(engine_, views_.theme, ui::findResourceBundle());
    ui::installConversationModule(engine_, views_.environment);
    engine_.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\n"
        "Window { visible: true; width: 560; height: 760; color: Theme.windowBackground }");
    window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().value(0));
    if (!window_) throw std::runtime_error("the window did not load");
    component_ = std::make_unique<QQmlComponent>(&engine_);
    component_->setData(
        "import QtQuick\nimport Varn.Conversation 1.0\nDiffViewerSheet { model: sheet; anchors.fill: parent }", QUrl());
  }
  ~SheetStage() {
    close();
    delete window_;
    QCoreApplication::processEvents();
    pool_.join();
  }

  // The GUI thread's time until the first frame drawn that shows the open
  // card's rows, and until the list rests after it.
  struct Opened {
    double frame = 0;
    double rest = 0;
  };

  // Opens the sheet over `patch` and times it. The turn's files are split
  // first (the turn's changes card holds them so), the whole patch let go.
  Opened open(std::string patch) {
    std::vector<diff::RecordedTurnFileEdits> files = diff::RecordedTurnFileEdits::final(patch);
    if (files.empty()) throw std::runtime_error("the patch has no file");
    // Let go of its buffer too: an assignment of an empty string keeps it.
    std::string().swap(patch);
    const double began = threadSeconds();
    DiffViewerSheetModel::Config config;
    config.title = "Last turn";
    for (const auto& file : files) {
      config.files.push_back({file.path, file.path, std::nullopt, file.additions, file.deletions, false, true});
    }
    DiffViewerSheetModel::Options options;
    options.initiallyExpandedPaths = {files.front().path};
    const std::string first = files.front().path;
    const ViewTasks tasks{views_.ioc.get_executor(), pool_.get_executor(), views_.clock.get()};
    sheet_ = std::make_unique<DiffViewerSheetModel>(std::move(config), std::move(options),
                                                    TurnChangesCardModel::contentOf(std::move(files), tasks), tasks);
    context_ = std::make_unique<QQmlContext>(engine_.rootContext());
    context_->setContextProperty("sheet", sheet_.get());
    view_.reset(qobject_cast<QQuickItem*>(component_->create(context_.get())));
    if (!view_) throw std::runtime_error(component_->errorString().toStdString());
    view_->setParentItem(window_->contentItem());
    // Timed where the frame is drawn: a frame lays the list out, so the
    // rows it shows are made in it.
    std::optional<double> drawn;
    const QMetaObject::Connection timing = QObject::connect(window_, &QQuickWindow::afterRendering, window_, [&] {
      if (!drawn && shown(first)) drawn = threadSeconds();
    });
    QElapsedTimer bound;  // catches a hang only
    bound.start();
    // Until its content is in, then frame by frame until the open card's
    // rows are drawn, then until a frame makes no more rows.
    while (!loaded(first) && bound.elapsed() < 120000) pump(views_.ioc);
    while (!drawn && bound.elapsed() < 120000) {
      benchmark::DoNotOptimize(window_->grabWindow());
      pump(views_.ioc);
    }
    QObject::disconnect(timing);
    if (!drawn) throw std::runtime_error("the open card never showed its rows");
    // Rows made between frames (a view's buffer beyond its window) come
    // from the engine's incubator on its timer: waited for, not spun.
    for (std::size_t made = madeRows(); bound.elapsed() < 120000;) {
      benchmark::DoNotOptimize(window_->grabWindow());
      pump(views_.ioc);
      while (incubating() && bound.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      }
      const std::size_t now = madeRows();
      if (now == made) break;
      made = now;
    }
    return {*drawn - began, threadSeconds() - began};
  }

  void close() {
    view_.reset();
    context_.reset();
    sheet_.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

 private:
  bool loaded(const std::string& first) const {
    const DiffViewerFileContentModel* content = sheet_->content(first);
    return content && content->state() == QLatin1String("patches");
  }
  bool shown(const std::string& first) const { return loaded(first) && findItem(view_.get(), "diff-viewer.code"); }
  // Whether rows are still being made between frames.
  bool incubating() {
    const QQmlIncubationController* controller = engine_.incubationController();
    return controller && controller->incubatingObjectCount() > 0;
  }
  // The list's rows made so far.
  std::size_t madeRows() const {
    const auto* list = qobject_cast<QQuickItem*>(findItem(view_.get(), "diff-viewer.files"));
    const QVariant content = list ? list->property("contentItem") : QVariant();
    const auto* item = content.value<QQuickItem*>();
    return item ? item->childItems().size() : 0;
  }

  ui::bench::ConversationViews views_;
  boost::asio::thread_pool pool_{1};
  QQmlApplicationEngine engine_;
  QQuickWindow* window_ = nullptr;
  std::unique_ptr<QQmlComponent> component_;
  std::unique_ptr<DiffViewerSheetModel> sheet_;
  std::unique_ptr<QQmlContext> context_;
  std::unique_ptr<QQuickItem> view_;
};

void SheetOpenOnLongHunk(benchmark::State& state) {
  ui::bench::offscreenApplication();
  const std::string stock = stockPatch();
  const std::string hunk = longHunkPatch(20000);
  SheetStage stage;
  std::vector<double> openRest;
  std::vector<double> stockRest;
  const auto open = [&stage](const std::string& patch, std::vector<double>* rests) {
    const SheetStage::Opened took = stage.open(patch);
    stage.close();
    if (rests) rests->push_back(took.rest);
    return took.frame;
  };
  open(stock, nullptr);  // compiles the QML
  open(hunk, nullptr);
  ui::bench::medianRatio(
      state, "open", [&] { return open(hunk, &openRest); }, "stock", [&] { return open(stock, &stockRest); });
  state.counters["open_rest_ms"] = median(openRest) * 1e3;
  state.counters["stock_rest_ms"] = median(stockRest) * 1e3;
}
BENCHMARK(SheetOpenOnLongHunk)->Iterations(9)->Unit(benchmark::kMillisecond);

// --- conversations ----------------------------------------------------------------------

// A reply of about `bytes` of Markdown: paragraphs, a list and a code block
// taking turns.
std::string longReply(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    switch (i % 3) {
      case 0:
        out += "The reading anchor stays where the reader left it while rows arrive above, paragraph " +
               std::to_string(i) + ", and the list keeps its place.\n\n";
        break;
      case 1:
        out += "- the first point of " + std::to_string(i) + "\n- a second, *with emphasis*\n- a third\n\n";
        break;
      default:
        out += "```cpp\nint value_" + std::to_string(i) + " = compute(table, offset);\nreturn value;\n```\n\n";
        break;
    }
  }
  return out;
}

// Fifty messages, questions and answers taking turns; `extra` joins the
// parts of the fourth message from the end, `reply` is the last answer.
domain::TolmSnapshot conversation(std::vector<domain::MessagePart> extra, const std::string& reply) {
  domain::TolmSnapshot snapshot;
  constexpr int kMessages = 50;
  for (int i = 0; i < kMessages; ++i) {
    domain::ChatMessage m = ui::bench::alternatingMessage(
        i, i % 2 == 0           ? "Question " + std::to_string(i / 2) + ": what changed?"
           : i + 1 == kMessages ? reply
                                : "The handler retries now, three times.");
    if (i == kMessages - 3) m.parts.insert(m.parts.end(), extra.begin(), extra.end());
    snapshot.messages.push_back(std::move(m));
  }
  return snapshot;
}

domain::MessagePart createdFile(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += codeLine(i) + "\n";
  return domain::MessagePart::fileEdit(domain::FileEditPart{"src/generated/table.c", domain::FileEditPart::Status::added,
                                                            std::nullopt, std::move(text), std::nullopt, std::nullopt,
                                                            std::nullopt, std::nullopt});
}

// A conversation's timeline in its own window, opened at its tail; the
// views' background work on a worker.
class ConversationScene {
 public:
  explicit ConversationScene(domain::TolmSnapshot snapshot) {
    timeline::TimelineListModel::Options options;
    options.agentID = "a1";
    options.clock = views_.clock;
    options.texts = timelineTexts();
    model_ = std::make_unique<timeline::TimelineListModel>(std::move(options));
    model_->apply(std::move(snapshot), false);
    TimelineViewModel::Options view;
    view.model = model_.get();
    view.clock = views_.clock;
    view.texts = timelineTexts();
    view.reduceMotion = true;
    view.environment = &views_.environment;
    view.tasks = ViewTasks{views_.ioc.get_executor(), pool_.get_executor(), views_.clock.get()};
    view_ = std::make_unique<TimelineViewModel>(std::move(view));
    view_->startOpening();
    ui::installUiModule(engine_, views_.theme, ui::findResourceBundle());
    ui::installConversationModule(engine_, views_.environment);
    engine_.rootContext()->setContextProperty("timelineView", view_.get());
    window_ = ui::bench::timelineWindow(engine_);
  }
  ~ConversationScene() {
    delete window_;
    QCoreApplication::processEvents();
    pool_.join();
  }

  // Until the tail shows and `ready` holds, then one frame.
  template <class Ready>
  void settle(Ready ready) {
    QElapsedTimer bound;  // catches a hang only
    bound.start();
    while (!(view_->tailShown() && ready(*this)) && bound.elapsed() < 120000) pump(views_.ioc);
    if (!view_->tailShown() || !ready(*this)) throw std::runtime_error("the conversation never settled");
    for (int i = 0; i < 3; ++i) pump(views_.ioc);
    benchmark::DoNotOptimize(window_->grabWindow());
  }
  QQuickItem* find(const char* name) const { return findItem(window_->contentItem(), name); }

 private:
  ui::bench::ConversationViews views_;
  boost::asio::thread_pool pool_{1};
  std::unique_ptr<timeline::TimelineListModel> model_;
  std::unique_ptr<TimelineViewModel> view_;
  QQmlApplicationEngine engine_;
  QQuickWindow* window_ = nullptr;
};

// The created file's card is drawn once its model has what it shows.
bool createdCardReady(const ConversationScene& scene) {
  QQuickItem* header = scene.find("timeline.file-created");
  for (QQuickItem* item = header; item; item = item->parentItem()) {
    if (QObject* model = item->property("model").value<QObject*>(); model && model->property("ready").isValid()) {
      return model->property("ready").toBool();
    }
  }
  return false;
}

void ConversationOpenWithCreatedFile(benchmark::State& state) {
  ui::bench::offscreenApplication();
  const domain::MessagePart file = createdFile(5 * 1024 * 1024);
  const auto open = [&](bool withFile) {
    domain::TolmSnapshot snapshot = withFile ? conversation({file}, "Done.") : conversation({}, "Done.");
    const double began = threadSeconds();
    {
      ConversationScene scene(std::move(snapshot));
      scene.settle([withFile](const ConversationScene& s) { return !withFile || createdCardReady(s); });
    }
    return threadSeconds() - began;
  };
  open(false);  // compiles the QML
  open(true);
  ui::bench::medianRatio(
      state, "open", [&] { return open(true); }, "without", [&] { return open(false); });
}
BENCHMARK(ConversationOpenWithCreatedFile)->Iterations(7)->Unit(benchmark::kMillisecond);

// --- resident memory, in child runs -------------------------------------------------------

// One screen shown in this (child) run; its resident memory once drawn.
Resident showFor(const std::string& screen) {
  ui::bench::offscreenApplication();
  if (screen == "sheet-stock" || screen == "sheet-large") {
    auto stage = std::make_unique<SheetStage>();
    stage->open(screen == "sheet-stock" ? stockPatch() : largeEditPatch(2100));
    return residentNow();
  }
  if (screen == "reply-short" || screen == "reply-long") {
    const std::string reply = screen == "reply-short" ? longReply(2 * 1024) : longReply(1024 * 1024);
    auto scene = std::make_unique<ConversationScene>(conversation({}, reply));
    // Settled: the last reply's prose drawn in full (its blocks made).
    scene->settle([](const ConversationScene& s) { return s.find("markdown.blocks") != nullptr; });
    return residentNow();
  }
  throw std::runtime_error("no screen " + screen);
}

// This program run again with only `screen` shown; what it measured.
Resident childRun(const std::string& screen) {
  const std::string text = ui::bench::childRunOutput(kChildVariable, screen, "^ResidentChild/");
  Resident r;
  const std::size_t at = text.find("resident ");
  if (at == std::string::npos || std::sscanf(text.c_str() + at, "resident %lf %lf", &r.rss, &r.hwm) != 2) {
    throw std::runtime_error("the child run for " + screen + " failed: " + text);
  }
  return r;
}

// A child run is this program with `kChildVariable` naming its screen and
// only this benchmark picked: it shows the screen, writes what it measured
// and ends at once.
void ResidentChild(benchmark::State&) {
  ui::bench::childRunDone([] {
    const Resident r = showFor(std::getenv(kChildVariable));
    std::printf("resident %.0f %.0f\n", r.rss, r.hwm);
  });
}
const bool kChild = std::getenv(kChildVariable) &&
                    benchmark::RegisterBenchmark("ResidentChild", ResidentChild)->Iterations(1) != nullptr;

void residentRatio(benchmark::State& state, const std::string& large, const std::string& small,
                   const std::string& floor) {
  std::vector<double> rss;
  std::vector<double> floorRss;
  std::vector<double> hwm;
  std::vector<double> floorHwm;
  for (auto _ : state) {
    const Resident a = childRun(large);
    const Resident b = childRun(small);
    rss.push_back(a.rss);
    hwm.push_back(a.hwm);
    floorRss.push_back(b.rss);
    floorHwm.push_back(b.hwm);
  }
  state.counters["rss_mb"] = median(rss) / (1024 * 1024);
  state.counters[floor + "_rss_mb"] = median(floorRss) / (1024 * 1024);
  state.counters["rss_x_" + floor] = median(rss) / median(floorRss);
  state.counters["hwm_x_" + floor] = median(hwm) / median(floorHwm);
}

void SheetResidentOnLargeEdit(benchmark::State& state) { residentRatio(state, "sheet-large", "sheet-stock", "stock"); }
BENCHMARK(SheetResidentOnLargeEdit)->Iterations(3)->Unit(benchmark::kMillisecond);

void ConversationResidentWithLongReply(benchmark::State& state) {
  residentRatio(state, "reply-long", "reply-short", "without");
}
BENCHMARK(ConversationResidentWithLongReply)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace diff_view_bench
