// The four configuration readers and the JSON helpers they stand on, as
// tables of files and what each answers.

#include <gtest/gtest.h>

#include "agent-configs/agent_config_readers.h"
#include "agent-configs/mini_json.h"
#include "support/json_library.h"

namespace varn::agent_configs {
namespace agent_config_readers_test {

struct Case {
  const char* name;
  std::string text;
  AgentConfigFacts expected;
};

const std::optional<std::string> none;
std::optional<std::string> some(const char* text) { return std::string(text); }

void expectAll(const std::vector<Case>& cases, AgentConfigFacts (*reader)(std::string_view)) {
  for (const auto& c : cases) EXPECT_EQ(reader(c.text), c.expected) << c.name;
}

const std::string dodivBase =
    "model = \"m1\"\nmodel_provider = \"p1\"\n\n[model_providers.p1]\nbase_url = \"https://api.example.com/v1\"\n";

TEST(DodivConfigParser, ModelAndProviderEndpoint) {
  expectAll(
      {
          {"model, provider and its table", dodivBase, {some("m1"), some("https://api.example.com/v1")}},
          {"spaced header", "model = \"m1\"\nmodel_provider = \"p1\"\n[ model_providers . p1 ]\nbase_url = \"u\"",
           {some("m1"), some("u")}},
          {"quoted provider in header", "model = \"m1\"\nmodel_provider = \"p1\"\n[model_providers.\"p1\"]\nbase_url = \"u\"",
           {some("m1"), none}},
          {"model only under a profile", "[profiles.fast]\nmodel = \"m1\"", {none, none}},
          {"array of tables first", "[[mcp]]\nmodel = \"m1\"\nmodel_provider = \"p\"\n[model_providers.p]\nbase_url = \"u\"",
           {some("m1"), some("u")}},
          {"no provider", "model = \"m1\"\n[model_providers.p1]\nbase_url = \"u\"", {some("m1"), none}},
          {"provider without table", "model_provider = \"p1\"", {none, none}},
          {"another provider's table", "model_provider = \"p1\"\n[model_providers.p2]\nbase_url = \"u\"", {none, none}},
          {"nested table deeper", "model_provider = \"p1\"\n[model_providers.p1.extra]\nbase_url = \"u\"", {none, none}},
          {"dotted top-level key", "model_provider = \"p1\"\nmodel_providers.p1.base_url = \"u\"", {none, none}},
          {"first duplicate wins", "model = \"a\"\nmodel = \"b\"", {some("a"), none}},
          {"first base_url wins",
           "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"u1\"\nbase_url = \"u2\"", {none, some("u1")}},
          {"letter case counts", "Model = \"m1\"", {none, none}},
          {"empty model kept as empty", "model = \"\"", {some(""), none}},
          {"single-quoted model", "model = 'm1'", {none, none}},
          {"comment after value", "model = \"m1\" # fast", {some("m1"), none}},
          {"not TOML at all", "{\"model\": \"m1\"}", {none, none}},
      },
      &DodivConfigParser::parse);
}

TEST(ClaudeSettingsParser, ReadsOnlyTheEnvironmentKeys) {
  expectAll(
      {
          {"both", R"({"env":{"ANTHROPIC_MODEL":"opus","ANTHROPIC_BASE_URL":"https://proxy/v1"}})",
           {some("opus"), some("https://proxy/v1")}},
          {"model as number", R"({"env":{"ANTHROPIC_MODEL":5,"ANTHROPIC_BASE_URL":"u"}})", {none, some("u")}},
          {"empty base url", R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_BASE_URL":""}})", {some("m"), none}},
          {"top-level model ignored", R"({"model":"opus"})", {none, none}},
          {"env not an object", R"({"env":"x"})", {none, none}},
          {"top level is an array", R"([{"env":{"ANTHROPIC_MODEL":"m"}}])", {none, none}},
          {"comment", "{\n// c\n\"env\":{\"ANTHROPIC_MODEL\":\"m\"}}", {none, none}},
          {"trailing comma", R"({"env":{"ANTHROPIC_MODEL":"m",}})", {none, none}},
          {"replacement character", "{\"env\":{\"ANTHROPIC_MODEL\":\"a\xEF\xBF\xBD\"}}", {none, none}},
          {"not trimmed", R"({"env":{"ANTHROPIC_MODEL":" m "}})", {some(" m "), none}},
          {"letter case counts", R"({"env":{"anthropic_model":"m"}})", {none, none}},
          {"lone surrogate escape", R"({"env":{"ANTHROPIC_MODEL":"\ud800"}})", {none, none}},
      },
      &ClaudeSettingsParser::parse);
}

TEST(GeminiSettingsParser, ReadsTheModelStringOnly) {
  const auto gemini = [](std::string_view text) { return GeminiSettingsParser::parse(text, "GEMINI_API_KEY=k"); };
  const std::vector<Case> cases = {
      {"model", R"({"model":"gemini-2.5-pro"})", {some("gemini-2.5-pro"), none}},
      {"model as object", R"({"model":{"name":"gemini-2.5-pro"}})", {none, none}},
      {"top level is an array", R"(["model"])", {none, none}},
      {"comment", "{/* c */\"model\":\"m\"}", {none, none}},
  };
  for (const auto& c : cases) EXPECT_EQ(gemini(c.text), c.expected) << c.name;
}

TEST(OpenCodeConfigParser, ModelAndTheProvidersBaseAddress) {
  expectAll(
      {
          {"options baseURL", R"({"model":"acme/m1","provider":{"acme":{"options":{"baseURL":"https://acme/v1"}}}})",
           {some("acme/m1"), some("https://acme/v1")}},
          {"entry baseUrl", R"({"model":"acme/m1","provider":{"acme":{"baseUrl":"https://acme"}}})",
           {some("acme/m1"), some("https://acme")}},
          {"options baseURL wins", R"({"model":"a/m","provider":{"a":{"options":{"baseURL":"o"},"baseUrl":"e"}}})",
           {some("a/m"), some("o")}},
          {"options baseURL not a string falls back",
           R"({"model":"a/m","provider":{"a":{"options":{"baseURL":3},"baseUrl":"e"}}})", {some("a/m"), some("e")}},
          {"baseUrl inside options", R"({"model":"a/m","provider":{"a":{"options":{"baseUrl":"o"}}}})",
           {some("a/m"), none}},
          {"leading slash", R"({"model":"/m","provider":{"":{"baseUrl":"e"}}})", {some("/m"), none}},
          {"no slash", R"({"model":"m","provider":{"m":{"baseUrl":"e"}}})", {some("m"), none}},
          {"two slashes cut at the first", R"({"model":"a/b/c","provider":{"a":{"baseUrl":"e"},"a/b":{"baseUrl":"f"}}})",
           {some("a/b/c"), some("e")}},
          {"provider missing", R"({"model":"a/m","provider":{"b":{"baseUrl":"e"}}})", {some("a/m"), none}},
          {"provider not an object", R"({"model":"a/m","provider":{"a":"x"}})", {some("a/m"), none}},
          {"providers not an object", R"({"model":"a/m","provider":[]})", {some("a/m"), none}},
          {"no model", R"({"provider":{"a":{"baseUrl":"e"}}})", {none, none}},
          {"empty model", R"({"model":"","provider":{"":{"baseUrl":"e"}}})", {none, none}},
          {"not JSON", "model = \"a/m\"", {none, none}},
      },
      &OpenCodeConfigParser::parse);
}

TEST(MiniJSON, ObjectRefusesOversizedTextsAndNonObjects) {
  // Valid JSON of exactly the limit, and one byte more.
  const std::string prefix = R"({"model":")";
  const std::string suffix = R"("})";
  const std::string atLimit = prefix + std::string(MiniJSON::maxTextBytes - prefix.size() - suffix.size(), 'x') + suffix;
  ASSERT_EQ(atLimit.size(), 262'144u);
  EXPECT_TRUE(MiniJSON::object(atLimit).has_value());
  const std::string overLimit = prefix + std::string(MiniJSON::maxTextBytes + 1 - prefix.size() - suffix.size(), 'x') + suffix;
  ASSERT_EQ(overLimit.size(), 262'145u);
  EXPECT_FALSE(MiniJSON::object(overLimit).has_value());

  for (const char* text : {"[]", "\"s\"", "3", "null", "", "{", "{} {}", "{\"a\":1,}", "{'a':1}", "{\"a\":\"\xFF\"}"}) {
    EXPECT_FALSE(MiniJSON::object(text).has_value()) << text;
  }
  EXPECT_EQ(MiniJSON::object(" {\"a\": 1} \n"), support::Json({{"a", 1}}));
}

TEST(MiniJSON, ProductTakesOnlyUsableStrings) {
  const support::Json values = support::Json::parse(
      R"({"s":"text","empty":"","fffd":"x\ufffdy","n":1,"b":true,"z":null,"a":["s"],"o":{"s":"t"},"sp":" "})");
  EXPECT_EQ(MiniJSON::product(&values.at("s")), some("text"));
  EXPECT_EQ(MiniJSON::product(&values.at("sp")), some(" "));
  for (const char* key : {"empty", "fffd", "n", "b", "z", "a", "o"}) {
    EXPECT_EQ(MiniJSON::product(&values.at(key)), none) << key;
  }
  EXPECT_EQ(MiniJSON::product(nullptr), none);
}

}  // namespace agent_config_readers_test
}  // namespace varn::agent_configs
