// The composed home screen follows what happens, in this test's own
// process: every row's title and preview is cut where the width it has now
// cuts it, after any resize; and a send with its reply, written through the
// thread store while the screen shows or while another screen does, moves
// the conversation's rows (the overview's section and order, its place in
// its project) and changes its preview. Light and dark, at the sizes a user
// meets; no QML warning.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "domain/history_page.h"
#include "support/task_handle.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "ui/conversation/text_containment.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/conversation/home/overview_list_model.h"
#include "ui/conversation/home/search_results_model.h"
#include "ui/testing/host_thread_store.h"
#include "ui/testing/fake_agent.h"
#include "ui/testing/home_screen_owner.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"
#include "ui/theme/tests/qt_test_app.h"

namespace home_screen_test {

using conversation_screen_fixture::Look;
using varn::ui::testing::HomeScreenOwner;
using varn::ui::testing::ViewsHost;

bool hasDisplay() { return std::getenv("DISPLAY") != nullptr; }

// The host's `home` screen in a window of one size, its motion reduced.
class HomeScreen {
 public:
  explicit HomeScreen(const Look& look) {
    varn::ui::testing::guiApp();
    varn::ui::testing::ViewsHostOptions options;
    options.dark = look.dark;
    options.reduceMotion = true;
    host_ = std::make_unique<ViewsHost>(options);
    opened_ = open("home", look);
  }

  // Opens `screen` at `look`'s size; true once it shows and its first work
  // is done.
  bool open(const std::string& screen, const Look& look) {
    return host_->open(varn::ui::testing::screenNamed(screen), look.width, look.height) &&
           conversation_screen_fixture::firstWorkDone(*host_);
  }
  bool opened() const { return opened_; }
  ViewsHost& host() { return *host_; }
  QQuickWindow& window() const { return *host_->window(); }
  HomeScreenOwner* owner() const {
    for (const auto& [name, value] : host_->screenModels()->exposed()) {
      if (name == "homeOwner") return qobject_cast<HomeScreenOwner*>(value.value<QObject*>());
    }
    return nullptr;
  }
  varn::ui::conversation::OverviewListModel& overview() const {
    return *qobject_cast<varn::ui::conversation::OverviewListModel*>(owner()->overview());
  }
  QQuickItem* item(const QString& name) const { return varn::ui::testing::shownItem(window().contentItem(), name); }
  double top(const QString& name) const {
    const QQuickItem* found = item(name);
    return found ? found->mapToScene(QPointF(0, 0)).y() : -1;
  }

  template <class Done>
  bool until(Done done) {
    return conversation_screen_fixture::runUntil(*host_, done);
  }
  bool standing() { return conversation_screen_fixture::standStill(*host_); }
  // Whether the agent's reply ends what the store holds of the
  // conversation of host-1, and the store holds more than `above` messages
  // of it (a send and its reply after the `above` before them).
  bool replied(const std::string& agentID, std::size_t above = 0) {
    bool done = false;
    bool read = false;
    const auto reading = [&]() -> varn::support::Task<void> {
      const varn::domain::HistoryPage page = co_await host_->threadStore().history("host-1", agentID, std::nullopt, 500);
      done = page.messages.size() > above && page.messages.back().role == varn::domain::MessageRole::agent &&
             page.messages.back().state == varn::domain::MessageState::done;
      read = true;
    };
    const varn::support::ScopedTask<void> task(varn::support::spawn(host_->tasks().main, reading()));
    return until([&] { return read; }) && done;
  }
  // The window at `look`'s size, once what it lays out stands still.
  bool resize(const Look& look) {
    window().resize(look.width, look.height);
    return until([&] { return window().width() == look.width && window().height() == look.height; }) && standing();
  }

 private:
  std::unique_ptr<ViewsHost> host_;
  bool opened_ = false;
};

// An eliding text of a row on screen: its room, the width of its whole
// line, the width it draws, whether it is cut.
struct Elided {
  std::string row;
  QString text;
  double width = 0;
  double natural = 0;
  double drawn = 0;
  bool truncated = false;
  double slack = 0;  // an ellipsis and the widest glyph a cut leaves out
};

void collectElided(QQuickItem* item, const std::string& row, std::vector<Elided>& out) {
  if (!item->isVisible()) return;
  std::string within = row;
  const std::string name = item->objectName().toStdString();
  if (name.rfind("overview-", 0) == 0 || name.rfind("home.thread.", 0) == 0) within = name;
  const QVariant elide = item->property("elide");
  const bool label = std::string(item->metaObject()->className()) == "QQuickText" || item->inherits("varn::ui::MarkedTextItem");
  if (!within.empty() && label && elide.isValid() &&
      elide.toInt() != 0 && !item->property("text").toString().isEmpty()) {
    const QFontMetricsF metrics(item->property("font").value<QFont>());
    out.push_back({within, item->property("text").toString(), item->width(), item->implicitWidth(),
                   item->property("contentWidth").toDouble(), item->property("truncated").toBool(),
                   metrics.horizontalAdvance(QStringLiteral("\u2026")) + metrics.maxWidth()});
  }
  for (QQuickItem* child : item->childItems()) collectElided(child, within, out);
}

class HomeScreenLooks : public testing::TestWithParam<bool> {
 protected:
  Look look(int width, int height) const { return Look{width, height, GetParam()}; }
};

// From one size to the next, back and forth: each row's title and preview
// is cut only when its whole line is wider than its room, and then fills
// the room but for the ellipsis, as the same row laid out first at that
// width would.
TEST_P(HomeScreenLooks, EveryRowReElidesAtEveryWidth) {
  if (!hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  HomeScreen s(look(560, 820));
  ASSERT_TRUE(s.opened());
  const Look sizes[] = {look(560, 820), look(1280, 900), look(560, 520), look(1280, 900),
                        look(560, 300), look(560, 820),  look(1280, 900)};
  for (const Look& size : sizes) {
    SCOPED_TRACE(size.name());
    ASSERT_TRUE(s.resize(size));
    std::vector<Elided> texts;
    collectElided(s.window().contentItem(), {}, texts);
    ASSERT_GE(texts.size(), 10u) << "the rows' titles and previews";
    bool someCut = false;
    for (const Elided& t : texts) {
      SCOPED_TRACE(t.row + ": " + t.text.toStdString());
      EXPECT_EQ(t.truncated, t.natural > t.width + 0.5)
          << "room " << t.width << ", whole line " << t.natural << ", drawn " << t.drawn;
      if (t.truncated) {
        EXPECT_GE(t.drawn, t.width - t.slack) << "room " << t.width;
      }
      someCut = someCut || t.truncated;
    }
    if (size.width == 560) {
      EXPECT_TRUE(someCut) << "a narrow window cuts the longer previews";
    }
  }
  EXPECT_EQ(s.host().qmlWarnings(), 0u);
}

// The overview's rows top down, by agent id, as the model lists them, with
// the section each stands in.
struct Listed {
  std::string agentID;
  std::string section;
  std::string subtitle;
};
std::vector<Listed> listed(const varn::ui::conversation::OverviewListModel& overview) {
  std::vector<Listed> out;
  for (const auto& section : overview.presented()) {
    for (const auto& row : section.rows) out.push_back({row.agent.id, section.title, row.subtitle});
  }
  return out;
}

// What the agent's streamed reply previews as.
constexpr const char* kReplyPreview = "host-1 \u00B7 Line 1 of the streamed reply";

// A send and its reply while the screen shows: the conversation's overview
// row goes to the top, alone under "Today" with the others under
// "Previous", and previews the reply; its row in its project goes first.
// Then one written while the conversation screen shows: the home screen
// opened again shows it the same way.
TEST_P(HomeScreenLooks, SendsAndRepliesMoveTheirRowsAndChangeTheirPreviews) {
  if (!hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  for (const Look& size : {look(560, 820), look(1280, 900)}) {
    SCOPED_TRACE(size.name());
    HomeScreen s(size);
    ASSERT_TRUE(s.opened());
    std::vector<Listed> rows = listed(s.overview());
    ASSERT_EQ(rows.size(), 7u);
    ASSERT_EQ(rows.front().agentID, "agent-timeline");
    ASSERT_NE(rows.back().subtitle.rfind(kReplyPreview, 0), 0u);
    EXPECT_LT(s.top("home.thread.agent-prose"), s.top("home.thread.agent-tables")) << "docs: the newer first";

    // "Compare the benchmarks", the oldest in docs and in the overview.
    s.host().agent().delivered("host-1", "agent-tables", "Which of them is faster?");
    ASSERT_TRUE(s.until([&] {
      rows = listed(s.overview());
      return !s.host().agent().busy("host-1", "agent-tables") && !rows.empty() && rows.front().agentID == "agent-tables" &&
             rows.front().subtitle.rfind(kReplyPreview, 0) == 0;
    })) << rows.front().agentID << ": " << rows.front().subtitle;
    EXPECT_EQ(rows.front().section, "Today");
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].section, "Previous") << rows[i].agentID;
    ASSERT_TRUE(s.standing());
    // As drawn: the row on top, its preview the reply's; first in docs.
    EXPECT_GE(s.top("overview-agent-tables"), 0);
    EXPECT_LT(s.top("overview-agent-tables"), s.top("overview-agent-timeline"));
    EXPECT_LT(s.top("home.thread.agent-tables"), s.top("home.thread.agent-prose"));
    std::vector<Elided> texts;
    collectElided(s.item(QStringLiteral("overview-agent-tables")), {}, texts);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[1].text.startsWith(QString::fromUtf8(kReplyPreview))) << texts[1].text.toStdString();

    // "Explain the build script" answered while its conversation shows.
    s.host().showConversation("code_blocks");
    ASSERT_TRUE(s.open("conversation", size));
    // The reply to the send stored, not the fixture's own before it, which
    // ends the store until the send is written.
    const std::size_t before = s.host().conversation("code_blocks").messages.size();
    s.host().agent().delivered("host-1", "agent-code-blocks", "And the tests?");
    ASSERT_TRUE(s.until([&] { return s.replied("agent-code-blocks", before + 1); }));
    ASSERT_TRUE(s.open("home", size));
    rows = listed(s.overview());
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].agentID, "agent-code-blocks");
    EXPECT_EQ(rows[0].subtitle.rfind(kReplyPreview, 0), 0u) << rows[0].subtitle;
    EXPECT_EQ(rows[1].agentID, "agent-tables");
    ASSERT_TRUE(s.standing());
    EXPECT_LT(s.top("overview-agent-code-blocks"), s.top("overview-agent-tables"));
    EXPECT_LT(s.top("home.thread.agent-code-blocks"), s.top("home.thread.agent-timeline")) << "varn-kiv: the newest first";
    EXPECT_EQ(s.host().qmlWarnings(), 0u);
  }
}

// The owner's search over conversations of two hosts: a result shows its
// host's name where a result of another host has the same title, and a
// title the store renames is judged again.
class TitledSource : public varn::ui::testing::HomeScreenSource {
 public:
  using Conversations = std::map<std::string, varn::ui::testing::FixtureConversation>;
  TitledSource(const Conversations& conversations, std::vector<varn::session::ConversationOverview> stored)
      : conversations_(conversations), stored_(std::move(stored)) {}
  const Conversations& conversations() const override { return conversations_; }
  bool answered(const std::string&) const override { return false; }
  std::vector<Hit> search(const std::string&) override { return {}; }
  std::string language() const override { return "en"; }
  varn::support::Task<std::vector<varn::session::ConversationOverview>> overviews() override { co_return stored_; }
  varn::support::AsyncStream<varn::domain::TolmChange> changes(const std::string&) override {
    auto [stream, continuation] = varn::support::makeAsyncStream<varn::domain::TolmChange>();
    writers_.push_back(std::move(continuation));
    return std::move(stream);
  }

 private:
  const Conversations& conversations_;
  std::vector<varn::session::ConversationOverview> stored_;
  std::vector<varn::support::StreamContinuation<varn::domain::TolmChange>> writers_;
};

TEST(HomeScreenSearch, AResultShowsItsHostWhereAnotherHostHasItsTitle) {
  varn::ui::testing::guiApp();
  struct Made {
    const char* agent;
    const char* host;
    const char* title;
  };
  const std::vector<Made> made{{"a1", "host-1", "Plan"},  {"a2", "host-2", "Plan"},  {"a3", "host-1", "Caf\u00E9"},
                               {"a4", "host-2", "Caf\u00E9"}, {"a5", "host-1", "Solo"},  {"a6", "host-1", "Solo"},
                               {"a7", "host-2", "Other"}, {"a8", "host-1", "Plans"}};
  TitledSource::Conversations conversations;
  for (const Made& m : made) {
    varn::ui::testing::FixtureConversation c;
    c.name = m.agent;
    c.hostID = m.host;
    c.agentID = m.agent;
    c.title = m.title;
    c.project = "p";
    c.overview.key = {m.host, m.agent};
    c.overview.title = m.title;
    conversations.emplace(c.name, std::move(c));
  }
  // The store's overviews: "a7" renamed to the title host-1's "a5" and "a6"
  // have.
  std::vector<varn::session::ConversationOverview> stored;
  for (const auto& [name, c] : conversations) stored.push_back(c.overview);
  stored[6].title = "Solo";

  boost::asio::io_context io;
  HomeScreenOwner owner(std::make_unique<TitledSource>(conversations, stored), io.get_executor(),
                        [](const std::string&) {}, [](const std::string&, const std::string&) {});
  owner.tapSearch();
  const auto results = [&] {
    std::string out;
    const auto* model = qobject_cast<varn::ui::conversation::SearchResultsModel*>(owner.searchRows());
    std::vector<std::string> rows;
    for (const auto& row : model->rows()) {
      rows.push_back(std::string(row.id) + (row.hostName ? "@" + *row.hostName : ""));
    }
    std::sort(rows.begin(), rows.end());
    for (const std::string& row : rows) out += (out.empty() ? "" : " ") + row;
    return out;
  };
  struct Case {
    const char* query;
    const char* before;  // as the host read them at load
    const char* after;   // once the store's overviews are taken
  };
  const std::vector<Case> cases{
      {"plan", "a1@host-1 a2@host-2 a8", "a1@host-1 a2@host-2 a8"},
      {"plans", "a8", "a8"},
      {"caf", "a3@host-1 a4@host-2", "a3@host-1 a4@host-2"},
      {"solo", "a5 a6", "a5@host-1 a6@host-1 a7@host-2"},
      {"o", "a5 a6 a7", "a5@host-1 a6@host-1 a7@host-2"},
  };
  for (const Case& c : cases) {
    owner.editQuery(QString::fromUtf8(c.query));
    EXPECT_EQ(results(), c.before) << c.query;
  }
  owner.editQuery({});
  io.poll();  // the store's overviews, taken
  for (const Case& c : cases) {
    owner.editQuery(QString::fromUtf8(c.query));
    EXPECT_EQ(results(), c.after) << c.query;
  }
}

// The owner's search as a user types, takes back and changes a query: each
// step's results, their order and their host names are what an owner made
// for that query alone finds, and a list that follows the results' signals
// holds them.
class TypedSource : public TitledSource {
 public:
  using TitledSource::TitledSource;
  // The host's full-text search: the conversations whose body holds the
  // query as typed.
  std::map<std::string, std::string> bodies;
  std::vector<Hit> search(const std::string& query) override {
    std::vector<Hit> hits;
    for (const auto& [agent, body] : bodies) {
      if (body.find(query) != std::string::npos) hits.push_back({agent, body});
    }
    return hits;
  }
};

TEST(HomeScreenSearch, AQueryTypedOnOrTakenBackFindsWhatItFindsAlone) {
  varn::ui::testing::guiApp();
  struct Made {
    const char* agent;
    const char* host;
    const char* title;
    const char* body;
  };
  const std::vector<Made> made{
      {"a1", "host-1", "Caf\u00E9 menu", "menu lunch"},       {"a2", "host-2", "CAFE rota", "the backlog"},
      {"a3", "host-1", "Tea list", "caf\u00E9 order"},   {"a4", "host-2", "Caf\u00E9 menu", "dinner"},
      {"a5", "host-1", "The back room", "nothing"},      {"a6", "host-1", "Stra\u00DFe plan", "the plans"},
      {"a7", "host-2", "Back end tests", "tests pass"},  {"a8", "host-1", "Cafe\u0301 notes", "notes"},
      {"a9", "host-2", "Plans", "the back"},            {"a10", "host-1", "Test the cache", "warm"}};
  TypedSource::Conversations conversations;
  std::map<std::string, std::string> bodies;
  for (std::size_t i = 0; i < made.size(); ++i) {
    varn::ui::testing::FixtureConversation c;
    c.name = made[i].agent;
    c.hostID = made[i].host;
    c.agentID = made[i].agent;
    c.title = made[i].title;
    c.project = "p";
    c.overview.key = {made[i].host, made[i].agent};
    c.overview.title = made[i].title;
    c.overview.lastActivityAt = varn::support::Date::fromUnixSeconds(1798714800.0 - 60.0 * static_cast<double>(i));
    bodies[made[i].agent] = made[i].body;
    conversations.emplace(c.name, std::move(c));
  }
  std::vector<varn::session::ConversationOverview> stored;
  for (const auto& [name, c] : conversations) stored.push_back(c.overview);
  const auto ownerOver = [&](boost::asio::io_context& io) {
    auto source = std::make_unique<TypedSource>(conversations, stored);
    source->bodies = bodies;
    auto owner = std::make_unique<HomeScreenOwner>(std::move(source), io.get_executor(), [](const std::string&) {},
                                                   [](const std::string&, const std::string&) {});
    io.poll();  // the store's overviews, taken
    owner->tapSearch();
    return owner;
  };
  const auto modelOf = [](const HomeScreenOwner& owner) {
    return qobject_cast<varn::ui::conversation::SearchResultsModel*>(owner.searchRows());
  };
  const auto rowText = [](const QVariantMap& row) {
    return row.value("id").toString().toStdString() +
           (row.contains("hostName") ? "@" + row.value("hostName").toString().toStdString() : "");
  };
  const auto rowsOf = [&](const HomeScreenOwner& owner) {
    std::string out;
    for (const auto& row : modelOf(owner)->rows()) {
      out += (out.empty() ? "" : " ") + rowText(varn::ui::conversation::SearchResultsModel::valueOf(row));
    }
    return out;
  };

  boost::asio::io_context io;
  const std::unique_ptr<HomeScreenOwner> typed = ownerOver(io);
  varn::ui::conversation::SearchResultsModel& model = *modelOf(*typed);
  const int role = model.roleNames().keys().front();
  std::vector<std::string> followed;  // what a list that follows the signals holds
  const auto rowAt = [&](int row) { return rowText(model.data(model.index(row), role).toMap()); };
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] {
    followed.clear();
    for (int row = 0; row < model.rowCount(); ++row) followed.push_back(rowAt(row));
  });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    followed.erase(followed.begin() + first, followed.begin() + last + 1);
  });
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    for (int row = first; row <= last; ++row) followed.insert(followed.begin() + row, rowAt(row));
  });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
    for (int row = from.row(); row <= to.row(); ++row) followed[static_cast<std::size_t>(row)] = rowAt(row);
  });
  for (int row = 0; row < model.rowCount(); ++row) followed.push_back(rowAt(row));

  // Typed on a letter at a time, taken back, typed on at its start, in
  // another case, with accents composed and not, and a host selected; a
  // result that stays loses the host name its title's twin gave it.
  const std::vector<std::string> steps{
      "c",    "ca",     "caf",  "caf\u00E9",   "caf\u00E9 ", "caf\u00E9 m", "caf",  "CAF",
      "cafe", "cafe\u0301", "c", "",            "t",           "th",          "the",  "the ",
      "the b", "the back", "the", "te",         "tes",         "test",        "tests", "tes",
      "t",    "pl",     "plan", "plans",        "pla",         "plan",        "host:host-1", "p",
      "pl",   "plan",   "stra\u00DF", "strasse", "s",          "host:host-1", "s",    "x",
      "xz",   "\u0301", "e\u0301", "ach",      "cach",        "menu",        "menu ", "menu l",
      "menu", ""};
  std::optional<std::string> host;
  for (const std::string& step : steps) {
    if (step.starts_with("host:")) {
      host = host ? std::nullopt : std::optional(step.substr(5));
      typed->selectHost(QString::fromStdString(step.substr(5)));
      continue;
    }
    typed->editQuery(QString::fromStdString(step));
    boost::asio::io_context freshIo;
    const std::unique_ptr<HomeScreenOwner> alone = ownerOver(freshIo);
    if (host) alone->selectHost(QString::fromStdString(*host));
    alone->editQuery(QString::fromStdString(step));
    EXPECT_EQ(rowsOf(*typed), rowsOf(*alone)) << step;
    std::string follows;
    for (const std::string& row : followed) follows += (follows.empty() ? "" : " ") + row;
    EXPECT_EQ(follows, rowsOf(*typed)) << step;
  }
}

// The stand-in host's indexed search answers what a scan of every message
// line answers: per conversation its first line that holds the query (case
// and accents ignored), in the conversations' order, the first 50 of them.
std::vector<std::pair<std::string, std::string>> scannedHits(
    const std::string& query, const std::map<std::string, varn::ui::testing::FixtureConversation>& conversations) {
  std::vector<std::pair<std::string, std::string>> hits;
  const varn::ui::conversation::IgnoringCaseAndDiacriticsQuery folded(query);
  for (const auto& [name, c] : conversations) {
    std::optional<std::string> line;
    for (const varn::domain::ChatMessage& message : c.messages) {
      for (const varn::domain::MessagePart& part : message.parts) {
        const varn::domain::TextPart* text = part.asText();
        if (!text) continue;
        std::istringstream lines(text->content);
        for (std::string each; !line && std::getline(lines, each);) {
          if (folded.foundIn(each)) line = each;
        }
      }
      if (line) break;
    }
    if (line) hits.emplace_back(c.agentID, *line);
    if (hits.size() == varn::ui::testing::FakeHost::kSearchHitCap) break;
  }
  return hits;
}

TEST(FakeHostSearch, IndexedHitsAreThoseOfAScanOfEveryLine) {
  const std::vector<std::vector<std::string>> texts{
      {"Caf\u00E9 menu\nlunch at noon", "the backlog"},
      {"CAFE rota", "Stra\u00DFe plan\nthe plans"},
      {"nothing here"},
      {"Cafe\u0301 notes\n\nthe back room", "tests pass"},
      {"", "x"},
      {"\u00C5ngstr\u00F6m units\nmenu"},
  };
  std::map<std::string, varn::ui::testing::FixtureConversation> conversations;
  // Six of a kind, then 60 alike: the cap takes the first 50 of those.
  for (std::size_t i = 0; i < texts.size() + 60; ++i) {
    varn::ui::testing::FixtureConversation c;
    char name[32];
    std::snprintf(name, sizeof name, "c%03zu", i);
    c.name = name;
    c.agentID = "agent-" + c.name;
    const std::vector<std::string> parts =
        i < texts.size() ? texts[i] : std::vector<std::string>{"line " + std::to_string(i) + "\nmany alike"};
    for (std::size_t m = 0; m < parts.size(); ++m) {
      varn::domain::ChatMessage message;
      message.id = c.name + "-" + std::to_string(m);
      message.parts = {varn::domain::MessagePart::text(parts[m])};
      if (m == 1) message.parts.insert(message.parts.begin(), varn::domain::MessagePart::text("first part"));
      c.messages.push_back(std::move(message));
    }
    conversations.emplace(c.name, std::move(c));
  }
  varn::ui::testing::FakeHost host;
  for (const char* query : {"c", "caf", "CAF\u00C9", "cafe\u0301", "menu", "the b", "the back", "stras", "strasse",
                            "e", "  ", "x", "many alike", "line 1", "alike\n", "angstrom", "zzz", "\u0301", "first"}) {
    std::vector<std::pair<std::string, std::string>> indexed;
    for (const auto& hit : host.search(query, conversations)) indexed.emplace_back(hit.agentID, hit.snippet);
    EXPECT_EQ(indexed, scannedHits(query, conversations)) << query;
  }
  EXPECT_EQ(host.search("many alike", conversations).size(), varn::ui::testing::FakeHost::kSearchHitCap);
  EXPECT_TRUE(host.search("", conversations).empty());
}

// The owner's reads of the store: one at once, the changes that come within
// the interval after it read together at its end; a read whose overviews
// show as those shown leaves the lists as they are, one whose preview
// changed changes that row alone.
class ChangingSource : public TitledSource {
 public:
  ChangingSource(const Conversations& conversations, std::vector<varn::session::ConversationOverview> stored,
                 varn::support::ManualClock& clock)
      : TitledSource(conversations, {}), stored(std::move(stored)), clock_(clock) {}
  varn::support::Task<std::vector<varn::session::ConversationOverview>> overviews() override {
    ++reads;
    co_return stored;
  }
  varn::support::AsyncStream<varn::domain::TolmChange> changes(const std::string&) override {
    auto [stream, continuation] = varn::support::makeAsyncStream<varn::domain::TolmChange>();
    writers.push_back(std::move(continuation));
    return std::move(stream);
  }
  varn::support::Clock& clock() override { return clock_; }
  void change() {
    for (auto& writer : writers) writer.yield(varn::domain::TolmChange{varn::domain::change::SyncIssuesChanged{}});
  }
  std::vector<varn::session::ConversationOverview> stored;
  std::vector<varn::support::StreamContinuation<varn::domain::TolmChange>> writers;
  int reads = 0;

 private:
  varn::support::ManualClock& clock_;
};

TEST(HomeScreenReads, ChangesWithinAnIntervalAreReadTogetherAndAlikeOnesChangeNothing) {
  varn::ui::testing::guiApp();
  TitledSource::Conversations conversations;
  for (int i = 0; i < 4; ++i) {
    varn::ui::testing::FixtureConversation c;
    c.name = "c" + std::to_string(i);
    c.hostID = "host-1";
    c.agentID = "a" + std::to_string(i);
    c.title = "Thread " + std::to_string(i);
    c.project = "p";
    c.overview.key = {c.hostID, c.agentID};
    c.overview.title = c.title;
    c.overview.lastMessagePreview = "Preview " + std::to_string(i);
    c.overview.lastActivityAt = varn::support::Date::fromUnixSeconds(1798714800.0 - 60.0 * i);
    conversations.emplace(c.name, std::move(c));
  }
  std::vector<varn::session::ConversationOverview> stored;
  for (const auto& [name, c] : conversations) stored.push_back(c.overview);
  varn::support::ManualClock clock;
  auto made = std::make_unique<ChangingSource>(conversations, stored, clock);
  ChangingSource& source = *made;
  boost::asio::io_context io;
  const auto poll = [&] {
    io.restart();
    io.poll();
  };
  HomeScreenOwner owner(std::move(made), io.get_executor(), [](const std::string&) {},
                        [](const std::string&, const std::string&) {});
  poll();
  ASSERT_EQ(source.reads, 1);
  ASSERT_TRUE(owner.readStore());
  auto& overview = *qobject_cast<varn::ui::conversation::OverviewListModel*>(owner.overview());
  auto* list = qobject_cast<QAbstractItemModel*>(owner.list());
  int signals = 0;
  std::vector<int> changedRows;
  for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(&overview), list}) {
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++signals; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++signals; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++signals; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&, model](const QModelIndex& from) {
      ++signals;
      if (model == &overview) changedRows.push_back(from.row());
    });
  }
  int ownerChanges = 0;
  QObject::connect(&owner, &HomeScreenOwner::changed, [&] { ++ownerChanges; });

  // Five changes at once: the first read waits for the interval's end.
  for (int i = 0; i < 5; ++i) source.change();
  poll();
  EXPECT_EQ(source.reads, 1);
  clock.advance(HomeScreenOwner::readInterval / 2);
  poll();
  EXPECT_EQ(source.reads, 1);
  clock.advance(HomeScreenOwner::readInterval / 2);
  poll();
  EXPECT_EQ(source.reads, 2);
  // Nothing shown changed: no list hears of it.
  EXPECT_EQ(signals, 0);
  EXPECT_EQ(ownerChanges, 0);

  // Long after: read at once; the preview of one conversation changes its row.
  clock.advance(HomeScreenOwner::readInterval * 4);
  source.stored[2].lastMessagePreview = "Preview 2, and more";
  source.stored[2].unreadCount = 3;
  source.change();
  poll();
  EXPECT_EQ(source.reads, 3);
  ASSERT_EQ(changedRows.size(), 1u);
  EXPECT_EQ(overview.data(overview.index(changedRows[0]), varn::ui::conversation::OverviewListModel::SubtitleRole)
                .toString()
                .toStdString(),
            "host-1 \u00B7 Preview 2, and more");
  EXPECT_EQ(ownerChanges, 0);
}

INSTANTIATE_TEST_SUITE_P(Appearances, HomeScreenLooks, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "dark" : "light"; });

}  // namespace home_screen_test
