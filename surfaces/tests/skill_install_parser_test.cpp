/*
 * Runs parse over pasted texts and compares the whole result, meaning the form variant, the
 * suggested title and the skill flag, with a hand-written expectation. One test covers texts that
 * are accepted, the other those that are refused and the error they raise. The fence decides
 * between them for broken frontmatter: it is an error in bare text but ordinary content inside a
 * fence.
 */
#include <gtest/gtest.h>

#include "support/error.h"
#include "support/tests/expect_raises.h"
#include "surfaces/skill_install_parser.h"

namespace skill_install_parser_test {

using namespace varn::surfaces;
using namespace varn::surfaces::skill_install;

// Renders a result for failure messages. The form is a variant, so at most one of the lookups
// below matches, and an absent fence language prints as (none).
std::string describe(const Parsed& parsed) {
  std::string text = parsed.suggestedTitle + (parsed.isSkill ? " skill " : " other ");
  if (const auto* skill = std::get_if<SkillMarkdown>(&parsed.form)) text += "markdown[" + skill->body + "]";
  if (const auto* prompt = std::get_if<PromptText>(&parsed.form)) text += "prompt[" + prompt->body + "]";
  if (const auto* fence = std::get_if<Fenced>(&parsed.form)) {
    text += "fenced[" + fence->body + "] " + fence->language.value_or("(none)");
  }
  return text;
}

constexpr const char* kSkill = "---\nname: review\ndescription: Reviews a change\n---\nLook closely.\n";

TEST(SkillInstallParser, ClassifiesFencesSkillFilesAndPrompts) {
  struct Case {
    std::string text;
    Parsed expected;
  };
  // kSkill without its last line feed, which parse drops both in a fence and in bare text.
  const std::string skillTrimmed = "---\nname: review\ndescription: Reviews a change\n---\nLook closely.";
  // Outside skill files the title is the first line of the body, cut to 40 characters: the haiku
  // prompt stops at "in five lin". A fence ends at the next run of three backticks, so "```inner"
  // closes it and "after" is dropped, while an unclosed fence runs to the end of the text.
  const std::vector<Case> cases = {
      {"```bash\necho hi\n```", {Fenced{"echo hi", "bash"}, "echo hi", false}},
      {"``` \t py \t\nx = 1\n```", {Fenced{"x = 1", "py"}, "x = 1", false}},
      {"```\nplain\n```", {Fenced{"plain", std::nullopt}, "plain", false}},
      {std::string("```md\n") + kSkill + "```", {SkillMarkdown{skillTrimmed}, "review", true}},
      {"```\n```", {Fenced{"", std::nullopt}, "", false}},
      {"```sh echo one line", {Fenced{"```sh echo one line", "sh echo one line"}, "```sh echo one line", false}},
      {"```\ncode here```", {Fenced{"code here", std::nullopt}, "code here", false}},
      {"```\nfirst\n```inner\nafter\n```", {Fenced{"first", std::nullopt}, "first", false}},
      {"```\nnever closed\nsecond", {Fenced{"never closed\nsecond", std::nullopt}, "never closed", false}},
      {"```\n---\nname: x\n---\nbody", {Fenced{"---\nname: x\n---\nbody", std::nullopt}, "---", false}},
      {std::string("\n\n  ") + kSkill + "\n\n", {SkillMarkdown{skillTrimmed}, "review", true}},
      {"\n  Write a haiku about the sea, in five lines or fewer please\nthen stop  \n",
       {PromptText{"Write a haiku about the sea, in five lines or fewer please\nthen stop",
                   "Write a haiku about the sea, in five lin"},
        "Write a haiku about the sea, in five lin", false}},
      {"short\r\nnext", {PromptText{"short\r\nnext", "short"}, "short", false}},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.text);
    EXPECT_TRUE(parsed == c.expected) << c.text << " -> " << describe(parsed);
  }
}

TEST(SkillInstallParser, EmptyTextAndUnfencedBrokenSkillFilesFail) {
  // U+2028, the Unicode line separator, counts as blank too, so trimming ASCII whitespace alone
  // would not pass.
  for (const std::string text : {"", " \n\t\n ", "\u2028"}) {
    EXPECT_RAISES(SkillInstallError::empty, parse(text)) << "accepted blank text";
  }
  for (const auto& [text, named] : std::vector<std::pair<std::string, std::string>>{
           {"---\nname: x\n---\n", "missingDescription"},
           {"---\ndescription: d\n---\n", "missingName"},
           {"---\nname: x\n", "unterminated frontmatter"}}) {
    try {
      parse(text);
      // Reached only when parse returns, which would mean the broken file was accepted.
      ADD_FAILURE() << text;
    } catch (const varn::support::Error& error) {
      EXPECT_TRUE(error.is(SkillInstallError::malformedSkill));
      EXPECT_NE(error.detail().find(named), std::string::npos) << error.detail();
    }
  }
}

}  // namespace skill_install_parser_test
