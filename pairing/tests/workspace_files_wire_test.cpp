/*
 * Pins the messages that ask for a workspace's file list or one file, and the checks around them.
 * A request without a path asks for the catalog and one with a path asks for that file; a response
 * is accepted only when its id, content kind and size fit the request. The same path rules guard
 * requests, catalog entries and links, so a change to acceptsPath shows up in several tests here.
 */
#include <gtest/gtest.h>

#include "pairing/tests/wire_test_helpers.h"
#include "pairing/workspace_files_wire.h"
#include "support/json_codec.h"

namespace varn::pairing {
namespace workspace_files_wire_test {

namespace Files = WorkspaceFilesWire;
using support::decodeJsonText;
using support::encodeJsonText;
using testing::uuid;

// Parsed from lower case but expected in upper case below, so the golden texts also fix the letter
// case of written ids.
const support::Uuid kID = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
const std::string kIDText = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(WorkspaceFilesWire, GoldenMessages) {
  EXPECT_EQ(encodeJsonText(Files::Request(kID, "a1", std::nullopt)),
            R"({"agentID":"a1","id":")" + kIDText + R"(","kind":"workspaceFiles"})");
  const Files::Request withPath(kID, "a1", "src/a.c");
  EXPECT_EQ(decodeJsonText<Files::Request>(encodeJsonText(withPath)), withPath);
  // Content is an object whose single key names the alternative. A value sits under "_0" inside
  // it, and an alternative without a value is written as an empty object, not as null or a bare
  // string.
  const struct {
    Files::Content content;
    std::string json;
  } cases[] = {
      {Files::CatalogContent{{"a", "b/c"}}, R"({"catalog":{"_0":["a","b/c"]}})"},
      {Files::TextContent{"x/y"}, R"({"text":{"_0":"x/y"}})"},
      {Files::TooLargeContent{}, R"({"tooLarge":{}})"},
      {Files::UnsupportedContent{}, R"({"unsupported":{}})"},
  };
  for (const auto& c : cases) {
    const Files::Response response{kID, c.content};
    const std::string json = R"({"content":)" + c.json + R"(,"id":")" + kIDText + R"("})";
    EXPECT_EQ(encodeJsonText(response), json);
    EXPECT_EQ(decodeJsonText<Files::Response>(json), response);
  }
}

TEST(WorkspaceFilesWire, DecodeRefusals) {
  const std::string id = R"("id":")" + kIDText + R"(")";
  // Returns the error's description instead of only noting a throw, so the checks below can tell
  // the key count error from other decoding failures.
  const auto contentError = [&](const std::string& content) {
    try {
      decodeJsonText<Files::Response>("{" + id + R"(,"content":)" + content + "}");
    } catch (const support::DecodeError& e) {
      return e.description();
    }
    return std::string("returned");
  };
  // Only known keys are counted: two known ones fail, and so does a lone unknown one, because that
  // leaves zero. An unknown key beside one known key is ignored, as is an unknown member inside
  // the empty payload.
  EXPECT_EQ(contentError(R"({"catalog":{"_0":[]},"text":{"_0":""}})"), "Invalid number of keys found, expected one.");
  EXPECT_EQ(contentError(R"({"other":{}})"), "Invalid number of keys found, expected one.");
  EXPECT_EQ(contentError(R"({"tooLarge":{"ignored":1},"other":2})"), "returned");
  EXPECT_NE(contentError(R"({"tooLarge":[]})"), "returned");
  EXPECT_THROW(decodeJsonText<Files::Request>(R"({"kind":"workspaceFiles","id":"x","agentID":"a"})"),
               support::DecodeError);
  EXPECT_THROW(decodeJsonText<Files::Request>(R"({"kind":"workspaceFiles",)" + id + "}"), support::DecodeError);
  // An explicit null path decodes like a missing one, which makes this a catalog request.
  EXPECT_EQ(decodeJsonText<Files::Request>(R"({"kind":"workspaceFiles",)" + id + R"(,"agentID":"a","path":null})").path,
            std::nullopt);
}

TEST(WorkspaceFilesWire, AcceptsPath) {
  // Only a component that is exactly .git, in whatever letter case, is refused; longer names such
  // as .gitignore or .gitx pass. Three dots are an ordinary name, unlike "." and "..".
  const char* const accepted[] = {"src/main.c", ".gitignore", ".github/workflows/ci.yml", "a/.gitx/b", "..."};
  for (const char* path : accepted) EXPECT_TRUE(Files::acceptsPath(path)) << path;
  // These are std::string and not const char* because the last entry holds a zero byte: as a C
  // string it would end after "a" and test a valid path.
  const std::string refused[] = {
      "", "/etc/hosts", "src/", "src//main.c", "./src", "src/../x", "..", ".", "C:x", ".git", "a/.GIT/config",
      "src/.Git", "a\\b", std::string("a\0b", 3),
  };
  for (const auto& path : refused) EXPECT_FALSE(Files::acceptsPath(path)) << path;
  EXPECT_TRUE(Files::acceptsPath(std::string(4096, 'a')));
  EXPECT_FALSE(Files::acceptsPath(std::string(4097, 'a')));
  // The limit of 4096 counts bytes, not characters: 1366 characters of three bytes each make 4098
  // bytes and are refused.
  std::string threeByte;
  for (int i = 0; i < 1366; ++i) threeByte += "\xE2\x82\xAC";  // 4,098 bytes
  EXPECT_FALSE(Files::acceptsPath(threeByte));
}

TEST(WorkspaceFilesWire, RequestValidity) {
  // Kind is set after construction because the constructor takes only id, agent and path.
  const auto request = [](std::string kind, std::string agent, std::optional<std::string> path) {
    Files::Request r(kID, std::move(agent), std::move(path));
    r.kind = std::move(kind);
    return r;
  };
  EXPECT_TRUE(request("workspaceFiles", "a", std::nullopt).isValid());
  EXPECT_TRUE(request("workspaceFiles", std::string(256, 'a'), "src/a.c").isValid());
  EXPECT_FALSE(request("WorkspaceFiles", "a", std::nullopt).isValid());
  EXPECT_FALSE(request("workspaceFilesX", "a", std::nullopt).isValid());
  EXPECT_FALSE(request("workspaceFiles", std::string(257, 'a'), std::nullopt).isValid());
  EXPECT_FALSE(request("workspaceFiles", "", std::nullopt).isValid());
  EXPECT_FALSE(request("workspaceFiles", std::string("a\0", 2), std::nullopt).isValid());
  EXPECT_FALSE(request("workspaceFiles", "a", "../secret").isValid());
}

TEST(WorkspaceFilesWire, ResponseMatching) {
  const Files::Request catalogRequest(kID, "a", std::nullopt);
  const Files::Request fileRequest(kID, "a", "src/a.c");
  const auto catalogOf = [](std::size_t count) {
    return Files::CatalogContent{std::vector<std::string>(count, "f")};
  };
  // The response always carries kID, so these checks depend on content, request and the expanded
  // flag alone; the id mismatch is tested separately at the end.
  const auto matches = [](const Files::Content& content, const Files::Request& request, bool expanded) {
    return Files::Response{kID, content}.matches(request, expanded);
  };
  EXPECT_TRUE(matches(Files::CatalogContent{}, catalogRequest, false));
  // A catalog may hold 10000 entries, or 100000 when expanded is true. Each limit is tested at its
  // last accepted count and one above.
  EXPECT_TRUE(matches(catalogOf(10000), catalogRequest, false));
  EXPECT_FALSE(matches(catalogOf(10001), catalogRequest, false));
  EXPECT_TRUE(matches(catalogOf(10001), catalogRequest, true));
  EXPECT_TRUE(matches(catalogOf(100000), catalogRequest, true));
  EXPECT_FALSE(matches(catalogOf(100001), catalogRequest, true));
  // One unacceptable path refuses the whole catalog, even beside a good entry.
  EXPECT_FALSE(matches(Files::CatalogContent{{"ok", "/abs"}}, catalogRequest, true));
  EXPECT_FALSE(matches(Files::CatalogContent{}, fileRequest, false));
  EXPECT_TRUE(matches(Files::TextContent{std::string(200000, 'x')}, fileRequest, false));
  EXPECT_FALSE(matches(Files::TextContent{std::string(200001, 'x')}, fileRequest, false));
  // Empty text is a valid file answer. These three kinds answer only a request with a path, just
  // as a catalog answers only one without.
  for (const Files::Content& c : {Files::Content{Files::TextContent{}}, Files::Content{Files::TooLargeContent{}},
                                  Files::Content{Files::UnsupportedContent{}}}) {
    EXPECT_TRUE(matches(c, fileRequest, false));
    EXPECT_FALSE(matches(c, catalogRequest, false));
  }
  EXPECT_FALSE((Files::Response{uuid("00000000-0000-0000-0000-000000000001"), Files::TooLargeContent{}}.matches(
      fileRequest, false)));
}

TEST(WorkspaceFilesWire, RelativeLinkPath) {
  // Links are resolved against the root /w/proj. A fragment is dropped, but a query, host, user or
  // port refuses the link. Percent escapes are decoded before the path is checked, so %2E%2E
  // counts as "..", and %FF fails because it is not valid UTF-8. The root must match whole
  // components: /w/project shares its letters with /w/proj but lies outside it.
  const struct {
    const char* link;
    std::optional<std::string> expected;
  } cases[] = {
      {"file:///w/proj/src/a.c", "src/a.c"},
      {"FILE:///w/proj/src/a.c", "src/a.c"},
      {"/w/proj/src/a.c", "src/a.c"},
      {"./src/a.c", "src/a.c"},
      {"src/a.c", "src/a.c"},
      {"src/a%20b.c", "src/a b.c"},
      {"src/a.c#L10", "src/a.c"},
      {"file://host/w/proj/a.c", std::nullopt},
      {"https:///w/proj/a.c", std::nullopt},
      {"/w/other/a.c", std::nullopt},
      {"/w/proj", std::nullopt},
      {"/w/proj/", std::nullopt},
      {"/w/project/a.c", std::nullopt},
      {"src/a.c?x=1", std::nullopt},
      {"//host/w/proj/a.c", std::nullopt},
      {"file://u@/w/proj/a.c", std::nullopt},
      {"file://:8080/w/proj/a.c", std::nullopt},
      {"src/%2E%2E/x", std::nullopt},
      {"src/%FF", std::nullopt},
      {"file:src/a.c", std::nullopt},
      {"/w/proj/.git/config", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Files::relativeLinkPath(c.link, "/w/proj"), c.expected) << c.link;
  // A trailing slash on the root changes nothing, but a root of "/" or a relative root yields no
  // path even for a plain relative link.
  EXPECT_EQ(Files::relativeLinkPath("/w/proj/a.c", "/w/proj/"), "a.c");
  EXPECT_EQ(Files::relativeLinkPath("a.c", "/"), std::nullopt);
  EXPECT_EQ(Files::relativeLinkPath("a.c", "w/proj"), std::nullopt);
}

}  // namespace workspace_files_wire_test
}  // namespace varn::pairing
