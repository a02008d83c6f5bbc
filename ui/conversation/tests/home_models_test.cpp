// The home views' view layer: what the `HomeRules` singleton hands the QML
// (the texts it turns into rules and back), and the overview list's model
// over changing queries and inputs.
#include <gtest/gtest.h>

#include <QVariantMap>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/error.h"
#include "support/locale_date.h"
#include "ui/conversation/home/home_list_model.h"
#include "ui/conversation/home/home_rules_object.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/home/overview_list_model.h"
#include "ui/conversation/home/search_results_model.h"
#include "ui/conversation/home/shown_window_changes.h"

namespace home_models_test {

using namespace varn::ui::conversation;
using varn::support::Date;

QStringList keysOf(const QVariantList& items, const char* field) {
  QStringList out;
  for (const QVariant& item : items) out.push_back(item.toMap().value(field).toString());
  return out;
}

// The texts the QML passes in: a state, a profile or a capture phase it
// does not know reads as the plain case, never as something else.
TEST(HomeRulesObject, ReadsTheViewsTexts) {
  const HomeRulesObject rules;
  struct StateCase {
    QString state;
    QString labelKey;
    QString dotToken;
  };
  const std::vector<StateCase> states = {
      {"online", "host_state.online", "homeScopeOnline"},
      {"degraded", "host_state.degraded", "waiting"},
      {"offline", "host_state.offline", "failure"},
      {"Online", "host_state.unknown", "homeScopeSecondary"},  // letter case counts
      {"", "host_state.unknown", "homeScopeSecondary"},
  };
  for (const StateCase& c : states) {
    EXPECT_EQ(rules.presenceLabelKey(c.state), c.labelKey) << c.state.toStdString();
    EXPECT_EQ(rules.stateDotToken(c.state), c.dotToken) << c.state.toStdString();
  }
  // The owner passes no state as undefined, null or an empty text.
  const QString online = QString::fromStdString(LocalizedText{"host_state.online", {}}.resolved());
  EXPECT_EQ(rules.hostButtonDescription(QStringLiteral("online"), "Studio"), online + ". Studio");
  EXPECT_EQ(rules.hostButtonDescription(QVariant(), "Studio"), "Studio");
  EXPECT_EQ(rules.hostButtonDescription(QVariant::fromValue(nullptr), "Studio"), "Studio");
  EXPECT_EQ(rules.hostButtonDescription(QString(), ""), "");

  EXPECT_EQ(rules.leadingPadding("warmGray"), 22);
  EXPECT_EQ(rules.leadingPadding("dodiv"), 20);
  EXPECT_EQ(rules.leadingPadding("warmgray"), 20);
  EXPECT_EQ(rules.columnSpacing("warmGray"), 12);
  EXPECT_EQ(rules.columnSpacing(""), 11);
  EXPECT_EQ(rules.scopeSelectionToken("warmGray"), "warmGrayHomeScopeSelection");
  EXPECT_EQ(rules.scopeSelectionToken("other"), "homeScopeSelection");

  // A capture phase of 0 is a phase; undefined and null are none.
  EXPECT_DOUBLE_EQ(rules.liveDotOpacity(false, QVariant(0.0), true), 0.4);
  EXPECT_DOUBLE_EQ(rules.liveDotOpacity(false, QVariant(1.0), false), 1.0);
  EXPECT_DOUBLE_EQ(rules.liveDotOpacity(false, QVariant(), false), 0.4);
  EXPECT_DOUBLE_EQ(rules.liveDotOpacity(false, QVariant::fromValue(nullptr), true), 1.0);
  EXPECT_FALSE(rules.liveDotStartsBreathing(QVariant(0.0)));
  EXPECT_TRUE(rules.liveDotStartsBreathing(QVariant()));

  EXPECT_EQ(rules.sectionChevron(true, false), "chevron.down");
  EXPECT_EQ(rules.sectionChevron(false, false), "");
  EXPECT_EQ(rules.projectToggleIdentifier("home.project", 0), "home.project.0");
  EXPECT_EQ(rules.projectNewThreadIdentifier("home.project", 3), "home.project-new-thread.3");
  EXPECT_DOUBLE_EQ(rules.ringRotation(1e12, true), -90);
}

TEST(HomeRulesObject, MenuAndContentAsTheQmlReadsThem) {
  const HomeRulesObject rules;
  const QVariantList menu = rules.rowMenu(true, true, true, true);
  EXPECT_EQ(keysOf(menu, "action"), QStringList({"togglePin", "rename", "toggleUnread", "archive"}));
  EXPECT_EQ(keysOf(menu, "textKey"),
            QStringList({"home.unpin_short", "home.rename_short", "home.mark_read", "home.unarchive_short"}));
  EXPECT_FALSE(menu.back().toMap().value("destructive").toBool());
  const QVariantList plain = rules.rowMenu(false, false, false, false);
  EXPECT_EQ(keysOf(plain, "action"), QStringList({"togglePin", "rename", "archive"}));
  EXPECT_TRUE(plain.back().toMap().value("destructive").toBool());

  const QVariantMap inactive = rules.capsuleContent(false, "tests");
  EXPECT_TRUE(inactive.value("showsPlaceholder").toBool());
  EXPECT_TRUE(inactive.value("takesTap").toBool());
  EXPECT_FALSE(inactive.value("showsClearButton").toBool());
  EXPECT_TRUE(rules.capsuleContent(true, "t").value("showsClearButton").toBool());
  EXPECT_FALSE(rules.capsuleContent(true, "").value("showsClearButton").toBool());

  EXPECT_TRUE(rules.resultsContent(0, false, "").value("showsEmptyCell").toBool());
  EXPECT_TRUE(rules.resultsContent(0, false, "x").value("showsNoMatchMessage").toBool());
  // A query that holds an override closes it inside its own isolate, before the sentence goes on.
  const QString overriding = rules.resultsContent(0, false, QString::fromUtf8("\u202Etxt")).value("noMatchMessage").toString();
  const QString isolated = QString::fromUtf8("\u2068\u202Etxt\u202C\u2069");
  EXPECT_TRUE(overriding.contains(isolated)) << overriding.toStdString();
  const QVariantMap failed = rules.resultsContent(0, true, "x");
  EXPECT_TRUE(failed.value("showsRetryCell").toBool());
  EXPECT_FALSE(failed.value("showsNoMatchMessage").toBool());
  EXPECT_FALSE(failed.value("showsEmptyCell").toBool());

  const QVariantList stops = rules.aiSpectrumStops();
  ASSERT_EQ(stops.size(), 4);
  EXPECT_DOUBLE_EQ(stops.front().toMap().value("position").toDouble(), 0);
  EXPECT_DOUBLE_EQ(stops.back().toMap().value("position").toDouble(), 1);
}

varn::session::ConversationOverview overview(std::string agent, std::string title, std::string preview, Date at) {
  varn::session::ConversationOverview o;
  o.key = {"h1", std::move(agent)};
  o.title = std::move(title);
  o.lastMessagePreview = std::move(preview);
  o.lastActivityAt = at;
  return o;
}

std::string describe(const QVariantList& sections) {
  std::string out;
  for (const QVariant& section : sections) {
    const QVariantMap map = section.toMap();
    if (!out.empty()) out += "|";
    out += map.value("title").toString().toStdString() + ":";
    for (const QVariant& row : map.value("rows").toList()) {
      const QVariantMap r = row.toMap();
      out += " " + r.value("identifier").toString().toStdString() + "=" + r.value("subtitle").toString().toStdString() +
             (r.value("showsAttention").toBool() ? "!" : "");
    }
  }
  return out;
}

TEST(OverviewListModel, SectionsFollowTheQueryAndTheInputs) {
  const Date now = Date::fromUnixSeconds(1798714800.0);  // 2026-12-31 12:00 UTC
  OverviewListModel model;
  int changed = 0;
  QObject::connect(&model, &OverviewListModel::changed, [&] { ++changed; });
  OverviewListModel::Inputs inputs;
  inputs.overviews = {overview("a", "Fix **tests**", "**Done**: `make`", now),
                      overview("b", "Old thread", "# Notes", now.addingSeconds(-2 * 86400))};
  inputs.hostNames = {{"h1", "Studio"}};
  inputs.permissionConversationKeys = {{"h1", "b"}};
  inputs.now = now;
  inputs.timeZone = "UTC";
  model.setInputs(inputs);
  EXPECT_EQ(describe(model.sections()),
            "Today: overview-a=Studio \u00B7 Done: make|Previous: overview-b=Studio \u00B7 Notes!");

  model.setQuery("NOTES");
  EXPECT_EQ(describe(model.sections()), "Previous: overview-b=Studio \u00B7 Notes!");
  model.setQuery("NOTES");  // the same query: nothing to redraw
  model.setQuery("nothing");
  EXPECT_TRUE(model.sections().isEmpty());
  EXPECT_EQ(changed, 3);

  // A zone the calendar does not know is refused before anything changes.
  OverviewListModel::Inputs bad = inputs;
  bad.overviews.clear();
  bad.timeZone = "Mars/Olympus";
  EXPECT_THROW(model.setInputs(bad), varn::support::Error);
  model.setQuery("");
  EXPECT_EQ(model.presented().size(), 2u);
}

// A row's preview draws a pile of 10,000 marks stacked on a letter as four
// of them and one mark for the rest, the count's range handed to the drawing.
TEST(OverviewListModel, APreviewsPileOfMarksIsFolded) {
  const Date now = Date::fromUnixSeconds(1798714800.0);
  OverviewListModel model;
  OverviewListModel::Inputs inputs;
  std::string pile = "A";
  for (int i = 0; i < 10000; ++i) pile += "\u0301";
  inputs.overviews = {overview("a", "Marks", pile + " pile", now)};
  inputs.hostNames = {{"h1", "Studio"}};
  inputs.now = now;
  inputs.timeZone = "UTC";
  model.setInputs(inputs);
  ASSERT_EQ(model.rowCount(), 2);
  const QModelIndex row = model.index(1);
  const QString subtitle = model.data(row, OverviewListModel::SubtitleRole).toString();
  const QString folded = QString::fromUtf8("A\u0301\u0301\u0301\u0301\u27E89996 marks\u27E9 pile");
  EXPECT_TRUE(subtitle.endsWith(folded)) << subtitle.left(40).toStdString();
  const QList<int> marks = model.data(row, OverviewListModel::SubtitleMarksRole).value<QList<int>>();
  ASSERT_EQ(marks.size(), 2);
  EXPECT_EQ(subtitle.mid(marks[0], marks[1] - marks[0]), QString::fromUtf8("\u27E89996 marks\u27E9"));
  EXPECT_EQ(describe(model.sections()), "Today: overview-a=Studio \u00B7 " + folded.toStdString());
}

// The list model is keyed: a change reaches the list as the items it removes,
// inserts or changes, so the rows that stay keep their delegates; many
// scattered changes reset it. Whatever it signals, its items end as the
// sections read.
TEST(OverviewListModel, ChangesReachTheListAsKeyedItems) {
  const Date now = Date::fromUnixSeconds(1798714800.0);  // 2026-12-31 12:00 UTC
  OverviewListModel model;
  struct Signals {
    int resets = 0;
    int inserted = 0;
    int removed = 0;
    std::vector<int> changedRows;
  } seen;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++seen.resets; });
  QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { seen.inserted += last - first + 1; });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                   [&](const QModelIndex&, int first, int last) { seen.removed += last - first + 1; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
    for (int row = from.row(); row <= to.row(); ++row) seen.changedRows.push_back(row);
  });
  OverviewListModel::Inputs inputs;
  for (int i = 0; i < 100; ++i) {
    inputs.overviews.push_back(overview("a" + std::to_string(i), (i % 2 == 0 ? "Even " : "Odd ") + std::to_string(i),
                                        "preview",
                                        now.addingSeconds(-3600.0 * i)));
  }
  varn::domain::AgentSummary listed;
  listed.id = "a7";
  listed.hostID = "h1";
  listed.title = "Listed 7";
  inputs.agents = {listed};
  inputs.hostNames = {{"h1", "Studio"}};
  inputs.now = now;
  inputs.timeZone = "UTC";
  model.setInputs(inputs);
  const auto itemsMatchSections = [&] {
    QStringList fromItems;
    for (int row = 0; row < model.rowCount(); ++row) {
      const QModelIndex at = model.index(row);
      if (model.data(at, OverviewListModel::IsHeaderRole).toBool()) continue;
      fromItems.push_back(model.data(at, OverviewListModel::IdentifierRole).toString() + "=" +
                          model.data(at, OverviewListModel::TitleRole).toString() + "/" +
                          model.data(at, OverviewListModel::SubtitleRole).toString() +
                          (model.data(at, OverviewListModel::ShowsAttentionRole).toBool() ? "!" : ""));
    }
    QStringList fromSections;
    for (const QVariant& section : model.sections()) {
      for (const QVariant& row : section.toMap().value("rows").toList()) {
        const QVariantMap r = row.toMap();
        fromSections.push_back(r.value("identifier").toString() + "=" + r.value("title").toString() + "/" +
                               r.value("subtitle").toString() + (r.value("showsAttention").toBool() ? "!" : ""));
      }
    }
    return fromItems == fromSections;
  };
  ASSERT_EQ(model.rowCount(), 102);  // two headers
  EXPECT_TRUE(itemsMatchSections());

  struct Case {
    const char* name;
    std::function<void()> change;
    int resets, inserted, removed;
    std::vector<int> changedRows;
  };
  const std::vector<Case> cases{
      {"one preview changes", [&] { inputs.overviews[5].lastMessagePreview = "later"; model.setInputs(inputs); }, 0,
       0, 0, {6}},
      // What a row shows beyond its overview is told from the list it
      // replaces: its agent's title, a title that says nothing, a mark.
      {"a listed agent is renamed", [&] { inputs.agents[0].title = "Renamed"; model.setInputs(inputs); }, 0, 0, 0,
       {8}},
      {"a title comes to say nothing", [&] { inputs.overviews[3].title = "(untitled)"; model.setInputs(inputs); }, 0,
       0, 0, {4}},
      {"a permission waits", [&] { inputs.permissionConversationKeys = {{"h1", "a9"}}; model.setInputs(inputs); }, 0,
       0, 0, {10}},
      {"a conversation comes",
       [&] {
         inputs.overviews.push_back(overview("new", "New thread", "hello", now.addingSeconds(-90)));
         model.setInputs(inputs);
       },
       0, 1, 0, {}},
      {"one goes", [&] { inputs.overviews.erase(inputs.overviews.begin() + 40); model.setInputs(inputs); }, 0, 0, 1,
       {}},
      // Within the list's leading 64 rows each odd row goes on its own;
      // beyond them the 38 rows go and the 18 even ones come back at once.
      {"a query keeps every second", [&] { model.setQuery("Even"); }, 0, 18, 69, {}},
      {"the query is taken back", [&] { model.setQuery(""); }, 0, 51, 0, {}},
      // A conversation with a new message moves up: it goes and comes, the
      // rows between stay.
      {"one moves to the top",
       [&] {
         inputs.overviews[60].lastActivityAt = now.addingSeconds(-10);
         model.setInputs(inputs);
       },
       0, 1, 1, {}},
      {"two move, one of them changed",
       [&] {
         inputs.overviews[20].lastActivityAt = now.addingSeconds(-20);
         inputs.overviews[70].lastActivityAt = now.addingSeconds(-3600.0 * 30.5);
         inputs.overviews[70].lastMessagePreview = "moved";
         model.setInputs(inputs);
       },
       0, 2, 2, {}},
      // Moves all over the list reset it.
      {"each pair trades places",
       [&] {
         for (std::size_t i = 0; i + 1 < inputs.overviews.size(); i += 2) {
           std::swap(inputs.overviews[i].lastActivityAt, inputs.overviews[i + 1].lastActivityAt);
         }
         model.setInputs(inputs);
       },
       1, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen = {};
    c.change();
    EXPECT_EQ(seen.resets, c.resets);
    EXPECT_EQ(seen.inserted, c.inserted);
    EXPECT_EQ(seen.removed, c.removed);
    EXPECT_EQ(seen.changedRows, c.changedRows);
    EXPECT_TRUE(itemsMatchSections());
  }
}

TEST(OverviewListModel, TheRowsThatStayAreTheMostInOrder) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  struct Case {
    std::vector<std::size_t> at;
    std::vector<bool> stays;
  };
  const std::vector<Case> cases{
      {{}, {}},
      {{none, none}, {false, false}},
      {{0, 1, 2}, {true, true, true}},
      {{3, 0, 1, none, 2}, {false, true, true, false, true}},  // the first moved down
      {{1, 2, 3, 0}, {true, true, true, false}},               // the last moved up
      {{2, 1, 0}, {false, false, true}},
      {{0, 5, 1, 2, 6, 3}, {true, false, true, true, false, true}},
  };
  for (const Case& c : cases) {
    std::string at;
    for (const std::size_t i : c.at) at += (i == none ? std::string("-") : std::to_string(i)) + " ";
    EXPECT_EQ(OverviewListModel::longestInOrder(c.at, none), c.stays) << at;
  }
}

// A row's subtitle draws on one line, so that only its width elides it:
// each run of line breaks, with the blanks around it, is one space.
TEST(OverviewListModel, SubtitlesComeOnOneLine) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"one line", "one line"},
      {"first\nsecond", "first second"},
      {"first  \r\n\n\t second", "first second"},
      {"a\rb\vc\fd", "a b c d"},
      {"\u00E9\u2028\u00FC\u2029z\u0085y", "\u00E9 \u00FC z y"},
      {"inside  a\tline", "inside  a\tline"},
      {"\n lead and trail \n", "lead and trail"},
      {"\u2027 \u00C2\u2030 \xC2", "\u2027 \u00C2\u2030 \xC2"},  // near the breaks' bytes, and a cut one
  };
  for (const auto& c : cases) EXPECT_EQ(OverviewListModel::oneLine(c.text), c.line) << c.text;

  const Date now = Date::fromUnixSeconds(1798714800.0);  // 2026-12-31 12:00 UTC
  OverviewListModel model;
  OverviewListModel::Inputs inputs;
  inputs.overviews = {overview("a", "A", "Done.\n\nThe tests pass.\n- one\n- two", now)};
  inputs.hostNames = {{"h1", "Studio"}};
  inputs.now = now;
  inputs.timeZone = "UTC";
  model.setInputs(inputs);
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(1), OverviewListModel::SubtitleRole).toString().toStdString(),
            "Studio \u00B7 Done. The tests pass. - one - two");
}

// Overviews the caller keeps are listed after the model's own, as if they
// were its own: in the one order (ties as listed) and followed by their keys
// when other kept overviews replace them.
TEST(OverviewListModel, KeptOverviewsAreListedAfterItsOwn) {
  const Date now = Date::fromUnixSeconds(1798714800.0);  // 2026-12-31 12:00 UTC
  OverviewListModel model;
  int removed = 0;
  std::vector<int> changedRows;
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                   [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
    for (int row = from.row(); row <= to.row(); ++row) changedRows.push_back(row);
  });
  const std::vector<varn::session::ConversationOverview> kept{overview("c", "C", "third", now.addingSeconds(-3600)),
                                                              overview("d", "D", "tied", now),
                                                              overview("e", "E", "last", now.addingSeconds(-7200))};
  OverviewListModel::Inputs inputs;
  inputs.overviews = {overview("a", "A", "first", now), overview("b", "B", "old", now.addingSeconds(-2 * 86400))};
  inputs.keptOverviews = {&kept[0], &kept[1], &kept[2]};
  inputs.hostNames = {{"h1", "Studio"}};
  inputs.now = now;
  inputs.timeZone = "UTC";
  model.setInputs(inputs);
  EXPECT_EQ(describe(model.sections()),
            "Today: overview-a=Studio \u00B7 first overview-d=Studio \u00B7 tied overview-c=Studio \u00B7 third "
            "overview-e=Studio \u00B7 last|Previous: overview-b=Studio \u00B7 old");

  // Others in their place: "d" reads otherwise, "e" is gone.
  std::vector<varn::session::ConversationOverview> later{kept[0], kept[1]};
  later[1].lastMessagePreview = "moved on";
  inputs.keptOverviews = {&later[0], &later[1]};
  model.setInputs(inputs);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(changedRows, std::vector<int>{2});
  EXPECT_EQ(describe(model.sections()),
            "Today: overview-a=Studio \u00B7 first overview-d=Studio \u00B7 moved on overview-c=Studio \u00B7 "
            "third|Previous: overview-b=Studio \u00B7 old");
}

// Previews made on a worker ahead of the first query find what those made
// as the query reads them find, and inputs with a preview not made yet send
// it there again.
TEST(OverviewListModel, PreviewsMadeOnAWorkerFindWhatTheQueryMakesFinds) {
  const Date now = Date::fromUnixSeconds(1798714800.0);  // 2026-12-31 12:00 UTC
  OverviewListModel::Inputs inputs;
  const std::vector<std::string> previews{"## Step\n**Done**: `file_1.cpp` and the [notes](https://x/1)",
                                          "plain words", "_snake_case_ name", "~~gone~~ Caf\u00E9", "  ", "`"};
  for (std::size_t i = 0; i < 60; ++i) {
    inputs.overviews.push_back(overview("a" + std::to_string(i), "Thread " + std::to_string(i % 7),
                                        previews[i % previews.size()] + " " + std::to_string(i),
                                        now.addingSeconds(-600.0 * static_cast<double>(i))));
  }
  inputs.hostNames = {{"h1", "Studio"}};
  inputs.now = now;
  inputs.timeZone = "UTC";
  boost::asio::io_context main;
  boost::asio::thread_pool worker(1);
  const auto prepared = [&](const OverviewListModel& model) {
    for (int spins = 0; model.preparingPreviews() && spins < 100000; ++spins) {
      main.restart();
      main.poll();
      std::this_thread::yield();
    }
    return !model.preparingPreviews();
  };
  OverviewListModel ahead;
  ahead.prepareOn(main.get_executor(), worker.get_executor());
  ahead.setInputs(inputs);
  EXPECT_TRUE(ahead.preparingPreviews());
  ASSERT_TRUE(prepared(ahead));
  OverviewListModel asRead;
  asRead.setInputs(inputs);
  for (const char* query : {"done", "file_1", "notes", "https", "snakecase", "snake_case", "gone", "cafe", "studio",
                            "step", "thread 3", "`", "0", "zzz"}) {
    ahead.setQuery(query);
    asRead.setQuery(query);
    EXPECT_EQ(describe(ahead.sections()), describe(asRead.sections())) << query;
  }
  // With no query the new preview waits for the worker (a query would make
  // it as it reads it).
  ahead.setQuery("");
  asRead.setQuery("");
  inputs.overviews[4].lastMessagePreview = "**later** words";
  ahead.setInputs(inputs);
  EXPECT_TRUE(ahead.preparingPreviews());
  ASSERT_TRUE(prepared(ahead));
  asRead.setInputs(inputs);
  ahead.setQuery("later");
  asRead.setQuery("later");
  EXPECT_EQ(describe(ahead.sections()), describe(asRead.sections()));
  EXPECT_NE(describe(ahead.sections()), "");
  worker.join();
}

// A query typed on from the one before looks only at what that one kept;
// whatever the path to a query, the list keeps what the query alone keeps,
// in its sections and in the items the list draws.
TEST(OverviewListModel, AQueryKeepsTheSameWhateverCameBefore) {
  const Date now = Date::fromUnixSeconds(1798714800.0);  // 2026-12-31 12:00 UTC
  OverviewListModel::Inputs inputs;
  inputs.overviews = {overview("a", "Caf\u00E9 menu", "the back room", now),
                      overview("b", "CAFE rota", "front desk", now.addingSeconds(-600)),
                      overview("c", "Tea list", "the backlog", now.addingSeconds(-2 * 86400)),
                      overview("d", "Back end", "caf\u0065\u0301 order", now.addingSeconds(-3 * 86400)),
                      overview("e", "Studio notes", "nothing yet", now.addingSeconds(-4 * 86400))};
  inputs.hostNames = {{"h1", "Studio"}};
  inputs.now = now;
  inputs.timeZone = "UTC";
  OverviewListModel::Inputs others = inputs;
  others.overviews.erase(others.overviews.begin());
  others.overviews.push_back(overview("f", "Cafeteria", "the bach", now.addingSeconds(-60)));

  struct Step {
    const char* query;
    bool others = false;  // the inputs replaced before the query
  };
  const std::vector<Step> steps{
      {"t"},        {"th"},       {"the"},      {"the "},     {"the b"},    {"the back"}, {"the bac"},
      {"THE BACK"}, {"tea"},      {"c"},        {"ca"},       {"caf"},      {"caf\u00E9"}, {"CAF\u00C9 "},
      {"cafe"},     {"cafe", true}, {"cafet"},  {"studio"},   {"studio \u00B7"}, {"stu"}, {""},
      {"b", true},  {"ba"},       {"bac"},      {"bach"},     {"ack"},      {"back"},     {"\u0301"},
      {"e\u0301"}, {"zzz"},      {"z"}};
  const auto itemAt = [](const OverviewListModel& model, int row) {
    const QModelIndex at = model.index(row);
    return model.data(at, OverviewListModel::IsHeaderRole).toBool()
               ? "[" + model.data(at, OverviewListModel::TitleRole).toString().toStdString() + "]"
               : " " + model.data(at, OverviewListModel::IdentifierRole).toString().toStdString();
  };
  OverviewListModel typed;
  // What a view that follows the signals holds.
  std::vector<std::string> followed;
  QObject::connect(&typed, &QAbstractItemModel::modelReset, [&] {
    followed.clear();
    for (int row = 0; row < typed.rowCount(); ++row) followed.push_back(itemAt(typed, row));
  });
  QObject::connect(&typed, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    followed.erase(followed.begin() + first, followed.begin() + last + 1);
  });
  QObject::connect(&typed, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    for (int row = first; row <= last; ++row) followed.insert(followed.begin() + row, itemAt(typed, row));
  });
  typed.setInputs(inputs);
  bool withOthers = false;
  for (const Step& step : steps) {
    if (step.others) {
      withOthers = !withOthers;
      typed.setInputs(withOthers ? others : inputs);
    }
    typed.setQuery(QString::fromUtf8(step.query));
    const auto itemsOf = [&](const OverviewListModel& model) {
      std::string out;
      for (int row = 0; row < model.rowCount(); ++row) out += itemAt(model, row);
      return out;
    };
    OverviewListModel alone;
    alone.setInputs(withOthers ? others : inputs);
    alone.setQuery(QString::fromUtf8(step.query));
    EXPECT_EQ(describe(typed.sections()), describe(alone.sections())) << step.query;
    EXPECT_EQ(itemsOf(typed), itemsOf(alone)) << step.query;
    std::string follows;
    for (const std::string& item : followed) follows += item;
    EXPECT_EQ(follows, itemsOf(typed)) << step.query;
  }
}

// The home list's items reach a ListView as the run that went and came
// between the items that stay, and as changes in place: a view that follows
// the signals holds what the model holds after every change.
TEST(HomeListModel, ChangesReachTheListAsKeyedItems) {
  using Item = HomeListModel::Item;
  using Kind = HomeListModel::Kind;
  HomeListModel model;
  QStringList mirror;  // a list view's picture: each item's kind and row
  int inserted = 0;
  int removed = 0;
  int changed = 0;
  const auto at = [&](int row) {
    const QModelIndex index = model.index(row);
    const QVariantMap fields = model.data(index, HomeListModel::RowRole).toMap();
    QStringList parts{model.data(index, HomeListModel::KindRole).toString()};
    for (auto it = fields.begin(); it != fields.end(); ++it) parts.push_back(it.key() + "=" + it.value().toString());
    return parts.join(' ');
  };
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    for (int row = first; row <= last; ++row) mirror.insert(row, at(row));
    inserted += last - first + 1;
  });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    mirror.remove(first, last - first + 1);
    removed += last - first + 1;
  });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
    for (int row = from.row(); row <= to.row(); ++row) mirror[row] = at(row);
    changed += to.row() - from.row() + 1;
  });
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ADD_FAILURE() << "the list was reset"; });

  const auto thread = [](const char* agent, bool pinnedSection, bool unread = false) {
    Item item;
    item.kind = Kind::thread;
    item.agentID = agent;
    item.title = agent;
    item.inPinnedSection = pinnedSection;
    item.entryIsPinned = pinnedSection;
    item.isMarkedUnread = unread;
    return item;
  };
  const auto header = [](Kind kind, bool collapsed = false) {
    Item item;
    item.kind = kind;
    item.collapsed = collapsed;
    return item;
  };
  const auto project = [](const char* name, int index, bool collapsed = false) {
    Item item;
    item.kind = Kind::project;
    item.title = name;
    item.projectIndex = index;
    item.collapsed = collapsed;
    return item;
  };
  const Item pinned = header(Kind::pinnedHeader);
  const Item projects = header(Kind::projectsHeader);
  struct Case {
    const char* name;
    std::vector<Item> items;
    int inserted, removed, changed;
  };
  const Case cases[] = {
      {"the first list",
       {pinned, thread("a", true), projects, project("app", 0), thread("b", false), thread("c", false),
        project("docs", 1), thread("d", false)},
       8, 0, 0},
      {"a thread marked unread",
       {pinned, thread("a", true), projects, project("app", 0), thread("b", false, true), thread("c", false),
        project("docs", 1), thread("d", false)},
       0, 0, 1},
      {"a project collapses",
       {pinned, thread("a", true), projects, project("app", 0, true), project("docs", 1), thread("d", false)}, 0, 2,
       1},
      {"and opens again",
       {pinned, thread("a", true), projects, project("app", 0), thread("b", false, true), thread("c", false),
        project("docs", 1), thread("d", false)},
       2, 0, 1},
      {"a thread pinned moves to the pinned section",
       {pinned, thread("a", true), thread("c", true), projects, project("app", 0), thread("b", false, true),
        project("docs", 1), thread("d", false)},
       4, 4, 0},
      {"the pinned section collapses",
       {header(Kind::pinnedHeader, true), projects, project("app", 0), thread("b", false, true), project("docs", 1),
        thread("d", false)},
       0, 2, 1},
      {"a project renamed is another folder",
       {header(Kind::pinnedHeader, true), projects, project("app", 0), thread("b", false, true), project("guide", 1),
        thread("d", false)},
       1, 1, 0},
      {"nothing left", {}, 0, 6, 0},
      {"one header", {projects}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inserted = removed = changed = 0;
    model.setItems(c.items);
    EXPECT_EQ(inserted, c.inserted);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(changed, c.changed);
    ASSERT_EQ(model.rowCount(), static_cast<int>(c.items.size()));
    EXPECT_EQ(model.items(), c.items);
    QStringList now;
    for (int row = 0; row < model.rowCount(); ++row) now.push_back(at(row));
    EXPECT_EQ(mirror, now);
  }
  // The items of one list are the owner's only until the next list is in:
  // one that stays, unchanged, reads the next list's texts.
  {
    auto before = std::make_unique<std::string>("kept");
    Item first = thread("k", false);
    first.title = *before;
    model.setItems({projects, first});
    const std::string after = "kept";
    Item next = first;
    next.title = after;
    changed = 0;
    model.setItems({projects, next});
    before.reset();
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(model.items()[1].title.data(), after.data());
    EXPECT_EQ(model.data(model.index(1), HomeListModel::RowRole).toMap().value("title").toString(), "kept");
  }
  // A thread's row as its delegate reads it.
  const QVariantMap row = HomeListModel::rowOf(thread("z", true, true));
  EXPECT_EQ(row.value("identifier").toString(), "home.thread.z");
  EXPECT_EQ(row.value("a11yLabel").toString(), "z");
  EXPECT_TRUE(row.value("isPinned").toBool());
  EXPECT_TRUE(row.value("isMarkedUnread").toBool());
  // A row draws a line of its title: a megabyte's first 280 bytes, then "…".
  const std::string megabyte(1 << 20, 't');
  Item huge = thread("y", false);
  huge.title = megabyte;
  const QVariantMap cut = HomeListModel::rowOf(huge);
  EXPECT_EQ(cut.value("title").toString(), QString(280, u't') + QChar(0x2026));
  EXPECT_EQ(cut.value("a11yLabel").toString(), cut.value("title").toString());
}

// The search's results reach the results list as a value per row only when
// a delegate asks, under one role (read as `modelData`); a new set resets
// the list, the same set changes nothing.
TEST(SearchResultsModel, RowsAreMadeWhenAsked) {
  SearchResultsModel model;
  int resets = 0;
  int counted = 0;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&model, &SearchResultsModel::countChanged, [&] { ++counted; });
  ASSERT_EQ(model.roleNames().size(), 1);
  const int role = model.roleNames().keys().front();

  model.setRows({{"a1", "Fix tests", std::nullopt}, {"a2", "Fix tests", "host-2"}});
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(counted, 1);
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.property("count").toInt(), 2);
  const QVariantMap first = model.data(model.index(0), role).toMap();
  EXPECT_EQ(first.value("id").toString(), "a1");
  EXPECT_EQ(first.value("title").toString(), "Fix tests");
  EXPECT_EQ(first.value("accessibilityIdentifier").toString(), "home.search.result.a1");
  EXPECT_FALSE(first.contains("hostName"));
  EXPECT_EQ(model.data(model.index(1), role).toMap().value("hostName").toString(), "host-2");
  EXPECT_FALSE(model.data(model.index(2), role).isValid());

  model.setRows({{"a1", "Fix tests", std::nullopt}, {"a2", "Fix tests", "host-2"}});
  EXPECT_EQ(resets, 1) << "the same rows";
  model.setRows({{"a2", "Fix tests", std::nullopt}, {"a1", "Fix tests", std::nullopt}});
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(counted, 1) << "as many rows as before";
  model.setRows({});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(counted, 2);
}

// A change reaches a list through its window: each gap that touches the
// rows it draws on its own, those before and those after each joined into
// one removal and insertion, the rows between them going and coming back.
TEST(ShownWindowChanges, GapsBeyondTheWindowAreJoined) {
  struct Case {
    const char* name;
    ShownWindow window;
    std::vector<RowGap> gaps;
    std::vector<RowChange> changes;
  };
  const std::vector<Case> cases{
      {"nothing changes", {0, 10}, {}, {}},
      {"gaps within the window",
       {0, 10},
       {{2, 1, 2, 0}, {5, 2, 4, 0}, {7, 0, 5, 3}},
       {{2, 1, 0}, {4, 2, 0}, {5, 0, 3}}},
      {"gaps after it, joined",
       {0, 4},
       {{1, 1, 1, 0}, {6, 1, 5, 0}, {9, 2, 7, 0}, {20, 0, 16, 3}},
       {{1, 1, 0}, {5, 14, 14}}},
      {"gaps before it, joined",
       {10, 5},
       {{1, 2, 1, 0}, {5, 1, 3, 0}, {11, 1, 8, 0}, {30, 1, 27, 0}},
       {{1, 5, 2}, {8, 1, 0}, {27, 1, 0}}},
      {"a gap across its start is within; an insertion at its end after",
       {4, 4},
       {{2, 3, 2, 0}, {8, 0, 5, 2}, {9, 1, 8, 0}},
       {{2, 3, 0}, {5, 2, 3}}},
      {"empty gaps", {0, 2}, {{1, 0, 1, 0}, {5, 0, 5, 0}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(changesThroughWindow(c.gaps, c.window), c.changes) << c.name;
  }
}

}  // namespace home_models_test
