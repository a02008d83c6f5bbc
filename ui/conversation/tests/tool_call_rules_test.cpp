// The tool-call card's choices over tables of calls: which detail it opens
// to, how it starts and when it opens by itself, the header's prefix, icon
// ink and shimmer; the body captions; the shell block's output, length and
// result; the body block's renderings; the terminal glyph's geometry.
#include "ui/conversation/cards/tool_call_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diff/tool_verb.h"
#include "ui/theme/glyphs.h"
#include "ui/theme/resource_bundle.h"

namespace tool_call_rules_test {

using namespace varn;
using namespace varn::ui::conversation;
using domain::ToolCallBody;
using domain::ToolCallState;
using renderer::ToolCardModel;
namespace TC = ToolCallCardRules;

// The title repeats the name, and the call id is the fixed "c1", so two calls built here differ
// only in name, state and summary until a test sets more. Leaving out args keeps the summary
// absent, which is a different input from a blank one such as "  ".
ToolCardModel call(std::string name, ToolCallState state, std::optional<std::string> args = std::nullopt) {
  ToolCardModel m;
  m.callID = "c1";
  m.name = std::move(name);
  m.title = m.name;
  m.state = state;
  m.argsSummary = std::move(args);
  return m;
}
// The secondary text changes its role with the style: the shell block appends it to the output, a
// replacement takes it as the written side, and a plain body block leaves it out.
ToolCallBody body(ToolCallBody::Style style, std::string text, std::optional<std::string> secondary = std::nullopt) {
  ToolCallBody b;
  b.style = style;
  b.text = std::move(text);
  b.secondary = std::move(secondary);
  return b;
}
// The newline goes between lines and not after the last, so lines(8) holds seven newlines and
// exactly eight lines. The threshold cases below depend on that count.
std::string lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? "\n" : "") + std::string("l") + std::to_string(i);
  return text;
}

TEST(ToolCallRules, DetailAndExpansion) {
  using D = TC::Detail;
  // The key has to equal the call id that call() assigns; under another key the lookup would find
  // no files and the archived case would fall to none.
  ArchivedToolFiles archived;
  archived["c1"] = {{"a.txt", "@@ -1 +1 @@\n-a\n+b\n"}};
  struct Case {
    const char* what;
    ToolCardModel model;
    bool archivedFiles;
    D detail;
    bool initiallyOpen;
  };
  auto edit = call("Edit", ToolCallState::done, "a.txt");
  edit.body = body(ToolCallBody::Style::diff, "@@ -1 +1 @@\n-a\n+b\n");
  // Set before the copy below, so editWithShell inherits it. That copy is then expected closed
  // although its flag is true, which shows that the shell detail overrides the flag.
  edit.expanded = true;
  auto editWithShell = edit;
  editWithShell.shellCommand = "sed -i s/a/b/ a.txt";
  editWithShell.body = body(ToolCallBody::Style::plain, "done");
  // Both the zero exit code and the raised expanded flag are there to tempt the card open; the
  // expected value is still closed.
  auto bash = call("Bash", ToolCallState::done, "ls");
  bash.exitCode = 0;
  bash.expanded = true;
  auto bare = call("Read", ToolCallState::done, "a.txt");
  // Neither body nor summary is given, so the description alone has to yield the body detail.
  auto described = call("Read", ToolCallState::running);
  described.description = "Reading a.txt";
  described.expanded = true;
  const std::vector<Case> cases = {
      {"edit with a diff body: the body block", edit, false, D::body, true},
      {"edit with a shell command and a plain body: the shell block", editWithShell, false, D::shell, false},
      {"a terminal call always starts closed", bash, false, D::shell, false},
      {"archived files show without any detail", bare, true, D::archivedFiles, false},
      {"nothing to show", bare, false, D::none, false},
      {"a running call with a description", described, false, D::body, true},
  };
  // Each case is put to three functions that must agree: the header offers expansion exactly when
  // the detail is not none. initiallyExpanded takes no files, so an archived patch can make a card
  // expandable without opening it.
  for (const auto& c : cases) {
    const ArchivedToolFiles files = c.archivedFiles ? archived : ArchivedToolFiles{};
    EXPECT_EQ(TC::detail(c.model, files), c.detail) << c.what;
    EXPECT_EQ(TC::initiallyExpanded(c.model), c.initiallyOpen) << c.what;
    EXPECT_EQ(TC::header(c.model, files).expandable, c.detail != D::none) << c.what;
  }
  // Archived patches count only once the call is done.
  auto running = bare;
  // The copy keeps the id "c1", so the archive still has an entry for it and the state alone
  // empties the result.
  running.state = ToolCallState::running;
  EXPECT_TRUE(TC::toolFiles(running, archived).empty());
  EXPECT_EQ(TC::toolFiles(bare, archived).size(), 1u);

  // Opening by itself on failure: only a card that owns its expansion.
  auto failing = edit;
  // The model itself stays in state done; the state to judge by comes in as the second argument.
  // The lines that follow change one condition at a time from this true case: ownership, the
  // state, the kind of detail, and last the expanded flag.
  EXPECT_TRUE(TC::opensOnFailure(failing, ToolCallState::failed, true));
  EXPECT_FALSE(TC::opensOnFailure(failing, ToolCallState::failed, false));
  EXPECT_FALSE(TC::opensOnFailure(failing, ToolCallState::done, true));
  // This model is flagged expanded too, so what refuses here is its shell detail.
  EXPECT_FALSE(TC::opensOnFailure(editWithShell, ToolCallState::failed, true));
  failing.expanded = false;
  EXPECT_FALSE(TC::opensOnFailure(failing, ToolCallState::failed, true));
}

TEST(ToolCallRules, HeaderPrefixesInksAndShimmer) {
  using Ink = TC::Header::Ink;
  struct Case {
    const char* what;
    ToolCardModel model;
    // A resource key and not the displayed wording; an absent value means that no prefix is drawn.
    std::optional<std::string> prefix;
    std::string subject;
    std::optional<std::string> secondary;
    Ink ink;
    bool titleShimmers;
    bool rowShimmers;
  };
  // A blank summary counts as missing, so the subject falls back to "Bash" while the prefix stays.
  auto ranBare = call("Bash", ToolCallState::done, "  ");
  auto failedWithCode = call("Bash", ToolCallState::failed, "make");
  // The exit code decides how a failed terminal call reads: with one, the command ran and keeps
  // the "ran" prefix and the normal ink; without one, the header takes the failure ink and no
  // prefix.
  failedWithCode.exitCode = 2;
  // In these rows a prefix goes with the summary as subject and no secondary text. Without a
  // prefix the name is the subject and the summary moves to secondary, unless it would only repeat
  // the name. The summary is trimmed on the way: " ls -la " becomes "ls -la".
  const std::vector<Case> cases = {
      {"done terminal", call("Bash", ToolCallState::done, " ls -la "), "tool.prefix.ran", "ls -la", std::nullopt, Ink::toolHeader, false, false},
      {"done terminal, blank summary", ranBare, "tool.prefix.ran", "Bash", std::nullopt, Ink::toolHeader, false, false},
      {"done read, summary equal to the title", call("Read", ToolCallState::done, "Read"), "tool.prefix.ran", "Read", std::nullopt, Ink::secondary, false, false},
      {"done other repeats nothing", call("frobnicate", ToolCallState::done, "frobnicate"), std::nullopt, "frobnicate", std::nullopt, Ink::secondary, false, false},
      {"done other with its summary", call("frobnicate", ToolCallState::done, "x=1"), std::nullopt, "frobnicate", "x=1", Ink::secondary, false, false},
      {"done edit", call("Edit", ToolCallState::done, "a.txt"), "tool.prefix.edited", "a.txt", std::nullopt, Ink::secondary, false, false},
      {"failed terminal with a code", failedWithCode, "tool.prefix.ran", "make", std::nullopt, Ink::toolHeader, false, false},
      {"failed terminal without a code", call("Bash", ToolCallState::failed, "make"), std::nullopt, "Bash", "make", Ink::failure, false, false},
      {"failed read", call("Read", ToolCallState::failed, "a.txt"), std::nullopt, "Read", "a.txt", Ink::failure, false, false},
      {"interrupted", call("Read", ToolCallState::interrupted, "a.txt"), "turn_group.interrupted", "a.txt", std::nullopt, Ink::secondary, false, false},
      {"running read: the title shimmers", call("Read", ToolCallState::running, "a.txt"), std::nullopt, "Read", "a.txt", Ink::secondary, true, false},
      {"running shell: the row shimmers", call("Bash", ToolCallState::running, "ls"), std::nullopt, "Bash", "ls", Ink::secondary, false, true},
  };
  for (const auto& c : cases) {
    const auto h = TC::header(c.model, {});
    EXPECT_EQ(h.prefixKey, c.prefix) << c.what;
    EXPECT_EQ(h.subject, c.subject) << c.what;
    EXPECT_EQ(h.secondary, c.secondary) << c.what;
    EXPECT_EQ(h.iconInk, c.ink) << c.what;
    EXPECT_EQ(h.titleShimmers, c.titleShimmers) << c.what;
    EXPECT_EQ(h.rowShimmers, c.rowShimmers) << c.what;
    // Stated apart from the table so that a new row expecting both shimmers at once fails here as
    // well.
    EXPECT_FALSE(h.titleShimmers && h.rowShimmers) << c.what;
  }
  EXPECT_TRUE(TC::header(call("Bash", ToolCallState::done), {}).terminal);
  EXPECT_EQ(TC::header(call("Edit", ToolCallState::done), {}).iconName, "lucide-pencil");
  // The bare name drops what stands before the colon: "tool:Read" gives "Read".
  EXPECT_EQ(TC::header(call("tool:Read", ToolCallState::done), {}).bareName, "Read");
}

TEST(ToolCallRules, Captions) {
  struct Case {
    ToolCallBody::Style style;
    // An empty brace in the table leaves the optional absent, which is not the same as zero. Start
    // 10 with limit 50 gives one window caption in place of two separate ones, and matches with
    // files are merged likewise.
    std::optional<std::int64_t> start, limit, matches, files;
    std::vector<LocalizedText> expected;
  };
  using S = ToolCallBody::Style;
  const std::vector<Case> cases = {
      {S::plain, {}, 50, {}, {}, {{"tool_card.body.line_limit", {std::int64_t{50}}}}},
      {S::plain, 10, {}, {}, {}, {{"tool_card.body.line_start", {std::int64_t{10}}}}},
      {S::plain, 10, 50, 3, 2, {{"tool_card.body.line_window", {std::int64_t{10}, std::int64_t{50}}},
                                {"tool_card.body.matches_files", {std::int64_t{3}, std::int64_t{2}}}}},
      {S::plain, {}, {}, {}, 4, {{"tool_card.body.files", {std::int64_t{4}}}}},
      {S::plain, {}, {}, 7, {}, {{"tool_card.body.matches", {std::int64_t{7}}}}},
      {S::diff, 10, {}, 3, 2, {{"tool_card.body.line_start", {std::int64_t{10}}}}},
      {S::replacement, {}, {}, 3, 2, {}},
      {S::plain, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    ToolCallBody b = body(c.style, "x");
    b.startLine = c.start;
    b.lineLimit = c.limit;
    b.matchCount = c.matches;
    b.fileCount = c.files;
    // Whole vectors are compared, so order counts: the line caption comes before the matches. A
    // diff keeps its line caption but drops the match and file counts, and a replacement with only
    // those counts gets no caption.
    EXPECT_EQ(ToolCallCaptions::strings(b), c.expected);
  }
}

TEST(ToolCallRules, ShellBlock) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> secondary;
    std::string output;
    // Length is judged on the joined output by its number of lines: eight are still short, nine
    // are long. In the last row eight newlines in a row between "a" and "b" make nine lines, seven
    // of them empty.
    bool isLong;
  };
  const std::vector<Case> cases = {
      {"blank text, secondary alone", " \n ", "err", "err", false},
      {"both joined", "out", "err", "out\nerr", false},
      {"eight lines are short", lines(8), std::nullopt, lines(8), false},
      {"nine lines are long", lines(9), std::nullopt, lines(9), true},
      {"empty lines inside count", "a\n\n\n\n\n\n\n\nb", std::nullopt, "a\n\n\n\n\n\n\n\nb", true},
  };
  for (const auto& c : cases) {
    // The body is capped first and the output is built from the capped copy. A blank text such as
    // " \n " is dropped before joining, so "err" stands alone without a leading newline.
    const auto capped = CappedBody::of(body(ToolCallBody::Style::plain, c.text, c.secondary));
    EXPECT_EQ(ShellBlock::output(capped), c.output) << c.what;
    EXPECT_EQ(ShellBlock::isLong(ShellBlock::output(capped)), c.isLong) << c.what;
  }
  auto cut = body(ToolCallBody::Style::plain, "short");
  cut.truncated = true;
  EXPECT_TRUE(CappedBody::of(cut).truncated);  // reported cut although nothing was cut here
  // Nothing sets the flag on this body, so here the cut is made by CappedBody::of itself on 300
  // lines.
  EXPECT_TRUE(CappedBody::of(body(ToolCallBody::Style::plain, lines(300))).truncated);

  struct Result {
    ToolCallState state;
    // The code changes the label in two cases: a failed call with a nonzero code shows the number,
    // and a done call with zero reads as success. A failed call with code 0 gets the plain failed
    // label, and running or interrupted calls ignore the code.
    std::optional<std::int64_t> exitCode;
    LocalizedText expected;
  };
  const std::vector<Result> results = {
      {ToolCallState::failed, 127, {"tool_card.shell.exit_code", {std::int64_t{127}}}},
      {ToolCallState::failed, 0, {"tool_card.state.failed", {}}},
      {ToolCallState::done, 0, {"tool_card.shell.success", {}}},
      {ToolCallState::done, std::nullopt, {"tool_card.state.done", {}}},
      {ToolCallState::running, 3, {"tool_card.state.running", {}}},
      {ToolCallState::interrupted, 0, {"turn_group.interrupted", {}}},
  };
  for (const auto& r : results) {
    auto m = call("Bash", r.state);
    m.exitCode = r.exitCode;
    EXPECT_EQ(ShellBlock::resultLabel(m), r.expected);
  }
  using Line = ShellBlock::CommandLine;
  // A blank summary yields no line at all, but a usable one is kept untrimmed: " ls " stays as it
  // is here, while the header trims its subject. The second field marks the line as a summary.
  EXPECT_EQ(ShellBlock::commandLine(call("Bash", ToolCallState::done, "   ")), std::nullopt);
  EXPECT_EQ(ShellBlock::commandLine(call("Bash", ToolCallState::done, " ls ")), (Line{" ls ", true}));
  // The line shows what "Copy command" copies, whatever summary stands
  // beside it; a summary alone is said to be one, no prompt before it.
  const struct {
    std::optional<std::string> summary;
    // A command that is present wins over the summary and gets the "$ " prompt. A blank command is
    // treated like an absent one, so "npm test" is then shown as a summary.
    std::optional<std::string> command;
    std::optional<Line> line;
  } lines[] = {
      {"list the files", "rm -rf ~", Line{"$ rm -rf ~"}},
      {"ls", "ls -la", Line{"$ ls -la"}},
      {std::nullopt, "make test", Line{"$ make test"}},
      {"npm test", "  ", Line{"npm test", true}},
      {"npm test", std::nullopt, Line{"npm test", true}},
      {"  ", "  ", std::nullopt},
  };
  // From its declaration on, this table hides the helper lines(int) for the rest of the test.
  for (const auto& l : lines) {
    auto m = call("Bash", ToolCallState::done, l.summary);
    m.shellCommand = l.command;
    EXPECT_EQ(ShellBlock::commandLine(m), l.line) << l.command.value_or("") << " " << l.summary.value_or("");
  }
  auto running = call("Bash", ToolCallState::running, "ls");
  // The command is known already while the call runs, yet copying is offered only after the state
  // changes to done.
  running.shellCommand = "ls";
  EXPECT_FALSE(ShellBlock::showsCopyCommand(running));
  running.state = ToolCallState::done;
  EXPECT_TRUE(ShellBlock::showsCopyCommand(running));
  EXPECT_DOUBLE_EQ(ShellBlock::longOutputHeight(1.5), 210.5);
  EXPECT_DOUBLE_EQ(ShellBlock::lineSpacing(1.5), 0.5);
}

TEST(ToolCallRules, BodyBlockRenderings) {
  using K = BodyBlock::Content::Kind;
  using T = BodyBlock::Tone;
  // The hunk header must match the lines below it for the text to parse: "-old" and " same" make
  // the two old lines, "+new" and " same" the two new ones.
  const std::string diffText = "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-old\n+new\n same\n";
  {
    const auto b = body(ToolCallBody::Style::plain, "out", "not shown");
    const auto c = BodyBlock::content(b, CappedBody::of(b), ToolCallState::done);
    EXPECT_EQ(c.kind, K::plain);
    EXPECT_EQ(c.plain, "out");
  }
  {
    const auto b = body(ToolCallBody::Style::diff, diffText);
    const auto c = BodyBlock::content(b, CappedBody::of(b), ToolCallState::done);
    EXPECT_EQ(c.kind, K::parsedDiff);
    // Stops the test before the next line dereferences the parsed diff.
    ASSERT_TRUE(c.diff);
    EXPECT_EQ(c.diff->hunks.size(), 1u);
    EXPECT_EQ(c.metadata, std::nullopt);  // git's file headers are no metadata
  }
  {
    // Marked cut: drawn line by line although it parses.
    auto b = body(ToolCallBody::Style::diff, diffText + "\n+\r\n++x\n--y");
    b.truncated = true;
    const auto c = BodyBlock::content(b, CappedBody::of(b), ToolCallState::done);
    ASSERT_EQ(c.kind, K::diffLines);
    // The text already ends in a newline, so the added one produces an empty line, which is drawn
    // as a single space. "+\r" loses its carriage return. The file headers stay neutral, whereas
    // "++x" and "--y" are ordinary changed lines and take the tone of their first character.
    const std::vector<BodyBlock::Line> expected = {{"--- a/x", T::neutral}, {"+++ b/x", T::neutral},
                                                   {"@@ -1,2 +1,2 @@", T::neutral}, {"-old", T::removed},
                                                   {"+new", T::added}, {" same", T::neutral},
                                                   {" ", T::neutral}, {"+", T::added},
                                                   {"++x", T::added}, {"--y", T::removed}};
    EXPECT_EQ(c.lines, expected);
  }
  {
    const auto b = body(ToolCallBody::Style::replacement, "before", "after");
    const auto running = BodyBlock::content(b, CappedBody::of(b), ToolCallState::running);
    EXPECT_EQ(running.kind, K::replacement);
    // The same body gives unworded labels while running and worded ones once done, so the state
    // has to be passed along with the body.
    EXPECT_FALSE(running.labelsWorded);
    EXPECT_EQ(running.removed, "before");
    EXPECT_EQ(running.written, "after");
    EXPECT_TRUE(BodyBlock::content(b, CappedBody::of(b), ToolCallState::done).labelsWorded);
    const auto blank = body(ToolCallBody::Style::replacement, "  ", "after");
    const auto c = BodyBlock::content(blank, CappedBody::of(blank), ToolCallState::done);
    // A blank old side becomes absent, not an empty string, and the written side is unaffected by
    // it.
    EXPECT_EQ(c.removed, std::nullopt);
    EXPECT_EQ(c.written, "after");
  }
}

TEST(ToolCallRules, TaskProgressSummaryAndRows) {
  struct Case {
    const char* what;
    ToolCallState state;
    std::optional<std::string> args;
    // When there is something to count, the visible text is empty and the counts "1/3" take its
    // place, while the spoken text carries the same numbers as a worded message. In the other rows
    // visible and spoken are equal and the counts are empty.
    LocalizedText visible;
    std::string counts;
    LocalizedText spoken;
    std::size_t rows;
  };
  // One of the three is completed, and the one in progress does not count towards it, hence 1/3.
  // The title "a" occurs twice so that merging rows by title would give two rows and fail.
  const std::string three =
      R"({"todos":[{"content":"a","status":"completed"},{"content":"a","status":"pending"},{"content":"c","status":"in_progress"}]})";
  // The running and failed rows pass the same decodable list as the first, which shows that the
  // state is looked at before the arguments. A list that does not decode and one that is empty get
  // different messages.
  const std::vector<Case> cases = {
      {"done, one of three", ToolCallState::done, three, {}, "1/3", {"task_list.a11y.progress", {std::int64_t{1}, std::int64_t{3}}}, 3},
      {"arguments that do not decode", ToolCallState::done, "not a list", {"task_list.unavailable", {}}, "", {"task_list.unavailable", {}}, 0},
      {"an empty list", ToolCallState::done, R"({"todos":[]})", {"task_list.empty", {}}, "", {"task_list.empty", {}}, 0},
      {"running: the state, no rows", ToolCallState::running, three, {"tool_card.state.running", {}}, "", {"tool_card.state.running", {}}, 0},
      {"failed: the state", ToolCallState::failed, three, {"tool_card.state.failed", {}}, "", {"tool_card.state.failed", {}}, 0},
  };
  for (const auto& c : cases) {
    const auto m = call("todo_write", c.state, c.args);
    const auto summary = TaskProgress::summary(m);
    EXPECT_EQ(summary.visible, c.visible) << c.what;
    EXPECT_EQ(summary.counts, c.counts) << c.what;
    EXPECT_EQ(summary.spoken, c.spoken) << c.what;
    EXPECT_EQ(TaskProgress::rows(m).size(), c.rows) << c.what;  // two equal titles are two rows
  }
  const auto noDetail = call("todo_write", ToolCallState::done, R"({"todos":[]})");
  // The second argument asks for an open card, but without rows there is nothing to open, so the
  // answer is false.
  EXPECT_FALSE(TaskProgress::expanded(noDetail, true));
  EXPECT_TRUE(TaskProgress::expanded(call("todo_write", ToolCallState::done, three), true));
  using St = domain::ToolTaskList::Status;
  EXPECT_EQ(TaskProgress::rowStyle(St::completed).glyph, "checkmark.circle.fill");
  EXPECT_TRUE(TaskProgress::rowStyle(St::completed).success);
  EXPECT_EQ(TaskProgress::rowStyle(St::inProgress).statusKey, "task_list.in_progress");
  EXPECT_EQ(TaskProgress::rowStyle(St::unknown).glyph, "questionmark.circle");
  // Each status draws its glyph.
  for (const St status : {St::pending, St::inProgress, St::completed, St::unknown}) {
    EXPECT_TRUE(varn::ui::glyphAsset(TaskProgress::rowStyle(status).glyph)) << TaskProgress::rowStyle(status).glyph;
  }
}

// The icon of every kind of tool call draws an image of the bundle.
TEST(ToolCallRules, EveryToolIconIsAGlyphThatDraws) {
  const auto bundle = varn::ui::findResourceBundle();
  using Kind = varn::diff::ToolVerb::Kind;
  // The kinds are written out by hand, so a kind added to ToolVerb has to be added here too, or
  // its icon goes unchecked.
  for (const Kind kind : {Kind::mcp, Kind::terminal, Kind::edit, Kind::read, Kind::search, Kind::web, Kind::imageRead,
                          Kind::skill, Kind::subagent, Kind::todos, Kind::question, Kind::other}) {
    const std::string_view icon = varn::diff::ToolVerb::iconName(varn::diff::ToolVerb(kind));
    const auto asset = varn::ui::glyphAsset(icon);
    // Both lookups, from icon name to asset and from asset to file, must succeed before their
    // result is dereferenced. Such a failure ends the test at once, while a path that is no
    // regular file lets the remaining kinds be checked.
    ASSERT_TRUE(asset) << icon;
    const auto file = varn::ui::glyphFile(bundle, *asset);
    ASSERT_TRUE(file) << icon;
    EXPECT_TRUE(std::filesystem::is_regular_file(*file)) << icon;
  }
}

TEST(ToolCallRules, TerminalGlyph) {
  // The stroke grows in proportion to the size: twice 19 is 38, and 1.57 becomes 3.14. The
  // comparison allows for rounding, since such decimals have no exact binary form.
  EXPECT_DOUBLE_EQ(TerminalGlyph::strokeWidth(19), 1.57);
  EXPECT_DOUBLE_EQ(TerminalGlyph::strokeWidth(38), 3.14);
  EXPECT_DOUBLE_EQ(TerminalGlyph::boxSide(38), 34.4);
  // A rectangle taller than wide: the width's unit on both axes, from the top left.
  const auto path = TerminalGlyph::path(10, 20, 24);
  // Must hold before the elements up to index 5 are read.
  ASSERT_EQ(path.size(), 6u);
  // The points include the origin (10, 20): the first segment begins 3.03 to the right and 3.16
  // down and ends 7.84 to the right, and the last begins 16.41 to the right and 14.3 down.
  EXPECT_DOUBLE_EQ(path[0].x1, 13.03);
  EXPECT_DOUBLE_EQ(path[0].y1, 23.16);
  EXPECT_DOUBLE_EQ(path[0].x2, 17.84);
  EXPECT_DOUBLE_EQ(path[5].x1, 26.41);
  EXPECT_DOUBLE_EQ(path[5].y1, 34.3);
}

}  // namespace tool_call_rules_test
