/*
 * Checks how prompt templates are filled in and placed into a draft. The body's references are
 * merged with the declared placeholders, resolve replaces them with given values or defaults, and
 * PromptDraftInsertion puts a text at the selection or at the end. Resolution raises an error for
 * a missing required value or a result past the size cap.
 */
#include <gtest/gtest.h>

#include "domain/prompt_template.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/tests/expect_raises.h"

namespace varn::domain {
namespace prompt_template_test {

PromptTemplate make(std::string body, std::vector<PromptPlaceholder> placeholders = {}) {
  PromptTemplate t;
  t.id = "t1";
  t.title = "T";
  t.body = std::move(body);
  t.placeholders = std::move(placeholders);
  return t;
}

// Returns the placeholder name carried by the error, or "(resolved)" when nothing was raised, so a
// comparison with a name also fails on an unexpected success.
std::string missingName(const PromptTemplate& t, const TextMap<std::string>& values) {
  try {
    t.resolve(values);
  } catch (const support::Error& e) {
    EXPECT_TRUE(e.is(PromptResolutionError::missingRequiredPlaceholder));
    return e.detail();
  }
  return "(resolved)";
}

TEST(PromptTemplate, ReferencedAndEffectivePlaceholders) {
  const auto t = make("Fix {{file}} in {{ repo }}, {{file}} again, {{a.b}}, {{x_y-1}} {{{z}}}",
                      {{"unused", "u", false}, {"file", std::nullopt, false}, {"file", "dup", true}});
  // References are listed once, in order of first appearance. The merged list keeps the
  // declarations first, even unused ones, takes the first of two with the same name, and adds
  // undeclared references as required.
  EXPECT_EQ(t.referencedPlaceholders(), (std::vector<std::string>{"file", "x_y-1", "z"}));
  EXPECT_EQ(t.effectivePlaceholders(),
            (std::vector<PromptPlaceholder>{{"unused", "u", false},
                                            {"file", std::nullopt, false},
                                            {"x_y-1", std::nullopt, true},
                                            {"z", std::nullopt, true}}));
}

TEST(PromptTemplate, Resolve) {
  const auto t = make("{{a}}-{{b}}-{{c}}-{{a}}-{{{d}}}",
                      {{"b", "B", true}, {"c", std::nullopt, false}, {"d", std::nullopt, false}});
  EXPECT_EQ(missingName(t, {}), "a");  // undeclared, so required
  // "b" takes its default and the optional "c" becomes empty. The triple braces around "d" lose
  // just the inner pair, which leaves "{}".
  EXPECT_EQ(t.resolve({{"a", "1"}}), "1-B--1-{}");
  // A given empty string counts as a value, so it satisfies the required "a".
  EXPECT_EQ(t.resolve({{"a", ""}, {"b", "2"}, {"d", "D"}, {"ignored", "x"}}), "-2---{D}");
  // Replacement runs name after name on the text made so far.
  EXPECT_EQ(make("{{a}} {{b}}").resolve({{"a", "{{b}}"}, {"b", "B"}}), "B B");
  // Blanks or other characters inside the braces are no placeholder.
  EXPECT_EQ(make("{{ a }} {{a.b}} {{}}").resolve({}), "{{ a }} {{a.b}} {{}}");
  const auto required = make("{{x}}", {{"x", std::nullopt, true}});
  EXPECT_EQ(missingName(required, {}), "x");
  EXPECT_EQ(required.resolve({{"x", ""}}), "");
}

TEST(PromptTemplate, ResolvedTextIsBounded) {
  const std::size_t cap = PromptTemplate::maxResolvedBytes;
  // Each value holds the next placeholder twice: the text doubles per name.
  std::string body;
  TextMap<std::string> doubling;
  // Without a cap the 24 passes would leave 2 × (2^24 − 1) = 33,554,430 copies of the 7-byte
  // "{{p24}}", about 235 million bytes from a short body.
  for (int i = 0; i < 24; ++i) {
    const std::string next = "{{p" + std::to_string(i + 1) + "}}";
    body += "{{p" + std::to_string(i) + "}}";
    doubling["p" + std::to_string(i)] = next + next;
  }
  // The cap is inclusive and applies to the whole text: the two brackets use two bytes, so a value
  // of cap − 2 just fits. A body without placeholders is bounded too.
  const struct {
    std::string body;
    TextMap<std::string> values;
    bool fits;
  } cases[] = {
      {body, doubling, false},
      {"{{a}}", {{"a", std::string(cap, 'x')}}, true},
      {"{{a}}", {{"a", std::string(cap + 1, 'x')}}, false},
      {"<{{a}}>", {{"a", std::string(cap - 2, 'x')}}, true},
      {"<{{a}}>", {{"a", std::string(cap - 1, 'x')}}, false},
      {std::string(cap + 1, 'b'), {}, false},
  };
  for (const auto& c : cases) {
    if (c.fits) {
      EXPECT_EQ(make(c.body).resolve(c.values).size(), cap);
      continue;
    }
    EXPECT_RAISES(PromptResolutionError::resultTooLarge, {
      make(c.body).resolve(c.values);
    }) << "resolved a text past the cap: " << c.body.substr(0, 40);
  }
}

TEST(PromptTemplate, DraftInsertion) {
  using PromptDraftInsertion::apply;
  // The third argument is the draft as it was when the selection was taken. The range is a start
  // and a length, so {6, 5} replaces "world".
  EXPECT_EQ(apply("P", "hello world", "hello world", TextRange{6, 5}, true), "hello P");
  EXPECT_EQ(apply("P", "hello", "hello", TextRange{2, 0}, true), "hePllo");
  EXPECT_EQ(apply("P", "hello!", "hello", TextRange{2, 0}, true), "hello!P");  // edited since
  EXPECT_EQ(apply("P", "hello", "hello", TextRange{2, 0}, false), "helloP");
  EXPECT_EQ(apply("P", "hello", "hello", std::nullopt, true), "helloP");
  EXPECT_EQ(apply("P", "hello", "hello", TextRange{4, 2}, true), "helloP");   // past the end
  EXPECT_EQ(apply("P", "hello", "hello", TextRange{-1, 1}, true), "helloP");  // negative
  // UTF-16 positions: the emoji is two units; inside it is no place.
  EXPECT_EQ(apply("P", "a\xF0\x9F\x98\x80" "b", "a\xF0\x9F\x98\x80" "b", TextRange{3, 0}, true),
            "a\xF0\x9F\x98\x80" "Pb");
  // The emoji occupies units 1 and 2, so position 2 would split it and the text is appended
  // instead.
  EXPECT_EQ(apply("P", "a\xF0\x9F\x98\x80" "b", "a\xF0\x9F\x98\x80" "b", TextRange{2, 0}, true),
            "a\xF0\x9F\x98\x80" "bP");
}

TEST(PromptTemplate, JsonForms) {
  // An absent default is left out of the JSON, and an explicit null reads back as absent.
  // isRequired has no default and must be present.
  EXPECT_EQ(support::encodeJsonText(PromptPlaceholder{"n", std::nullopt, true}), R"({"isRequired":true,"name":"n"})");
  EXPECT_EQ(support::decodeJsonText<PromptPlaceholder>(R"({"name":"n","defaultValue":null,"isRequired":false})"),
            (PromptPlaceholder{"n", std::nullopt, false}));
  EXPECT_THROW(support::decodeJsonText<PromptPlaceholder>(R"({"name":"n"})"), support::DecodeError);
  EXPECT_THROW(support::decodeJsonText<PromptPlaceholder>(R"({"isRequired":true})"), support::DecodeError);
  EXPECT_EQ(support::encodeJsonText(PromptSequenceStep{"t"}), R"({"templateID":"t"})");
  EXPECT_THROW(support::decodeJsonText<PromptSequenceStep>("{}"), support::DecodeError);
}

}  // namespace prompt_template_test
}  // namespace varn::domain
