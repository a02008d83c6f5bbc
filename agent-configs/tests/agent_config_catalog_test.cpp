// The catalog's document form and the resolver over a scripted file system.

#include <gtest/gtest.h>

#include <map>

#include "agent-configs/agent_config_catalog.h"
#include "agent-configs/agent_config_resolver.h"
#include "support/json_codec.h"

namespace varn::agent_configs {
namespace agent_config_catalog_test {

const support::Date when = *support::parseIso8601("2024-05-01T12:34:56.789Z");

AgentConfigEntry entry(AgentKind kind, bool installed, std::optional<std::string> model = std::nullopt,
                       std::optional<std::string> endpoint = std::nullopt, bool parseFailed = false) {
  return AgentConfigEntry{kind, installed, std::move(model), std::move(endpoint), parseFailed};
}

TEST(AgentConfigCatalog, WritesItsOwnKeyOrderAndReadsItBack) {
  const AgentConfigCatalog catalog(when, {entry(AgentKind::dodiv, true, "m1", "https://e/v1"),
                                          entry(AgentKind::claude, true, std::nullopt, std::nullopt, true),
                                          entry(AgentKind::gemini, false), entry(AgentKind::opencode, true, "a/m")});
  const std::string text = encodeAgentConfigCatalog(catalog);
  EXPECT_EQ(text,
            R"({"schema":"varn.agent-config-catalog/v1","generatedAt":"2024-05-01T12:34:56.789Z","entries":[)"
            R"({"kind":"dodiv","installed":true,"defaultModel":"m1","endpoint":"https://e/v1","parseFailed":false},)"
            R"({"kind":"claude","installed":true,"parseFailed":true},)"
            R"({"kind":"gemini","installed":false,"parseFailed":false},)"
            R"({"kind":"opencode","installed":true,"defaultModel":"a/m","parseFailed":false}]})");
  EXPECT_EQ(decodeAgentConfigCatalog(text), catalog);
  // The JSON hooks carry the same members for another document.
  EXPECT_EQ(support::decodeJson<AgentConfigCatalog>(support::encodeJson(catalog)), catalog);
}

TEST(AgentConfigCatalog, KeepsAForeignSchemaAndReadsOtherDateForms) {
  const std::string text =
      R"({"schema":"other/v9","generatedAt":"2024-05-01T14:34:56+02:00","entries":[{"kind":"gemini","installed":false,"parseFailed":false}]})";
  const AgentConfigCatalog catalog = decodeAgentConfigCatalog(text);
  EXPECT_EQ(catalog.schema, "other/v9");
  EXPECT_EQ(catalog.generatedAt, *support::parseIso8601("2024-05-01T12:34:56Z"));
  EXPECT_EQ(encodeAgentConfigCatalog(catalog),
            R"({"schema":"other/v9","generatedAt":"2024-05-01T12:34:56.000Z","entries":[{"kind":"gemini","installed":false,"parseFailed":false}]})");
}

TEST(AgentConfigCatalog, RefusesBadDocumentsWithTypedErrors) {
  struct Bad {
    const char* text;
    support::DecodeErrorKind kind;
    const char* path;
  };
  const std::vector<Bad> cases = {
      {R"({"schema":"s","generatedAt":"yesterday","entries":[]})", support::DecodeErrorKind::dataCorrupted, "generatedAt"},
      {R"({"schema":"s","generatedAt":5,"entries":[]})", support::DecodeErrorKind::typeMismatch, "generatedAt"},
      {R"({"generatedAt":"2024-05-01T12:34:56.789Z","entries":[]})", support::DecodeErrorKind::keyNotFound, "schema"},
      {R"({"schema":"s","generatedAt":"2024-05-01T12:34:56.789Z","entries":[{"kind":"codex","installed":true,"parseFailed":false}]})",
       support::DecodeErrorKind::dataCorrupted, "entries[0].kind"},
      {R"({"schema":"s","generatedAt":"2024-05-01T12:34:56.789Z","entries":[{"kind":"dodiv","parseFailed":false}]})",
       support::DecodeErrorKind::keyNotFound, "entries[0].installed"},
      {R"({"schema":"s","generatedAt":"2024-05-01T12:34:56.789Z","entries":[{"kind":"dodiv","installed":"yes","parseFailed":false}]})",
       support::DecodeErrorKind::typeMismatch, "entries[0].installed"},
      {R"({"schema":"s","generatedAt":"2024-05-01T12:34:56.789Z","entries":{}})", support::DecodeErrorKind::typeMismatch,
       "entries"},
  };
  for (const auto& c : cases) {
    try {
      decodeAgentConfigCatalog(c.text);
      ADD_FAILURE() << "decoded " << c.text;
    } catch (const support::DecodeError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
      EXPECT_EQ(e.pathText(), c.path) << c.text;
    }
  }
  try {
    decodeAgentConfigCatalog(R"({"schema":"s","generatedAt":"yesterday","entries":[]})");
  } catch (const support::DecodeError& e) {
    EXPECT_EQ(e.description(), "invalid ISO8601 date: yesterday");
  }
}

TEST(AgentConfigCatalog, AbsentModelAndEndpointStayAbsent) {
  const AgentConfigCatalog catalog(when, {entry(AgentKind::claude, true, std::nullopt, std::nullopt, true)});
  const std::string text = encodeAgentConfigCatalog(catalog);
  EXPECT_EQ(text.find("defaultModel"), std::string::npos);
  EXPECT_EQ(text.find("endpoint"), std::string::npos);
  const auto back = decodeAgentConfigCatalog(text);
  EXPECT_EQ(back.entries.at(0).defaultModel, std::nullopt);
  EXPECT_EQ(back.entries.at(0).endpoint, std::nullopt);
}

// A file system in memory that counts what the resolver asks of it.
struct ScriptedFiles {
  std::map<std::string, std::string> files;
  std::map<std::string, std::int64_t> sizes;  // overrides the real length
  std::vector<std::string> unreadable;
  bool withSize = true;
  std::vector<std::string> reads;
  std::vector<std::string> existsCalls;

  FileSystemSeam seam(std::string home) {
    FileSystemSeam fs{std::move(home), [this](const std::string& path) {
                        existsCalls.push_back(path);
                        return files.contains(path);
                      },
                      [this](const std::string& path) -> std::optional<std::string> {
                        reads.push_back(path);
                        if (std::find(unreadable.begin(), unreadable.end(), path) != unreadable.end()) return std::nullopt;
                        return files.at(path);
                      },
                      nullptr};
    if (withSize) {
      fs.size = [this](const std::string& path) -> std::optional<std::int64_t> {
        if (auto found = sizes.find(path); found != sizes.end()) return found->second;
        return static_cast<std::int64_t>(files.at(path).size());
      };
    }
    return fs;
  }
};

AgentConfigRegistryEntry registryEntry(AgentKind kind, std::string path, AgentConfigFacts facts = {}) {
  return {kind, std::move(path), [facts](std::string_view) { return facts; }};
}

TEST(AgentConfigResolver, OneEntryPerKindInKindOrder) {
  ScriptedFiles files;
  const auto fs = files.seam("/home/dev");
  const auto empty = AgentConfigResolver::resolve({}, fs, when);
  EXPECT_EQ(empty.schema, "varn.agent-config-catalog/v1");
  EXPECT_EQ(empty.generatedAt, when);
  EXPECT_EQ(empty.entries, (std::vector{entry(AgentKind::dodiv, false), entry(AgentKind::claude, false),
                                        entry(AgentKind::gemini, false), entry(AgentKind::opencode, false)}));
  EXPECT_TRUE(files.existsCalls.empty());

  files.files = {{"/home/dev/oc", "x"}, {"/home/dev/d1", "x"}, {"/home/dev/d2", "x"}};
  const auto catalog = AgentConfigResolver::resolve(
      {registryEntry(AgentKind::opencode, "oc", {"o", std::nullopt}), registryEntry(AgentKind::dodiv, "d1", {"first", std::nullopt}),
       registryEntry(AgentKind::dodiv, "d2", {"second", std::nullopt})},
      fs, when);
  EXPECT_EQ(catalog.entries, (std::vector{entry(AgentKind::dodiv, true, "first"), entry(AgentKind::claude, false),
                                          entry(AgentKind::gemini, false), entry(AgentKind::opencode, true, "o")}));
  EXPECT_EQ(files.reads, (std::vector<std::string>{"/home/dev/d1", "/home/dev/oc"}));
}

TEST(AgentConfigResolver, JoinsTheHomeFolderDroppingOneSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"/home/dev", "/home/dev/.dodiv/config.toml"},
                                                                   {"/home/dev/", "/home/dev/.dodiv/config.toml"},
                                                                   {"/home/dev//", "/home/dev//.dodiv/config.toml"},
                                                                   {"", "/.dodiv/config.toml"}};
  for (const auto& [home, path] : cases) {
    ScriptedFiles files;
    AgentConfigResolver::resolve(AgentConfigRegistry::entries(), files.seam(home), when);
    ASSERT_FALSE(files.existsCalls.empty());
    EXPECT_EQ(files.existsCalls.front(), path) << home;
  }
}

TEST(AgentConfigResolver, SizeLimitReadFailuresAndEmptyAnswers) {
  const std::string path = "/h/f";
  const auto resolveOne = [&](ScriptedFiles& files, AgentConfigFacts facts) {
    return AgentConfigResolver::resolve({registryEntry(AgentKind::claude, "f", facts)}, files.seam("/h"), when).entries.at(1);
  };
  {
    // At the limit the file is read; one byte over it is not even read.
    ScriptedFiles files;
    files.files[path] = std::string(262'144, 'x');
    EXPECT_EQ(resolveOne(files, {"m", std::nullopt}), entry(AgentKind::claude, true, "m"));
    files.sizes[path] = 262'145;
    files.reads.clear();
    EXPECT_EQ(resolveOne(files, {"m", std::nullopt}), entry(AgentKind::claude, true, std::nullopt, std::nullopt, true));
    EXPECT_TRUE(files.reads.empty());
  }
  {
    // Without a size, the text read is measured.
    ScriptedFiles files;
    files.withSize = false;
    files.files[path] = std::string(262'145, 'x');
    EXPECT_EQ(resolveOne(files, {"m", std::nullopt}), entry(AgentKind::claude, true, std::nullopt, std::nullopt, true));
    files.files[path] = std::string(262'144, 'x');
    EXPECT_EQ(resolveOne(files, {"m", std::nullopt}), entry(AgentKind::claude, true, "m"));
  }
  {
    // A size the seam cannot tell: the file is read.
    ScriptedFiles files;
    files.files[path] = "x";
    files.sizes[path] = -1;
    EXPECT_EQ(resolveOne(files, {"m", std::nullopt}), entry(AgentKind::claude, true, "m"));
  }
  {
    ScriptedFiles files;
    files.files[path] = "x";
    files.unreadable = {path};
    EXPECT_EQ(resolveOne(files, {"m", std::nullopt}), entry(AgentKind::claude, true, std::nullopt, std::nullopt, true));
  }
  {
    ScriptedFiles files;
    files.files[path] = "x";
    EXPECT_EQ(resolveOne(files, {}), entry(AgentKind::claude, true, std::nullopt, std::nullopt, true));
    // An empty string is an answer: not a failure, but not kept either.
    EXPECT_EQ(resolveOne(files, {"", std::nullopt}), entry(AgentKind::claude, true));
    EXPECT_EQ(resolveOne(files, {std::nullopt, ""}), entry(AgentKind::claude, true));
  }
}

TEST(AgentConfigResolver, EndpointsLoseUserInfoQueryAndFragment) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://api.example.com/v1", "https://api.example.com/v1"},
      {"https://user:sk-secret@api.example.com/v1", "https://api.example.com/v1"},
      {"https://sk-secret@api.example.com", "https://api.example.com"},
      {"https://api.example.com/v1?api_key=sk-secret", "https://api.example.com/v1"},
      {"https://api.example.com/v1#sk-secret", "https://api.example.com/v1"},
      {"http://u:p@127.0.0.1:8080/a/b?k=v#f", "http://127.0.0.1:8080/a/b"},
      {"user:sk-secret@proxy.local:8080/v1", "proxy.local:8080/v1"},
      {"//u:p@host/x", "//host/x"},
      {"https://host/path@segment", "https://host/path@segment"},
      {"localhost:11434", "localhost:11434"},
      {"?api_key=sk-secret", std::nullopt},
  };
  for (const auto& [endpoint, expected] : cases) {
    EXPECT_EQ(endpointWithoutCredentials(endpoint), expected) << endpoint;
    ScriptedFiles files;
    files.files["/h/f"] = "x";
    const auto resolved =
        AgentConfigResolver::resolve({registryEntry(AgentKind::gemini, "f", {std::nullopt, endpoint})}, files.seam("/h"), when);
    EXPECT_EQ(resolved.entries.at(2), entry(AgentKind::gemini, true, std::nullopt, expected, false)) << endpoint;
  }
}

}  // namespace agent_config_catalog_test
}  // namespace varn::agent_configs
