/*
 * Runs SkillManifest::parse over a table of texts and checks either the parsed name, description
 * and body or the kind and detail of the error it throws. A single loop drives the table, and a
 * row's optional error decides which of the two outcomes is required. A second test covers the
 * conversion of raw strings to the scope and sync-state enums, and shows which fields of a host's
 * skill entry make up its id.
 */
#include <gtest/gtest.h>

#include "domain/skill_manifest.h"
#include "support/error.h"

namespace varn::domain {
namespace skill_manifest_test {

// A row that sets error leaves description at its default, since description is compared only when
// the text parses.
struct Case {
  const char* name;
  // A std::string rather than a char pointer, so that a row can carry an embedded NUL; the length
  // must then be given or appended explicitly.
  std::string text;
  std::optional<SkillParseError> error;  // none: parses
  std::string detailOrName;              // the error's detail, or the parsed name
  std::string description = {};
};

TEST(SkillManifest, ParseCases) {
  // A value starts after the first colon, so "name: a: b:c" yields "a: b:c". An indented line is
  // skipped after "meta: x" but is an error after description, and the error's detail is then the
  // whole line with its leading blanks. With both keys absent the name is reported, not the
  // description.
  const Case cases[] = {
      {"plain", "---\nname: review\ndescription: Reviews code\n---\nBody text\n", std::nullopt, "review", "Reviews code"},
      {"delimiters with blanks and tabs", " \t--- \nname: a\ndescription: b\n\t---\t", std::nullopt, "a", "b"},
      {"value keeps later colons", "---\nname: a: b:c\ndescription: d\n---", std::nullopt, "a: b:c", "d"},
      {"later key replaces an empty one", "---\nname:\ndescription: d\nname: second\n---", std::nullopt, "second", "d"},
      {"continuation of another key is skipped", "---\nmeta: x\n  no colon here\nname: a\ndescription: b\n---",
       std::nullopt, "a", "b"},
      {"quotes are kept", "---\nname: \"a\"\ndescription: 'b' # c\n---", std::nullopt, "\"a\"", "'b' # c"},
      {"nothing after the block is read", "---\nname: a\ndescription: b\n---\n\n\nnot: frontmatter\n", std::nullopt, "a",
       "b"},
      {"empty text", "", SkillParseError::missingFrontmatter, ""},
      {"no opening line", "name: a\n---\n", SkillParseError::missingFrontmatter, ""},
      {"carriage returns keep one line", "---\r\nname: a\r\ndescription: b\r\n---\r\n", SkillParseError::missingFrontmatter,
       ""},
      {"unterminated", "---\nname: a", SkillParseError::malformedFrontmatter,
       "unterminated frontmatter (missing closing ---)"},
      {"unterminated with trailing empty lines", "---\nname: a\n\n\n", SkillParseError::malformedFrontmatter,
       "unterminated frontmatter (missing closing ---)"},
      {"empty line inside", "---\nname: a\n\n---", SkillParseError::malformedFrontmatter, "empty line in frontmatter"},
      {"indented line after description", "---\nname: a\ndescription: b\n   more words\n---",
       SkillParseError::malformedFrontmatter, "   more words"},
      {"line without colon", "---\nname: a\njust words\n---", SkillParseError::malformedFrontmatter, "just words"},
      {"empty key", "---\n: value\n---", SkillParseError::malformedFrontmatter, ": value"},
      {"blank key", "---\n  \t: value\n---", SkillParseError::malformedFrontmatter, "  \t: value"},
      {"empty description", "---\nname: a\ndescription:\n---", SkillParseError::missingDescription, ""},
      {"neither", "---\nother: x\n---", SkillParseError::missingName, ""},
      {"name only blank", "---\nname:    \ndescription: d\n---", SkillParseError::missingName, ""},
      {"NUL in a value is kept", std::string("---\nname: a") + '\0' + "b\ndescription: d\n---", std::nullopt,
       std::string("a\0b", 3), "d"},
      {"invalid UTF-8 does not crash", "---\nname: \xFF\xFE\ndescription: \xC3\n---", std::nullopt, "\xFF\xFE", "\xC3"},
  };
  for (const auto& c : cases) {
    try {
      const auto manifest = SkillManifest::parse(c.text);
      // Fatal on purpose: a text that parses although the row names an error ends the test here,
      // before the row's error detail is compared with a parsed name.
      ASSERT_FALSE(c.error) << c.name << ": parsed";
      EXPECT_EQ(manifest.name, c.detailOrName) << c.name;
      EXPECT_EQ(manifest.description, c.description) << c.name;
      // The body is the entire input, delimiters and keys included, not just what follows the
      // closing line.
      EXPECT_EQ(manifest.body, c.text) << c.name;
    } catch (const support::Error& e) {
      // Must come before the next check, which dereferences the optional. An exception of another
      // type is not caught here and fails the test through the framework.
      ASSERT_TRUE(c.error) << c.name << ": " << e.what();
      EXPECT_TRUE(e.is(*c.error)) << c.name << ": " << e.what();
      EXPECT_EQ(e.detail(), c.detailOrName) << c.name;
    }
  }
}

TEST(SkillManifest, ScopesStatesAndEntryIds) {
  // Raw values match by exact case, so "User" finds nothing, and an unknown string gives an empty
  // optional instead of throwing.
  EXPECT_EQ(support::enumFromRaw<SkillScope>("project"), SkillScope::project);
  EXPECT_EQ(support::enumFromRaw<SkillScope>("User"), std::nullopt);
  EXPECT_EQ(support::enumFromRaw<SkillSyncState>("stale"), SkillSyncState::stale);
  EXPECT_EQ(support::enumFromRaw<SkillSyncState>("deleted"), std::nullopt);
  constexpr auto scopes = support::allCases<SkillScope>();
  EXPECT_EQ(std::vector(scopes.begin(), scopes.end()), (std::vector{SkillScope::user, SkillScope::project}));
  HostSkillEntry user{"h1", "review", SkillScope::user, "~/.skills/review", "abc", std::nullopt,
                      SkillSyncState::mirrored, std::nullopt};
  auto project = user;
  project.scope = SkillScope::project;
  EXPECT_EQ(user.id(), "h1/review");
  // The id joins host and name and leaves the scope out, so the user and project entries of one
  // skill share "h1/review" although they compare unequal.
  EXPECT_EQ(project.id(), user.id());
  EXPECT_NE(project, user);
}

}  // namespace skill_manifest_test
}  // namespace varn::domain
