// The home screen's overview list and the whole home screen, drawn by the
// software scene graph in an offscreen window, at 10,000 conversations
// against 1,000 (x_at_1000), the GUI thread's CPU time, the median of
// interleaved rounds: the first frame (FirstFrameAtTenThousand,
// HomeScreenFirstFrame), one search keystroke through the list
// (KeystrokeAtTenThousand, with the search rules' share beside it, x_rules)
// and through the home screen's owner (HomeSearchKeystrokeAtTenThousand),
// and each letter of "the back" typed on a new screen from an empty search
// and typed again, the host's search the views host's stand-in over the
// conversations' messages (HomeSearchTypedFromItsStart: x_first_<n>,
// x_at_1000_<n>). Beside them the home screen of 1,000 conversations while
// replies stream into others (HomeWhileOthersStream: the GUI thread's share
// of a core, the frames and store reads a delivery costs, against the
// screen at rest). The goals and figures are in docs/PERFORMANCE.md. The
// session store and the QML's first compilation are left out.
//
//   bench_home_list_view
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <optional>
#include <thread>
#include <vector>

#include "session/testing/home_overviews.h"
#include "support/async_stream.h"
#include "domain/tolm_change.h"
#include "support/clock.h"
#include "support/locale_date.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/home/overview_list_model.h"
#include "ui/conversation/home/overview_presentation.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/ui_qml.h"
#include "ui/bench/view_bench.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/home_screen_owner.h"

namespace home_list_view_bench {

using namespace varn;
using ui::conversation::OverviewListModel;

// A query and the same with a word more, each keeping more rows than a
// window shows at either size (at 1,000 one title in eight, then 36 of
// them), so that both sizes draw a window of rows.
const std::string kTyped = "Refactor the cache";
const std::string kMore = "Refactor the cache 1";

QGuiApplication& application() { return ui::bench::offscreenApplication(); }
using ui::bench::median;
using ui::bench::threadSeconds;

const support::Date kNow = support::Date::fromUnixSeconds(1798714800.0);

// `count` overviews as the home benchmarks list them.
OverviewListModel::Inputs inputs(int count) {
  session::testing::HomeOverviews made = session::testing::homeOverviews(count, kNow);
  OverviewListModel::Inputs in;
  in.overviews = std::move(made.overviews);
  in.agents = std::move(made.agents);
  in.hostNames = std::move(made.hostNames);
  in.permissionConversationKeys = {in.overviews[3].key, in.overviews[7].key};
  in.now = kNow;
  in.timeZone = "Europe/Berlin";
  return in;
}

// One engine for every list, so the QML is compiled once.
class Host {
 public:
  Host() {
    ui::installUiModule(engine_, views_.theme, ui::findResourceBundle());
    ui::installConversationModule(engine_, views_.environment);
  }

  // A list over `model` in its own window, its first frame rendered.
  QQuickWindow* show(OverviewListModel& model) {
    return load("overviewModel", &model,
                "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
                "Window { visible: true; width: 340; height: 800; color: Theme.windowBackground\n"
                "  TolmOverviewList { anchors.fill: parent; overview: overviewModel } }");
  }
  // The home screen over `owner` in its own window, its first frame
  // rendered.
  QQuickWindow* showHome(ui::testing::HomeScreenOwner& owner) {
    return load("homeOwner", &owner,
                "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\n"
                "Window { visible: true; width: 900; height: 760; color: Theme.windowBackground\n"
                "  Loader { anchors.fill: parent; source: \"qrc:/varn/testing/HomeScreen.qml\" } }");
  }
  // The events posted, the frame rendered, and the objects the frame let
  // go deleted, as the event loop deletes them after the event that let them
  // go: a call from the benchmark is in no event loop, so that Qt would keep
  // them for good, each processing of events walking them all again. Then
  // the allocator merges the small blocks freed, which it otherwise leaves
  // to the next allocation of a large block: the case measured next (in
  // interleaved rounds, the other size) would pay for them.
  static void render(QQuickWindow& window) {
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window.grabWindow());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    void* large = std::malloc(kLargeBlock);
    benchmark::DoNotOptimize(large);
    std::free(large);
  }
  // Where an owner's reads run; polled only after the timed parts.
  support::Executor executor() { return views_.ioc.get_executor(); }
  void pollTasks() {
    views_.ioc.restart();  // out of work once, it stays stopped
    views_.ioc.poll();
  }
  // A worker of its own, as the views' background.
  support::Executor background() { return background_.get_executor(); }

 private:
  // The window `qml` makes, `object` named `name` in a context of its own
  // (two windows on screen at once each see their own), its first frame
  // rendered.
  QQuickWindow* load(const char* name, QObject* object, const char* qml) {
    QQmlComponent component(&engine_);
    component.setData(qml, QUrl());
    auto context = std::make_unique<QQmlContext>(engine_.rootContext());
    context->setContextProperty(name, object);
    QObject* made = component.create(context.get());
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) {
      delete made;
      throw std::runtime_error(std::string("the window over ") + name + " did not load");
    }
    context.release()->setParent(window);  // goes with its window
    render(*window);
    return window;
  }

  // Beyond the sizes the allocator keeps small blocks of, below the size
  // it maps on its own.
  static constexpr std::size_t kLargeBlock = 4096;

  ui::bench::ConversationViews views_;
  QQmlApplicationEngine engine_;
  boost::asio::thread_pool background_{1};
};

Host& host() {
  static Host* made = new Host;
  return *made;
}

// The first frame of a new list, in seconds of the GUI thread.
double firstFrame(const OverviewListModel::Inputs& in) {
  OverviewListModel model;
  OverviewListModel::Inputs copy = in;  // the owner's, handed over
  const double began = threadSeconds();
  model.setInputs(std::move(copy));
  QQuickWindow* window = host().show(model);
  const double took = threadSeconds() - began;
  delete window;
  QCoreApplication::processEvents();
  return took;
}

void FirstFrameAtTenThousand(benchmark::State& state) {
  const OverviewListModel::Inputs many = inputs(10'000);
  const OverviewListModel::Inputs few = inputs(1'000);
  firstFrame(few);  // compiles the QML
  ui::bench::medianRatio(
      state, "first_frame", [&] { return firstFrame(many); }, "at_1000", [&] { return firstFrame(few); });
}
BENCHMARK(FirstFrameAtTenThousand)->Iterations(9)->Unit(benchmark::kMillisecond);

// A list on screen whose query a user types into.
struct Typing {
  explicit Typing(const OverviewListModel::Inputs& in) {
    model.setInputs(in);
    window.reset(host().show(model));
  }
  double keystroke() {
    flip = !flip;
    const double began = threadSeconds();
    model.setQuery(QString::fromStdString(flip ? kMore : kTyped));
    Host::render(*window);
    return threadSeconds() - began;
  }
  OverviewListModel model;
  std::unique_ptr<QQuickWindow> window;
  bool flip = false;
};

void KeystrokeAtTenThousand(benchmark::State& state) {
  const OverviewListModel::Inputs many = inputs(10'000);
  const OverviewListModel::Inputs few = inputs(1'000);
  Typing large(many);
  Typing small(few);
  // The rules alone: the query over the overviews made ready once, as the
  // list's model keeps them, and the sections of the rows it keeps.
  const support::CalendarZone calendar(many.timeZone);
  ui::conversation::StrippedPreviewCache previews;
  const ui::conversation::TolmOverviewIndex index(many.overviews, many.agents, many.hostNames,
                                                  many.permissionConversationKeys, many.now, calendar);
  bool flip = false;
  const auto rules = [&] {
    flip = !flip;
    const double began = threadSeconds();
    const auto sections = index.sections(index.matching(flip ? kMore : kTyped, &previews), &previews);
    benchmark::DoNotOptimize(sections.data());
    return threadSeconds() - began;
  };
  for (int i = 0; i < 4; ++i) {
    large.keystroke();
    small.keystroke();
    rules();
  }
  std::vector<double> atLarge;
  std::vector<double> atSmall;
  std::vector<double> alone;
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) atLarge.push_back(large.keystroke());
    for (int i = 0; i < 4; ++i) atSmall.push_back(small.keystroke());
    for (int i = 0; i < 4; ++i) alone.push_back(rules());
  }
  state.counters["keystroke_ms"] = median(atLarge) * 1e3;
  state.counters["at_1000_ms"] = median(atSmall) * 1e3;
  state.counters["rules_ms"] = median(alone) * 1e3;
  state.counters["x_at_1000"] = median(atLarge) / median(atSmall);
  state.counters["x_rules"] = median(atLarge) / median(alone);
}
BENCHMARK(KeystrokeAtTenThousand)->Iterations(5)->Unit(benchmark::kMillisecond);

// --- the home screen ------------------------------------------------------

using Conversations = std::map<std::string, ui::testing::FixtureConversation>;

// `count` conversations as the home benchmarks list them, in twenty project
// folders, one in fifty pinned and one in seven unread, each with its
// preview as its last message.
Conversations homeConversations(int count) {
  session::testing::HomeOverviews made = session::testing::homeOverviews(count, kNow);
  Conversations out;
  for (int i = 0; i < count; ++i) {
    const session::ConversationOverview& o = made.overviews[static_cast<std::size_t>(i)];
    ui::testing::FixtureConversation c;
    char name[32];
    std::snprintf(name, sizeof name, "conversation-%05d", i);
    c.name = name;
    c.hostID = o.key.hostID;
    c.agentID = o.key.agentID;
    c.title = o.title;
    c.project = "project-" + std::to_string(i % 20);
    c.pinned = i % 50 == 0;
    c.unread = i % 7 == 0;
    domain::ChatMessage message;
    message.id = "m-" + o.key.agentID;
    message.agentID = o.key.agentID;
    message.role = domain::MessageRole::agent;
    message.parts = {domain::MessagePart::text(*o.lastMessagePreview)};
    message.state = domain::MessageState::done;
    message.createdAt = *o.lastActivityAt;
    c.messages = {std::move(message)};
    c.overview = ui::testing::overviewOf(c);
    out.emplace(c.name, std::move(c));
  }
  return out;
}

// The conversations as the owner's host: no permission waits, a search finds
// nothing in their texts, the store holds the overviews made here and
// nothing is written to it.
class BenchSource : public ui::testing::HomeScreenSource {
 public:
  // Its full-text search answers `hits` to any query; with `host`, the
  // views host's stand-in searches the conversations' messages instead, as
  // a host's search would (indexed, its hits capped).
  // With `background`, the overview makes its previews there.
  explicit BenchSource(const Conversations& conversations, std::vector<Hit> hits = {},
                       ui::testing::FakeHost* host = nullptr, std::optional<support::Executor> background = {})
      : conversations_(conversations), hits_(std::move(hits)), host_(host), background_(std::move(background)) {}
  std::optional<support::Executor> background() override { return background_; }
  const Conversations& conversations() const override { return conversations_; }
  bool answered(const std::string&) const override { return false; }
  std::vector<Hit> search(const std::string& query) override {
    if (!host_) return hits_;
    std::vector<Hit> hits;
    for (ui::testing::FakeHost::SearchHit& hit : host_->search(query, conversations_)) {
      hits.push_back({std::move(hit.agentID), std::move(hit.snippet)});
    }
    return hits;
  }
  std::string language() const override { return "en"; }
  support::Task<std::vector<session::ConversationOverview>> overviews() override {
    std::vector<session::ConversationOverview> lines;
    for (const auto& [name, conversation] : conversations_) lines.push_back(conversation.overview);
    co_return lines;
  }
  support::AsyncStream<domain::TolmChange> changes(const std::string&) override {
    auto [stream, continuation] = support::makeAsyncStream<domain::TolmChange>();
    writers_.push_back(std::move(continuation));  // open while the source is
    return std::move(stream);
  }

 private:
  const Conversations& conversations_;
  std::vector<Hit> hits_;
  ui::testing::FakeHost* host_ = nullptr;
  std::optional<support::Executor> background_;
  std::vector<support::StreamContinuation<domain::TolmChange>> writers_;
};

// The first frame of a new home screen over `conversations`, in seconds of
// the GUI thread: its owner made (timed unless `ownerReady`), the screen
// loaded in a window and drawn.
double homeFirstFrame(const Conversations& conversations, bool ownerReady) {
  double began = threadSeconds();
  auto owner = std::make_unique<ui::testing::HomeScreenOwner>(std::make_unique<BenchSource>(conversations),
                                                              host().executor(), [](const std::string&) {},
                                                              [](const std::string&, const std::string&) {});
  if (ownerReady) began = threadSeconds();
  QQuickWindow* window = host().showHome(*owner);
  const double took = threadSeconds() - began;
  delete window;
  owner.reset();
  host().pollTasks();  // the owner's reads, ended
  QCoreApplication::processEvents();
  return took;
}

void HomeScreenFirstFrame(benchmark::State& state) {
  const Conversations many = homeConversations(10'000);
  const Conversations few = homeConversations(1'000);
  const bool ownerReady = state.range(0) == 1;
  homeFirstFrame(few, ownerReady);  // compiles the QML
  ui::bench::medianRatio(
      state, "first_frame", [&] { return homeFirstFrame(many, ownerReady); }, "at_1000",
      [&] { return homeFirstFrame(few, ownerReady); });
  state.SetLabel(ownerReady ? "owner ready" : "with its owner");
}
BENCHMARK(HomeScreenFirstFrame)->Arg(0)->Arg(1)->Iterations(9)->Unit(benchmark::kMillisecond);

// A home screen on screen whose search a user types into; the host's
// full-text search finds 50 conversations spread over all of them.
struct HomeTyping {
  static std::vector<ui::testing::HomeScreenSource::Hit> hitsIn(const Conversations& conversations) {
    std::vector<ui::testing::HomeScreenSource::Hit> hits;
    const std::size_t every = conversations.size() / 50;
    std::size_t at = 0;
    for (const auto& [name, conversation] : conversations) {
      if (at++ % every == 0) hits.push_back({conversation.agentID, "the cache is warm again"});
    }
    return hits;
  }
  // With `searching`, the host's search is the stand-in's over the
  // conversations' messages, the overview makes its previews on a worker,
  // and the store's overviews are taken and those previews made before the
  // search opens, as on a screen shown a while.
  explicit HomeTyping(const Conversations& conversations, ui::testing::FakeHost* searching = nullptr)
      : owner(searching ? std::make_unique<BenchSource>(conversations, std::vector<ui::testing::HomeScreenSource::Hit>{},
                                                        searching, host().background())
                        : std::make_unique<BenchSource>(conversations, hitsIn(conversations)),
              host().executor(), [](const std::string&) {}, [](const std::string&, const std::string&) {}) {
    window.reset(host().showHome(owner));
    if (searching) {
      const auto* overview = qobject_cast<const OverviewListModel*>(owner.overview());
      do {
        host().pollTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } while (overview->preparingPreviews());
      Host::render(*window);
    }
    owner.tapSearch();
    Host::render(*window);
  }
  double keystroke() {
    flip = !flip;
    const double began = threadSeconds();
    owner.editQuery(QString::fromStdString(flip ? kMore : kTyped));
    Host::render(*window);
    return threadSeconds() - began;
  }
  ui::testing::HomeScreenOwner owner;
  std::unique_ptr<QQuickWindow> window;  // goes before its owner
  bool flip = false;
};

void HomeSearchKeystrokeAtTenThousand(benchmark::State& state) {
  const Conversations many = homeConversations(10'000);
  const Conversations few = homeConversations(1'000);
  {
    HomeTyping large(many);
    HomeTyping small(few);
    for (int i = 0; i < 4; ++i) {
      large.keystroke();
      small.keystroke();
    }
    std::vector<double> atLarge;
    std::vector<double> atSmall;
    for (auto _ : state) {
      for (int i = 0; i < 4; ++i) atLarge.push_back(large.keystroke());
      for (int i = 0; i < 4; ++i) atSmall.push_back(small.keystroke());
    }
    state.counters["keystroke_ms"] = median(atLarge) * 1e3;
    state.counters["at_1000_ms"] = median(atSmall) * 1e3;
    state.counters["x_at_1000"] = median(atLarge) / median(atSmall);
  }
  host().pollTasks();  // the owners' reads, ended
}
BENCHMARK(HomeSearchKeystrokeAtTenThousand)->Iterations(5)->Unit(benchmark::kMillisecond);

// A query a user types a letter at a time from an empty search.
const std::string kTypedFromStart = "the back";

// The keystroke that makes the query's first `letters` letters, in seconds
// of the GUI thread, the frame rendered.
double typeLetter(HomeTyping& typing, std::size_t letters) {
  const double began = threadSeconds();
  typing.owner.editQuery(QString::fromStdString(kTypedFromStart.substr(0, letters)));
  Host::render(*typing.window);
  return threadSeconds() - began;
}

// The query taken back to empty, untimed, so the next round types it again.
void emptyQuery(HomeTyping& typing) {
  typing.owner.editQuery({});
  Host::render(*typing.window);
}

void HomeSearchTypedFromItsStart(benchmark::State& state) {
  const Conversations many = homeConversations(10'000);
  const Conversations few = homeConversations(1'000);
  // The hosts' searches over their messages, indexed as a host keeps them.
  ui::testing::FakeHost manyHost;
  ui::testing::FakeHost fewHost;
  manyHost.indexSearch(many);
  fewHost.indexSearch(few);
  const std::size_t letters = kTypedFromStart.size();
  std::vector<std::vector<double>> firstLarge(letters);
  std::vector<std::vector<double>> firstSmall(letters);
  std::vector<std::vector<double>> atLarge(letters);
  std::vector<std::vector<double>> atSmall(letters);
  // Each round a new screen of each size, the query typed on it from its
  // first letter (the first typing), taken back and typed again. The first
  // round compiles and warms what every screen shares, untimed.
  bool warm = false;
  // Each letter typed on both screens in turn, timed once warm.
  using Times = std::vector<std::vector<double>>;
  const auto typeAll = [&](HomeTyping& large, HomeTyping& small, Times& intoLarge, Times& intoSmall) {
    for (std::size_t n = 1; n <= letters; ++n) {
      const double l = typeLetter(large, n);
      const double s = typeLetter(small, n);
      if (!warm) continue;
      intoLarge[n - 1].push_back(l);
      intoSmall[n - 1].push_back(s);
    }
  };
  for (auto _ : state) {
    {
      HomeTyping large(many, &manyHost);
      HomeTyping small(few, &fewHost);
      typeAll(large, small, firstLarge, firstSmall);
      emptyQuery(large);
      emptyQuery(small);
      typeAll(large, small, atLarge, atSmall);
    }
    host().pollTasks();  // the owners' reads, ended
    QCoreApplication::processEvents();
    warm = true;
  }
  double worst = 0;
  double firstWorst = 0;
  for (std::size_t n = 1; n <= letters; ++n) {
    const double x = median(atLarge[n - 1]) / median(atSmall[n - 1]);
    const double first = median(firstLarge[n - 1]) / median(firstSmall[n - 1]);
    worst = std::max(worst, x);
    firstWorst = std::max(firstWorst, first);
    state.counters["x_at_1000_" + std::to_string(n)] = x;
    state.counters["x_first_" + std::to_string(n)] = first;
  }
  state.counters["first_letter_ms"] = median(firstLarge[0]) * 1e3;
  state.counters["first_letter_at_1000_ms"] = median(firstSmall[0]) * 1e3;
  state.counters["again_first_letter_ms"] = median(atLarge[0]) * 1e3;
  state.counters["x_at_1000_worst"] = worst;
  state.counters["x_first_worst"] = firstWorst;
}
BENCHMARK(HomeSearchTypedFromItsStart)->Iterations(7)->Unit(benchmark::kMillisecond);

// --- home while other conversations stream --------------------------------

// The conversations as a host whose agents reply: each delivery grows the
// last message of one conversation by a few words, writes it to the store
// (the overviews it answers) and reaches the owner as a change.
class StreamingSource : public ui::testing::HomeScreenSource {
 public:
  explicit StreamingSource(const Conversations& conversations) : conversations_(conversations) {
    for (const auto& [name, conversation] : conversations_) stored_.push_back(conversation.overview);
  }
  const Conversations& conversations() const override { return conversations_; }
  bool answered(const std::string&) const override { return false; }
  std::vector<Hit> search(const std::string&) override { return {}; }
  std::string language() const override { return "en"; }
  support::Task<std::vector<session::ConversationOverview>> overviews() override {
    ++reads;
    co_return stored_;
  }
  support::AsyncStream<domain::TolmChange> changes(const std::string&) override {
    auto [stream, continuation] = support::makeAsyncStream<domain::TolmChange>();
    writers_.push_back(std::move(continuation));
    return std::move(stream);
  }
  // The reply in the conversation at `at` as it stands now. Its agent's
  // state stays as listed, as the views host's store keeps it (a working
  // agent's ring turns every frame while it shows).
  void deliver(std::size_t at, const std::string& reply, bool last) {
    session::ConversationOverview& o = stored_[at];
    o.lastMessagePreview = reply;
    o.lastActivityAt = kNow.addingSeconds(60.0);
    domain::ChatMessage message;
    message.id = "reply-" + o.key.agentID;
    message.agentID = o.key.agentID;
    message.role = domain::MessageRole::agent;
    message.parts = {domain::MessagePart::text(reply)};
    message.state = last ? domain::MessageState::done : domain::MessageState::streaming;
    const domain::TolmChange change{domain::change::MessagesUpserted{{message}, domain::MessageSource::live}};
    for (auto& writer : writers_) writer.yield(change);
    ++deliveries;
  }
  int deliveries = 0;
  int reads = 0;  // of the store's overviews

 private:
  const Conversations& conversations_;
  std::vector<session::ConversationOverview> stored_;
  std::vector<support::StreamContinuation<domain::TolmChange>> writers_;
};

// The home screen shown for `seconds` of wall time while, when `streaming`,
// a reply starts in another conversation every 370 ms and streams eight
// deltas of a few words 60 ms apart (27 replies in 10 s); the owner's tasks
// run as they come. The GUI thread's share of a core and the frames drawn.
struct StreamedHome {
  double cpu = 0;     // of one core, 0 to 1
  int frames = 0;
  int deliveries = 0;
  int reads = 0;  // of the store's overviews, the first one left out
};

StreamedHome streamHome(const Conversations& conversations, double seconds, bool streaming) {
  auto source = std::make_unique<StreamingSource>(conversations);
  StreamingSource& writes = *source;
  ui::testing::HomeScreenOwner owner(std::move(source), host().executor(), [](const std::string&) {},
                                     [](const std::string&, const std::string&) {});
  std::unique_ptr<QQuickWindow> window(host().showHome(owner));
  host().pollTasks();
  Host::render(*window);
  const int readsBefore = writes.reads;
  int frames = 0;
  QObject::connect(window.get(), &QQuickWindow::afterRendering, window.get(), [&] { ++frames; },
                   Qt::DirectConnection);
  QTimer tasks;  // the owner's reads and waits
  QObject::connect(&tasks, &QTimer::timeout, [] { host().pollTasks(); });
  tasks.start(5);
  QTimer replies;
  std::size_t next = conversations.size() / 2;
  struct Streaming {
    std::size_t at;
    int delta;
  };
  std::vector<Streaming> open;
  int beats = 0;
  QObject::connect(&replies, &QTimer::timeout, [&] {
    if (!streaming) return;
    if (beats++ % 6 == 0) open.push_back({next++ % conversations.size(), 0});
    for (Streaming& reply : open) {
      ++reply.delta;
      std::string text;
      for (int d = 1; d <= reply.delta; ++d) text += "The cache warms again, line " + std::to_string(d) + ". ";
      writes.deliver(reply.at, text, reply.delta == 8);
    }
    std::erase_if(open, [](const Streaming& reply) { return reply.delta == 8; });
  });
  replies.start(60);
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1e3), &loop, &QEventLoop::quit);
  const double began = threadSeconds();
  const auto wallBegan = std::chrono::steady_clock::now();
  loop.exec();
  const double busy = threadSeconds() - began;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBegan).count();
  replies.stop();
  tasks.stop();
  StreamedHome out{busy / wall, frames, writes.deliveries, writes.reads - readsBefore};
  window.reset();
  host().pollTasks();
  QCoreApplication::processEvents();
  return out;
}

void HomeWhileOthersStream(benchmark::State& state) {
  const Conversations conversations = homeConversations(1'000);
  streamHome(conversations, 0.5, true);  // compiles the QML
  std::vector<double> cpu;
  std::vector<double> rest;
  std::vector<double> framesPerDelivery;  // beyond those drawn at rest
  int frames = 0;
  int restFrames = 0;
  int deliveries = 0;
  int reads = 0;
  for (auto _ : state) {
    const StreamedHome streamed = streamHome(conversations, 4.0, true);
    const StreamedHome idle = streamHome(conversations, 4.0, false);
    restFrames += idle.frames;
    cpu.push_back(streamed.cpu);
    rest.push_back(idle.cpu);
    framesPerDelivery.push_back(static_cast<double>(std::max(0, streamed.frames - idle.frames)) /
                                std::max(1, streamed.deliveries));
    frames += streamed.frames;
    deliveries += streamed.deliveries;
    reads += streamed.reads;
  }
  state.counters["cpu_percent"] = median(cpu) * 100;
  state.counters["rest_cpu_percent"] = median(rest) * 100;
  state.counters["x_rest"] = median(cpu) / std::max(1e-9, median(rest));
  state.counters["frames_per_delivery"] = median(framesPerDelivery);
  state.counters["frames"] = frames;
  state.counters["rest_frames"] = restFrames;
  state.counters["reads_per_delivery"] = static_cast<double>(reads) / std::max(1, deliveries);
  state.counters["deliveries"] = deliveries;
}
BENCHMARK(HomeWhileOthersStream)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace home_list_view_bench
