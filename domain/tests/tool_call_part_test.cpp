/*
 * Covers how the output and diffs of tool calls are cut to size, which shell commands may be
 * copied, and how one record of a call is filled in from another. Most of the rules are checked
 * through tables of inputs and expected results. For texts and bodies, blank or missing content
 * may be filled, while visible content is not replaced by something different. The constructor and
 * the JSON decoder both drop a shell command that is not fit to copy.
 */
#include <gtest/gtest.h>

#include <string>

#include "domain/tool_call_part.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace tool_call_part_test {

using Capper = std::optional<CappedText> (*)(std::string_view);

// Numbers the lines from 0 and puts no separator after the last, so lines(200) is exactly the
// start of lines(201) and serves as its expected cut.
std::string lines(std::size_t count, std::string_view separator = "\n") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += "line " + std::to_string(i);
  }
  return out;
}

// Both functions return nothing for text made of white space alone, and both cut at 200 lines or
// 64,000 bytes and then set truncated. They differ at the ends: cappedLines drops blank lines
// before and after the content but keeps the spaces within the remaining lines, while cappedDiff
// keeps the final line break.
TEST(ToolCallBody, CappingCases) {
  const std::string twoHundred = lines(200);
  const std::string twoHundredOne = lines(201);
  const std::string ascii64000(64000, 'x');
  const std::string ascii64001(64001, 'x');
  // 63,999 ASCII bytes and then "é" (two bytes): the cap falls inside it.
  const std::string splitChar = std::string(63999, 'x') + "\xC3\xA9";
  // "e" + combining acute: one character of three bytes that must not be split.
  const std::string splitCluster = std::string(63998, 'x') + "e\xCC\x81";
  // Two lines with a CRLF separator, exactly 32,000 + 2 + 31,998 bytes.
  const std::string crlf = std::string(32000, 'a') + "\r\n" + std::string(31998, 'b');

  struct Case {
    const char* name;
    Capper capper;
    std::string input;
    std::optional<CappedText> expected;
  };
  const Case cases[] = {
      {"empty plain", &ToolCallBody::cappedLines, "", std::nullopt},
      {"newlines plain", &ToolCallBody::cappedLines, "\n\n\n", std::nullopt},
      {"blank plain", &ToolCallBody::cappedLines, " \t\n  \r\n\t", std::nullopt},
      {"empty diff", &ToolCallBody::cappedDiff, "", std::nullopt},
      {"newlines diff", &ToolCallBody::cappedDiff, "\n\n", std::nullopt},
      {"blank diff", &ToolCallBody::cappedDiff, " \t\n  \n\t", std::nullopt},
      {"blank lines around content", &ToolCallBody::cappedLines, "\n  \n   content  \n\t\n\n",
       CappedText{"   content  ", false}},
      {"lone CR is no separator", &ToolCallBody::cappedLines, "a\rb\n", CappedText{"a\rb", false}},
      {"diff keeps final newline", &ToolCallBody::cappedDiff, "-a\n \n+b\n", CappedText{"-a\n \n+b\n", false}},
      {"diff without final newline", &ToolCallBody::cappedDiff, "-a\n\n+b", CappedText{"-a\n\n+b", false}},
      {"diff keeps final CRLF", &ToolCallBody::cappedDiff, "-a\r\n+b\r\n", CappedText{"-a\r\n+b\r\n", false}},
      {"200 lines pass", &ToolCallBody::cappedLines, twoHundred, CappedText{twoHundred, false}},
      {"201 lines cut", &ToolCallBody::cappedLines, twoHundredOne, CappedText{twoHundred, true}},
      {"201 diff lines cut without newline", &ToolCallBody::cappedDiff, twoHundredOne + "\n",
       CappedText{twoHundred, true}},
      {"200 diff lines keep newline", &ToolCallBody::cappedDiff, twoHundred + "\n", CappedText{twoHundred + "\n", false}},
      {"64000 bytes pass", &ToolCallBody::cappedLines, ascii64000, CappedText{ascii64000, false}},
      {"64001 bytes cut", &ToolCallBody::cappedLines, ascii64001, CappedText{ascii64000, true}},
      {"64000 bytes of diff keep no newline", &ToolCallBody::cappedDiff, ascii64000 + "\n",
       CappedText{ascii64000, true}},
      {"cap inside a character", &ToolCallBody::cappedLines, splitChar, CappedText{std::string(63999, 'x'), true}},
      {"cap inside a cluster", &ToolCallBody::cappedLines, splitCluster, CappedText{std::string(63998, 'x'), true}},
      {"CRLF counts two bytes", &ToolCallBody::cappedLines, crlf, CappedText{crlf, false}},
      {"CRLF over budget", &ToolCallBody::cappedLines, crlf + "b",
       CappedText{std::string(32000, 'a') + "\r\n" + std::string(31998, 'b'), true}},
  };
  for (const auto& c : cases) {
    const auto got = c.capper(c.input);
    // Stops the test on a mismatch, since the lines below read c.expected whenever a result came
    // back.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->truncated, c.expected->truncated) << c.name;
      EXPECT_EQ(got->text.size(), c.expected->text.size()) << c.name;
      // Compares inside EXPECT_TRUE, so a failure does not print two texts of up to 64,000 bytes;
      // the size check above gives a short number instead.
      EXPECT_TRUE(got->text == c.expected->text) << c.name;
    }
  }
}

TEST(ToolCallBody, CappedOutputStaysWithinCapsForAnyInput) {
  // Long lines of multi-byte characters and many short lines together.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += (i % 7 == 0 ? std::string(3000, 'y') : "\xF0\x9F\x98\x80 ok") + "\r\n";
  for (Capper capper : {&ToolCallBody::cappedLines, &ToolCallBody::cappedDiff}) {
    const auto got = capper(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->truncated);
    EXPECT_LE(got->text.size(), ToolCallBody::relayByteCap);
    // The result is a plain prefix here because the first line is not blank, so nothing is dropped
    // from the front.
    EXPECT_TRUE(text.starts_with(got->text));
  }
}

TEST(ToolCallBody, VisibleContent) {
  ToolCallBody body{ToolCallBody::Style::replacement, " \n", std::nullopt, {}, {}, {}, {}, false};
  EXPECT_FALSE(body.hasVisibleContent());
  body.secondary = "\t";
  EXPECT_FALSE(body.hasVisibleContent());
  body.secondary = "after";
  EXPECT_TRUE(body.hasVisibleContent());
}

TEST(ToolCallPart, CopyableShellCommand) {
  struct Case {
    std::optional<std::string> command;
    bool kept;
  };
  // A command of 8,192 bytes passes, and one byte more refuses it outright instead of cutting it.
  // The explicit length 6 keeps the NUL in the string; built from the literal alone it would end
  // at "ls". Outer spaces do not disqualify a command and are kept.
  const Case cases[] = {
      {std::nullopt, false},
      {std::string(8192, 'a'), true},
      {std::string(8193, 'a'), false},
      {"   ", false},
      {"\n\t", false},
      {std::string("ls\0-la", 6), false},
      {"  ls -la  ", true},
  };
  for (const auto& c : cases) {
    const auto got = ToolCallPart::copyableShellCommand(c.command);
    EXPECT_EQ(got.has_value(), c.kept);
    if (got) {
      EXPECT_EQ(*got, *c.command);
    }
  }
  const ToolCallPart part("c1", "shell", "Shell", "", std::nullopt, ToolCallState::done, std::nullopt, 0,
                          std::string(8193, 'a'), std::nullopt);
  EXPECT_FALSE(part.shellCommand().has_value());
}

// A blank command is dropped without an error, so the part still decodes. An unknown state, here
// "Done" with a capital, or a missing description fails the whole part.
TEST(ToolCallPart, DecodingDropsABadShellCommand) {
  const auto part = support::decodeJsonText<ToolCallPart>(
      R"({"callID":"c1","name":"shell","title":"T","description":"","state":"done","shellCommand":"   "})");
  EXPECT_FALSE(part.shellCommand().has_value());
  EXPECT_EQ(support::encodeJsonText(part).find("shellCommand"), std::string::npos);
  EXPECT_THROW(support::decodeJsonText<ToolCallPart>(
                   R"({"callID":"c1","name":"shell","title":"T","description":"","state":"Done"})"),
               support::DecodeError);
  EXPECT_THROW(support::decodeJsonText<ToolCallPart>(R"({"callID":"c1","name":"shell","title":"T","state":"done"})"),
               support::DecodeError);
}

TEST(ToolCallPart, JsonRoundTripKeepsEveryField) {
  ToolCallPart part("c1", "tool:apply_patch", "Patch", "desc", "a.txt", ToolCallState::failed,
                    ToolCallBody{ToolCallBody::Style::diff, "-a\n+b\n", std::nullopt, 3, 10, std::nullopt, 2, true},
                    1, "git apply", std::nullopt);
  part.mergeSpawnedSubagents(std::vector<SubagentRef>{{"s1", "Scout", std::nullopt, SubagentRef::NameSource::nickname}});
  const auto back = support::decodeJsonText<ToolCallPart>(support::encodeJsonText(part));
  EXPECT_EQ(back, part);
  // Equal parts must have equal hashes, or lookups in unordered containers would miss them.
  EXPECT_EQ(std::hash<ToolCallPart>{}(back), std::hash<ToolCallPart>{}(part));
  EXPECT_EQ(back.shellCommand(), "git apply");
  ASSERT_TRUE(back.spawnedSubagents().has_value());
  EXPECT_EQ(back.spawnedSubagents()->size(), 1u);
}

TEST(ToolCallPart, CanFillTexts) {
  using Text = std::optional<std::string>;
  struct Case {
    Text existing;
    Text incoming;
    bool canFill;
  };
  // Filling is allowed when it loses nothing: the held text is blank or missing, or the incoming
  // text is the same once trimmed. "old" against " old\n" passes, while "old" against a missing or
  // empty text does not.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true}, {"  ", std::nullopt, true},  {std::nullopt, "new", true},
      {"", "new", true},                  {"old", "new", false},       {"old", " old\n", true},
      {"old", std::nullopt, false},       {"old", "", false},          {"same", "same", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToolCallPart::canFill(c.existing, c.incoming), c.canFill)
        << c.existing.value_or("<none>") << " / " << c.incoming.value_or("<none>");
  }
}

// Bodies follow the same rule, judged by visible content. A blank body may give way to an absent
// one, as nothing is lost.
TEST(ToolCallPart, CanFillBodies) {
  const ToolCallBody visible{ToolCallBody::Style::plain, "out", std::nullopt, {}, {}, {}, {}, false};
  const ToolCallBody blank{ToolCallBody::Style::plain, " ", std::nullopt, {}, {}, {}, {}, false};
  EXPECT_TRUE(ToolCallPart::canFill(std::optional<ToolCallBody>{}, std::optional<ToolCallBody>{}));
  EXPECT_TRUE(ToolCallPart::canFill(std::optional<ToolCallBody>{}, std::optional{visible}));
  EXPECT_TRUE(ToolCallPart::canFill(std::optional{blank}, std::optional<ToolCallBody>{}));
  EXPECT_TRUE(ToolCallPart::canFill(std::optional{visible}, std::optional{visible}));
  EXPECT_FALSE(ToolCallPart::canFill(std::optional{visible}, std::optional{blank}));
  EXPECT_FALSE(ToolCallPart::canFill(std::optional{visible}, std::optional<ToolCallBody>{}));
}

TEST(ToolCallPart, ApplyingAPresentation) {
  const ToolCallBody blank{ToolCallBody::Style::plain, "", std::nullopt, {}, {}, {}, {}, false};
  const ToolCallPart held("c1", "shell", "Run", " ", std::nullopt, ToolCallState::running, blank, 0, std::nullopt,
                          std::nullopt);
  EXPECT_EQ(held.applying(std::nullopt, ToolCallState::done).state, ToolCallState::done);
  // Comparing the whole part shows that, without a presentation, nothing but the state changes.
  auto expectedStateOnly = held;
  expectedStateOnly.state = ToolCallState::done;
  EXPECT_EQ(held.applying(std::nullopt, ToolCallState::done), expectedStateOnly);

  const ToolCallPart presentation("c2", "other", "Other title", "Runs tests", "npm test", ToolCallState::failed,
                                  std::nullopt, 3, "npm test", std::nullopt);
  // The held part keeps its call id, name and title although the presentation brings others. Its
  // blank description, missing argument summary and missing command are filled, and the state
  // comes from the second argument.
  const auto refreshed = held.applying(presentation, ToolCallState::failed);
  EXPECT_EQ(refreshed.callID, "c1");
  EXPECT_EQ(refreshed.name, "shell");
  EXPECT_EQ(refreshed.title, "Run");
  EXPECT_EQ(refreshed.state, ToolCallState::failed);
  EXPECT_EQ(refreshed.description, "Runs tests");
  EXPECT_EQ(refreshed.argsSummary, "npm test");
  EXPECT_EQ(refreshed.body, std::nullopt);  // a blank body is cleared by an absent one
  EXPECT_EQ(refreshed.exitCode, 0);         // never overwritten
  EXPECT_EQ(refreshed.shellCommand(), "npm test");

  auto keeping = held;
  keeping.keepShellCommand(presentation);
  EXPECT_EQ(keeping.shellCommand(), "npm test");
  // The held part has no command, so this call must leave the one just taken over.
  keeping.keepShellCommand(held);
  EXPECT_EQ(keeping.shellCommand(), "npm test");
}

TEST(ToolCallPart, MergingSpawnedSubagents) {
  using NS = SubagentRef::NameSource;
  ToolCallPart part;
  part.mergeSpawnedSubagents(std::vector<SubagentRef>{});
  EXPECT_FALSE(part.spawnedSubagents().has_value());
  part.mergeSpawnedSubagents(std::nullopt);
  EXPECT_FALSE(part.spawnedSubagents().has_value());
  // The id "a" occurs twice and ends as one entry in its first place. The later entry brings a
  // nickname, which replaces the name taken from the task argument, and the completed state.
  part.mergeSpawnedSubagents(std::vector<SubagentRef>{{"a", "Task", std::nullopt, NS::taskArgument},
                                                      {"b", "B", std::nullopt, NS::nickname},
                                                      {"a", "Nick", SubagentTerminal::completed, NS::nickname}});
  ASSERT_EQ(part.spawnedSubagents()->size(), 2u);
  EXPECT_EQ((*part.spawnedSubagents())[0], (SubagentRef{"a", "Nick", SubagentTerminal::completed, NS::nickname}));
  EXPECT_EQ((*part.spawnedSubagents())[1].id, "b");
}

TEST(ToolCallPart, Names) {
  // The name is trimmed, loses a "tool:" prefix whatever its letter case, and is trimmed again.
  // Without the colon, as in "toolbox", nothing is removed.
  EXPECT_EQ(ToolCallPart::bareName("  TOOL: Read \n"), "Read");
  EXPECT_EQ(ToolCallPart::bareName("tool:grep"), "grep");
  EXPECT_EQ(ToolCallPart::bareName("toolbox"), "toolbox");
  EXPECT_EQ(ToolCallPart::bareName("tool"), "tool");
  // A title that merely repeats the name in other letter case gives way to the name, and a blank
  // one to the bare name. With an empty name the title is used.
  EXPECT_EQ(ToolCallPart::primaryTitle("read", "READ"), "read");
  EXPECT_EQ(ToolCallPart::primaryTitle("tool:read", "  "), "read");
  EXPECT_EQ(ToolCallPart::primaryTitle("read", "Read file a.txt"), "Read file a.txt");
  EXPECT_EQ(ToolCallPart::primaryTitle("", "Title"), "Title");
}

}  // namespace tool_call_part_test
}  // namespace varn::domain
