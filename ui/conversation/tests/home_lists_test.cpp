// The home lists' rules: the overview's rows and sections (titles, subtitles,
// stripped previews, search, order, the day split), the home search with its
// snippets and cross-host titles, the results list's states, and the three
// substring tests the views' filters use.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/conversation/home/home_search.h"
#include "ui/conversation/home/overview_presentation.h"
#include "ui/conversation/text_containment.h"

namespace home_lists_test {

using namespace varn::ui::conversation;
using varn::domain::AgentStatus;
using varn::domain::AgentSummary;
using varn::domain::ConversationKey;
using varn::session::ConversationOverview;
using varn::support::CalendarZone;
using varn::support::Date;
using P = TolmOverviewPresentation;

// 2026-12-31 12:00 in Berlin (UTC+1).
constexpr Date kNow = Date::fromUnixSeconds(1798714800.0);
// 2026-12-30 23:59 and 2026-12-31 00:00 in Berlin; both 2026-12-30 in UTC.
constexpr Date kBerlinLastMinuteYesterday = Date::fromUnixSeconds(1798671540.0);
// Twelve hours (43200 seconds) before kNow and one minute after the time above it, so the pair
// stands on either side of the Berlin day's start and only the zone decides which day each falls
// in.
constexpr Date kBerlinMidnightToday = Date::fromUnixSeconds(1798671600.0);

// The defaults give an idle conversation with neither a preview nor a time, the barest input the
// rows have to cope with. The day-split cases leave the preview out and set only the time.
ConversationOverview overview(std::string host, std::string agent, std::string title,
                              std::optional<std::string> preview = std::nullopt,
                              std::optional<Date> lastActivityAt = std::nullopt,
                              AgentStatus status = AgentStatus::idle) {
  ConversationOverview o;
  o.key = {std::move(host), std::move(agent)};
  o.title = std::move(title);
  o.status = status;
  o.lastMessagePreview = std::move(preview);
  o.lastActivityAt = lastActivityAt;
  return o;
}

// The status, time and model are fixed to values that the overviews used with it do not have. A
// row that carries them can only have taken the listed agent, not built one from its overview.
AgentSummary agent(std::string host, std::string id, std::string title) {
  AgentSummary a;
  a.id = std::move(id);
  a.hostID = std::move(host);
  a.title = std::move(title);
  a.status = AgentStatus::working;
  a.updatedAt = Date::fromUnixSeconds(1);
  a.modelID = "m";
  return a;
}

// The arguments of one P::sections call, so a test changes a field and asks again. Host "h3" is
// left out of the names on purpose: the rows test uses it as the unknown host.
struct Inputs {
  std::vector<ConversationOverview> overviews;
  std::vector<AgentSummary> agents;
  std::unordered_map<std::string, std::string> hostNames{{"h1", "Studio"}, {"h2", "Laptop"}};
  std::unordered_set<ConversationKey> permissions;
  std::string query;
  std::string zone = "Europe/Berlin";

  // Computes afresh on each call and hands over no preview cache, so it also serves as the
  // reference for the cached passes. The time passed is the fixed kNow, which keeps the day split
  // independent of the clock.
  std::vector<TolmOverviewSection> sections() const {
    return P::sections(overviews, agents, hostNames, permissions, query, kNow, CalendarZone(zone));
  }
  // Every row's title in display order, sections joined with "|".
  std::string titles() const {
    // Two sections read as "Today: A B|Previous: C", and no sections as an empty string. A section
    // without rows would still leave its "Today:" behind, so an expected "" also demands that no
    // such section is returned.
    std::string out;
    for (const TolmOverviewSection& section : sections()) {
      if (!out.empty()) out += "|";
      out += section.title + ":";
      // The title is taken from the row's agent, after any replacement by the host's name, and not
      // from the overview that was put in.
      for (const TolmOverviewRow& row : section.rows) out += " " + row.agent.title;
    }
    return out;
  }
};

TEST(OverviewPresentation, StrippedPreviewTable) {
  struct Case {
    std::optional<std::string> preview;
    std::optional<std::string> stripped;
  };
  // A preview of which nothing is left comes out absent, not as an empty string. Heading marks go
  // only at the very start and at most six of them, so seven leave "# seven". With a leading
  // context block, the "# Title" after it counts as the start once the block is gone. A back-tick
  // without a partner stays as text.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {"#", std::nullopt},
      {"``", std::nullopt},
      {"  plain text  ", "plain text"},
      {"# Title", "Title"},
      {"######Six", "Six"},
      {"####### seven", "# seven"},
      {"intro\n# later heading", "intro\n# later heading"},
      {"see [the docs](https://x.test/a) now", "see the docs now"},
      {"[](https://x.test)", "[](https://x.test)"},
      {"run `make test` here", "run make test here"},
      {"a lone ` tick", "a lone ` tick"},
      {"*one* **two** ***three***", "one two three"},
      {"_em_ __strong__ ~~gone~~", "em strong gone"},
      {"**bold** and *it*", "bold and it"},
      {"mid**word**s", "midwords"},
      {"* not emphasis *", "* not emphasis *"},
      // Underscores inside a word are part of it.
      {"snake_case_name", "snake_case_name"},
      {"call do_this_now() and _then_ stop", "call do_this_now() and then stop"},
      {"*a_b*", "a_b"},
      {"# [**Fix**](u) `x`", "Fix x"},
      // Folded context blocks are dropped, tag lines and bodies.
      {"<environment_context>\ncwd: /work\n</environment_context>\nHere is *what* I found", "Here is what I found"},
      {"Before\n<system-reminder>\nbe brief\n</system-reminder>\nafter", "Before\nafter"},
      {"<skill_content>\nx\n</skill_content>", std::nullopt},
      {"  <environment_context>\n</environment_context>\n\n# Title", "Title"},
      // One the preview's cut left without its closing line: from its tag on.
      {"Checking\n<environment_context>\ncwd: /work\nshell: ba", "Checking"},
      {"<system-reminder>\nbe brief", std::nullopt},
      // Other tags, a tag inside a fence and a tag within a line stay.
      {"<div>\nkept\n</div>", "<div>\nkept\n</div>"},
      // (the fence's back-ticks go as code marks do)
      {"```\n<environment_context>\n```\nafter", "<environment_context>\n\nafter"},
      {"see <environment_context> here", "see <environment_context> here"},
  };
  for (const Case& c : cases) {
    // An absent preview is printed as a word, so a failure message tells it apart from the empty
    // one.
    EXPECT_EQ(P::strippedPreview(c.preview), c.stripped) << c.preview.value_or("<absent>");
  }
}

TEST(OverviewPresentation, RowsTitlesSubtitlesAndAttention) {
  Inputs in;
  // All six share the time kNow, and rows with equal times keep the order they were given in. That
  // is what lets the checks below address overview i as rows[i].
  in.overviews = {
      overview("h1", "a1", "Overview title", "**Done** with it", kNow),
      overview("h1", "a2", "Stored title", std::nullopt, kNow, AgentStatus::blocked),
      overview("h1", "a3", "x", "`", kNow),
      overview("h2", "a4", "y", "#", kNow),
      overview("h3", "a5", "z", "hello", kNow),
      overview("h1", "a6", "w", "hi", kNow),
  };
  // Three of these titles say nothing: "(untitled)", one equal to the agent's own id ("a4"), and
  // one of white space only. Each has to give way to the host's name.
  in.agents = {agent("h1", "a1", "Agent title"), agent("h1", "a3", "(untitled)"), agent("h2", "a4", "a4"),
               agent("h3", "a5", " \n "), agent("h1", "a6", "(Untitled)"),
               // Same id on another host: not the agent of h1/a1.
               agent("h2", "a1", "Wrong host"),
               // Listed again: the first listing is the agent.
               agent("h1", "a1", "Second listing")};
  // The second key has the agent id of h1/a1 but another host. The first row must stay without
  // attention, which holds only if permissions are looked up by the whole key.
  in.permissions = {{"h1", "a2"}, {"h2", "a1"}};

  const auto sections = in.sections();
  // ASSERT ends the test here on a wrong count. With EXPECT it would run on and index past the end
  // of the vectors.
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].title, "Today");
  const auto& rows = sections[0].rows;
  ASSERT_EQ(rows.size(), 6u);

  // A listed agent is used whole, its own fields kept.
  EXPECT_EQ(rows[0].agent, in.agents[0]);
  // The subtitle joins the host's name and the stripped preview with a middle dot: "**Done** with
  // it" arrives as "Done with it".
  EXPECT_EQ(rows[0].subtitle, "Studio \u00B7 Done with it");
  EXPECT_EQ(rows[0].id(), (ConversationKey{"h1", "a1"}));
  EXPECT_FALSE(rows[0].showsAttention);

  // No agent listed: one is made from the overview.
  AgentSummary made;
  // The title, status and time come from the overview and the ids from its key. The fields not set
  // here keep their defaults, so a made agent has no model of its own.
  made.id = "a2";
  made.hostID = "h1";
  made.title = "Stored title";
  made.status = AgentStatus::blocked;
  made.updatedAt = kNow;
  EXPECT_EQ(rows[1].agent, made);
  // The words depend on the preview being absent, not on the time: this row was active at kNow and
  // still reads so.
  EXPECT_EQ(rows[1].subtitle, "Studio \u00B7 No recent activity");
  EXPECT_TRUE(rows[1].showsAttention);
  EXPECT_EQ(rows[1].lastActivityAt, kNow);

  // Titles that say nothing read as the host; an unknown host as "Host".
  EXPECT_EQ(rows[2].agent.title, "Studio");
  // A lone back-tick survives stripping and is shown, while the "#" of the next row strips to
  // nothing and is treated like a missing preview.
  EXPECT_EQ(rows[2].subtitle, "Studio \u00B7 `");
  EXPECT_EQ(rows[3].agent.title, "Laptop");
  EXPECT_EQ(rows[3].subtitle, "Laptop \u00B7 No recent activity");
  EXPECT_EQ(rows[4].agent.title, "Host");
  EXPECT_EQ(rows[4].subtitle, "Host \u00B7 hello");
  // The placeholder is matched with its case, so the capitalised form counts as a real title and
  // is kept.
  EXPECT_EQ(rows[5].agent.title, "(Untitled)");
}

TEST(OverviewPresentation, MadeAgentWithoutTimeStartsInTheDistantPast) {
  Inputs in;
  in.overviews = {overview("h1", "a", "T")};
  const auto sections = in.sections();
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].title, "Previous");
  EXPECT_EQ(sections[0].rows[0].agent.updatedAt, P::kDistantPast);
  EXPECT_EQ(sections[0].rows[0].lastActivityAt, std::nullopt);
}

TEST(OverviewPresentation, OrderAndDaySplit) {
  Inputs in;
  // Given out of order, with two equal times (Noon, Tie) and two missing ones (None one, None
  // two), to show that ties keep their input order.
  in.overviews = {
      overview("h1", "none1", "None one"),
      overview("h1", "old", "Old", std::nullopt, kNow.addingSeconds(-5 * 86400)),
      overview("h1", "eve", "Eve", std::nullopt, kBerlinLastMinuteYesterday),
      overview("h1", "noon", "Noon", std::nullopt, kNow),
      overview("h1", "none2", "None two"),
      overview("h1", "tie", "Tie", std::nullopt, kNow),
      overview("h1", "midnight", "Midnight", std::nullopt, kBerlinMidnightToday),
      overview("h1", "tomorrow", "Tomorrow", std::nullopt, kNow.addingSeconds(86400)),
  };
  // Today means the same calendar day, not the last 24 hours or anything after midnight: Tomorrow
  // lies in the future and so goes under Previous, where it leads because newer comes first.
  // Undated rows come last.
  EXPECT_EQ(in.titles(), "Today: Noon Tie Midnight|Previous: Tomorrow Eve Old None one None two");

  // The day boundary follows the calendar's time zone.
  in.zone = "UTC";
  // In UTC kBerlinMidnightToday is 23:00 on the 30th, so Midnight changes section. It still
  // precedes Eve at 22:59, as the zone moves the boundary and not the order.
  EXPECT_EQ(in.titles(), "Today: Noon Tie|Previous: Tomorrow Midnight Eve Old None one None two");

  in.overviews = {};
  EXPECT_TRUE(in.sections().empty());
}

TEST(OverviewPresentation, SearchTable) {
  Inputs in;
  // The third row has neither a usable title nor a preview, so its host's name and the "No recent
  // activity" text are all that a query can find in it.
  in.overviews = {
      overview("h1", "a", "Fix the Café menu", "Look at **snake_case** code", kNow),
      overview("h2", "b", "Release notes", "ship it", kNow),
      overview("h1", "c", "(untitled)", std::nullopt, kNow),
  };
  struct Case {
    std::string query;
    std::string titles;
  };
  const std::vector<Case> cases = {
      {"", "Today: Fix the Café menu Release notes Studio"},
      {"CAFE", "Today: Fix the Café menu"},
      {"café", "Today: Fix the Café menu"},
      {"snake_case", "Today: Fix the Café menu"},
      {"laptop", "Today: Release notes"},
      {"studio", "Today: Fix the Café menu Studio"},
      {"recent activity", "Today: Studio"},
      {"\u00B7 ship", "Today: Release notes"},
      {" notes", "Today: Release notes"},
      {" notes ", ""},
      {"nothing like it", ""},
  };
  for (const Case& c : cases) {
    in.query = c.query;
    EXPECT_EQ(in.titles(), c.titles) << "query '" << c.query << "'";
  }
}

// A query typed on is compared past what the text is known to hold where
// the one before it was found, and looked for further on where it is not
// there; a text too short for it beyond that place holds it nowhere after.
TEST(FindTypedOn, WhereAQueryTypedOnIsFound) {
  // The search starts at offset from, where the first known characters of the query are taken as
  // already matched. The caller must have established that, as it does by having found the shorter
  // query there.
  struct Case {
    const char* text;
    const char* query;
    std::size_t from;
    std::size_t known;
    std::size_t found;
  };
  constexpr std::size_t kNone = std::string_view::npos;
  // For "then" with 3 known at 0, the next character is compared with the space after "the",
  // fails, and the search goes on to 8. For "then " at 8 the fifth character would be at 12, the
  // text's length, so there is none. An empty query is found even at the very end, and a start
  // beyond the end finds nothing.
  const std::vector<Case> cases = {
      {"the cat then", "the", 0, 2, 0},
      {"the cat then", "then", 0, 3, 8},
      {"the cat then", "then ", 8, 4, kNone},
      {"the cat then", "cat", 4, 0, 4},
      {"the cat then", "at", 0, 0, 5},
      {"then", "then", 0, 4, 0},
      {"the", "then", 0, 3, kNone},
      {"ab", "b", 2, 0, kNone},
      {"ab", "", 2, 0, 2},
      {"ab", "b", 3, 0, kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findTypedOn(c.text, c.query, c.from, c.known), c.found)
        << "'" << c.query << "' in '" << c.text << "' from " << c.from;
  }
}

// A caller that asks on every keystroke keeps the stripped previews: the
// sections come out as without the cache, pass after pass, and a preview no
// longer shown leaves the cache with the pass that no longer shows it.
TEST(OverviewPresentation, PreviewCacheKeepsSectionsAndForgets) {
  Inputs in;
  in.overviews = {
      overview("h1", "a", "Fix the menu", "# **Bold** [link](http://x) `code`", kNow),
      overview("h2", "b", "Release notes", "snake_case_name", kNow),
      overview("h1", "c", "Blank preview", "   ", kNow),
      overview("h1", "d", "Same preview", "snake_case_name", kNow),
      overview("h1", "e", "No preview", std::nullopt, kNow),
  };
  // One cache lives through all the passes below, so every pass but the first meets entries left
  // by an earlier one.
  StrippedPreviewCache cache;
  // Captures by reference, so each call sees the query and the overviews as they are at that
  // moment. Apart from the cache, the arguments match those of Inputs::sections, which the
  // comparison relies on.
  const auto cached = [&] {
    return P::sections(in.overviews, in.agents, in.hostNames, in.permissions, in.query, kNow, CalendarZone(in.zone),
                       &cache);
  };
  // The query grows letter by letter, jumps to another word, is emptied and ends on one that
  // matches nothing, as typing in a search field would.
  for (const std::string query : {"", "b", "bo", "bold", "snake", "", "zz"}) {
    in.query = query;
    EXPECT_EQ(cached(), in.sections()) << "query '" << query << "'";
  }
  // The three are the marked-up text, the blank one and the name two rows share. The last query,
  // "zz", matched no row, so entries are kept for the overviews passed in and not only for rows
  // that pass the search.
  EXPECT_EQ(cache.size(), 3u);  // one entry per distinct text, absent previews none

  in.overviews.resize(1);
  in.query = "";
  // Called for its effect on the cache alone: with one overview left, this pass drops the other
  // two entries.
  cached();
  EXPECT_EQ(cache.size(), 1u);
  ASSERT_FALSE(in.sections().empty());
  EXPECT_EQ(cached().front().rows.front().subtitle, "Studio \u00B7 Bold link code");
}

using Key = ConversationKey;
using S = HomeSearch;

// Gives "3=Blue[blue sky]" with a snippet and "3=Blue" without one. An empty snippet would still
// show as "[]", so it cannot pass for a missing one.
std::string describe(const std::vector<S::Result<Key>>& results) {
  std::string out;
  for (const auto& r : results) {
    if (!out.empty()) out += ",";
    out += r.key.agentID + "=" + r.title + (r.snippet ? "[" + *r.snippet + "]" : "");
  }
  return out;
}

TEST(HomeSearch, ResultsTable) {
  // The first candidate is repeated at the end to show that results are neither merged nor
  // reordered: both copies come out, each in its own place.
  const std::vector<S::Candidate<Key>> candidates = {
      {{"h", "1"}, "Tired"}, {{"h", "2"}, "Rédaction"}, {{"h", "3"}, "Blue"},
      {{"h", "4"}, "Two words"}, {{"h", "1"}, "Tired"},
  };
  struct Case {
    std::string query;
    std::vector<S::Hit<Key>> hits;
    std::string language;
    std::string results;
  };
  // A candidate is kept if its title contains the query or a hit has its key; an empty query keeps
  // them all. "RED" is found in "Tired" and, without the accent, in "Rédaction", while "Blue"
  // comes in by its hit alone. Of two hits for one key the first gives the snippet, and hits whose
  // host or id fits no candidate are dropped.
  const std::vector<Case> cases = {
      {"", {{{"h", "3"}, "blue sky"}}, "", "1=Tired,2=Rédaction,3=Blue[blue sky],4=Two words,1=Tired"},
      {"RED", {}, "", "1=Tired,2=Rédaction,1=Tired"},
      {"RED", {{{"h", "3"}, "red"}}, "", "1=Tired,2=Rédaction,3=Blue[red],1=Tired"},
      {" ", {}, "", "4=Two words"},
      {" ", {{{"h", "2"}, "a"}, {{"h", "2"}, "b"}}, "", "2=Rédaction[a],4=Two words"},
      {"zzz", {{{"h", "9"}, "elsewhere"}, {{"x", "1"}, "other host"}}, "", ""},
      {"zzz", {{{"h", "1"}, "s"}}, "", "1=Tired[s],1=Tired[s]"},
      // The user's language folds case its own way: in Turkish "I" is the
      // capital of the dotless "ı", not of "i".
      {"TIRED", {}, "tr", ""},
      {"TIRED", {}, "en", "1=Tired,1=Tired"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(S::results(candidates, c.query, c.hits, c.language)), c.results) << "query '" << c.query << "'";
    // The same titles handed folded for the language: the same results.
    std::vector<std::string> folded;
    // The folding must use the same language as the search, since "I" and "i" fold differently in
    // Turkish.
    for (const auto& candidate : candidates) folded.push_back(LocalizedStandardQuery::fold(candidate.title, c.language));
    std::vector<S::Candidate<Key>> kept = candidates;
    // These are pointers into folded, so they are taken only after it is complete: a later
    // push_back could move the strings and leave them dangling. It must also outlive the call.
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].foldedTitle = &folded[i];
    EXPECT_EQ(describe(S::results(kept, c.query, c.hits, c.language)), c.results) << "folded, query '" << c.query << "'";
  }
}

TEST(HomeSearch, CrossHostDuplicateTitles) {
  const std::unordered_map<std::string, std::string> hostOf = {{"a", "h1"}, {"b", "h2"}, {"c", "h1"}, {"d", "h1"}};
  // Logs each lookup, so the cases can check which conversations were asked about, and in what
  // order, as well as the answer.
  std::vector<std::string> asked;
  const auto host = [&](const Key& key) -> std::optional<std::string> {
    asked.push_back(key.agentID);
    const auto found = hostOf.find(key.agentID);
    return found == hostOf.end() ? std::nullopt : std::optional(found->second);
  };
  // Every key carries the same host, so two hosts can only be told apart through the callback.
  const auto result = [](std::string agentID, std::string title) {
    return S::Result<Key>{{"ignored", std::move(agentID)}, std::move(title), std::nullopt};
  };
  struct Case {
    std::vector<S::Result<Key>> results;
    std::unordered_set<std::string> titles;
    std::string asked;
  };
  // A title is reported once two known hosts have it: "a" and "c" are both on h1, and "b" on h2
  // tips the balance in "acb". The unknown host of "x" does not count as a second one. "Notes" and
  // "notes" differ in case, so they are two titles and neither is looked up.
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{result("a", "Fix tests"), result("b", "Fix tests")}, {"Fix tests"}, "ab"},
      {{result("a", "Fix tests"), result("c", "Fix tests")}, {}, "ac"},
      {{result("a", "Fix tests"), result("x", "Fix tests")}, {}, "ax"},
      {{result("a", "Fix tests"), result("c", "Fix tests"), result("b", "Fix tests")}, {"Fix tests"}, "acb"},
      // A title listed once is never asked about, whatever its host.
      {{result("a", "Solo"), result("b", "Notes"), result("d", "notes")}, {}, ""},
      // Canonically equal titles are one title: "é" precomposed and as e + U+0301.
      {{result("a", "Caf\u00E9"), result("b", "Cafe\u0301")}, {"Caf\u00E9"}, "ab"},
  };
  for (const Case& c : cases) {
    // The log is shared by all cases, so it has to be emptied before each.
    asked.clear();
    EXPECT_EQ(S::crossHostDuplicateTitles(c.results, host), c.titles);
    std::string order;
    for (const auto& a : asked) order += a;
    EXPECT_EQ(order, c.asked);
  }
}

TEST(SearchResultsContent, StateTable) {
  struct Case {
    bool rowsEmpty;
    bool failed;
    std::string query;
    SearchResultsContent shown;
  };
  // At most one of the first three flags is set: nothing typed, nothing found, or rows to show.
  // The fourth follows the failure. A failure without rows turns off both empty states, while one
  // with rows appears beside them.
  const std::vector<Case> cases = {
      {true, false, "", {true, false, false, false}},
      {true, false, "tests", {false, true, false, false}},
      {true, true, "", {false, false, false, true}},
      {true, true, "tests", {false, false, false, true}},
      {false, false, "", {false, false, true, false}},
      {false, false, "tests", {false, false, true, false}},
      {false, true, "tests", {false, false, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchResultsContent::of(c.rowsEmpty, c.failed, c.query), c.shown)
        << c.rowsEmpty << c.failed << " '" << c.query << "'";
  }
}

TEST(SearchCapsuleContent, StateTable) {
  struct Case {
    bool active;
    std::string query;
    SearchCapsuleContent shown;  // field, clear, placeholder, tap, button
  };
  // While inactive the query makes no difference, so text left in it neither shows the field nor
  // hides the placeholder. While active it decides only the clear button, and a single space is
  // enough for that.
  const std::vector<Case> cases = {
      {false, "", {false, false, true, true, true}},
      {false, "tests", {false, false, true, true, true}},
      {true, "", {true, false, false, false, false}},
      {true, " ", {true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchCapsuleContent::of(c.active, c.query), c.shown) << c.active << " '" << c.query << "'";
  }
}

TEST(TextContainment, ThreeFoldings) {
  struct Case {
    std::string text;
    std::string query;
    std::string language;
    bool ignoringCaseAndDiacritics;
    bool localizedStandard;
    bool localizedCaseInsensitive;
  };
  // Only the last function keeps accents, so "RED" misses "Rédaction" there. "ß" folds to "ss".
  // Outside Turkish, "İ" folds to an "i" with a combining dot, which the last one keeps and the
  // others drop. An invalid byte reads as U+FFFD. The literals holding it are split because a "b"
  // straight after the escape would be taken as another hex digit.
  const std::vector<Case> cases = {
      {"Rédaction", "RED", "", true, true, false},
      {"Rédaction", "RÉD", "", true, true, true},
      {"Re\u0301daction", "r\u00E9d", "", true, true, true},
      {"Straße", "STRASSE", "de", true, true, true},
      {"anything", "", "", true, true, true},
      {"", "a", "", false, false, false},
      {"DİYARBAKIR", "diyarbakır", "tr", false, true, true},
      {"DİYARBAKIR", "diyarbakır", "en", false, false, false},
      {"İstanbul", "istanbul", "tr-TR", true, true, true},
      {"İstanbul", "istanbul", "en", true, true, false},
      {"a\xFF" "b", "\xEF\xBF\xBD" "b", "", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.query + " / " + c.language);
    // This one takes no language, so "I" folds to "i" even for Turkish text and the dotless "ı" of
    // "diyarbakır" is not found, whichever language the case names.
    EXPECT_EQ(containsIgnoringCaseAndDiacritics(c.text, c.query), c.ignoringCaseAndDiacritics);
    EXPECT_EQ(localizedStandardContains(c.text, c.query, c.language), c.localizedStandard);
    EXPECT_EQ(localizedCaseInsensitiveContains(c.text, c.query, c.language), c.localizedCaseInsensitive);
  }
}

}  // namespace home_lists_test
