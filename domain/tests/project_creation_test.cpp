/*
 * Checks how a new project's directory is named and located, and how a host is chosen for a new
 * thread in a project. A name and a base URL give a destination path, and the outcome travels as a
 * Receipt in JSON. For threads, candidates reduces the conversations to usable hosts, choose picks
 * one of them with the help of a remembered host, and ProjectHostMemory supplies that memory by
 * name and directory.
 */
#include <gtest/gtest.h>

#include "domain/project_creation.h"
#include "support/json_codec.h"
#include "support/tests/expect_raises.h"

namespace varn::domain {
namespace project_creation_test {

using ProjectCreation::Failure;
using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;

// Despite its name it parses other schemes too; the refused cases pass https through it. The text
// must parse, because the result is dereferenced.
support::Url fileUrl(std::string_view text) {
  auto url = support::Url::parse(text);
  EXPECT_TRUE(url) << text;
  return *url;
}

TEST(ProjectCreation, NameRules) {
  // The limit counts UTF-8 bytes, not characters: 255 ASCII letters fit, while 128 two-byte
  // letters make 256 and are refused. Literals are split after some escapes because a hex escape
  // would swallow a following letter such as "a" or "b". The NUL case passes its length, since a
  // plain C string would end at the NUL.
  const std::pair<std::string, bool> cases[] = {
      {"My App", true},
      {"app", true},
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {[] { std::string s; for (int i = 0; i < 128; ++i) s += "\xC3\xA9"; return s; }(), false},  // 256 bytes
      {"", false},
      {" app", false},
      {"app ", false},
      {"\xE3\x80\x80" "app", false},  // ideographic space
      {"app\xC2\xA0", false},          // no-break space at the end
      {".", false},
      {"..", false},
      {"...", true},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\xE2\x80\xA8" "b", false},  // line separator
      {"a\xE2\x80\x8B" "b", false},  // zero-width space (format)
      {std::string("a\0b", 3), false},
      {"a\x7F" "b", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(ProjectCreation::isValidName(name), valid) << name;
}

TEST(ProjectCreation, DestinationLiesDirectlyInTheStandardisedBase) {
  EXPECT_EQ(ProjectCreation::destination("app", fileUrl("file:///Users/me/Projects/")), "/Users/me/Projects/app");
  // Dot segments are resolved before the name is appended, so "x/.." disappears from the result.
  EXPECT_EQ(ProjectCreation::destination("app", fileUrl("file:///Users/me/x/../Projects")), "/Users/me/Projects/app");
  // Percent escapes are decoded, because the result is a file system path and no longer a URL.
  EXPECT_EQ(ProjectCreation::destination("My App", fileUrl("file:///Users/me/My%20Projects")),
            "/Users/me/My Projects/My App");
  // The root already ends in a slash, and no second one is added.
  EXPECT_EQ(ProjectCreation::destination("app", fileUrl("file:///")), "/app");

  struct Bad {
    std::string name;
    std::string base;
    Failure failure;
  };
  // "file:Projects" is a file URL without an absolute path, and "%00" decodes to a NUL byte, which
  // a path cannot hold. Both make the location unavailable.
  const Bad bad[] = {
      {".", "https://example.com/Projects", Failure::invalidName},  // the name is checked before the base
      {"a/b", "file:///Users/me/Projects", Failure::invalidName},
      {"app", "https://example.com/Projects", Failure::locationUnavailable},
      {"app", "file:Projects", Failure::locationUnavailable},
      {"app", "file:///Users/me/%00/Projects", Failure::locationUnavailable},
  };
  for (const auto& c : bad) {
    EXPECT_RAISES(c.failure, ProjectCreation::destination(c.name, fileUrl(c.base))) << c.name << " in " << c.base;
  }
}

TEST(ProjectCreation, IsDestination) {
  // The path must already be in its normal form. A trailing slash, "/./" or ".." is refused even
  // where it would resolve to a fitting directory, and the last component must equal the name,
  // case included. The length 14 keeps the embedded NUL and the text after it.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"/Users/me/Projects/app", "app", true},
      {"/Users/me/Projects/app/", "app", false},
      {"/Users/me/Projects/./app", "app", false},
      {"/Users/me/x/../app", "app", false},
      {"Projects/app", "app", false},
      {"/Users/me/Projects/app", "App", false},
      {"/Users/me/Projects/app", "..", false},
      {std::string("/Users/me\0/app", 14), "app", false},
      {"/app", "app", true},
  };
  for (const auto& [path, name, expected] : cases) {
    EXPECT_EQ(ProjectCreation::isDestination(path, name), expected) << path << " " << name;
  }
}

TEST(ProjectCreation, ReceiptJson) {
  // The single key names the case, and the unlabelled payload of a failure sits under "_0".
  EXPECT_EQ(encodeJsonText(ProjectCreation::Receipt{ProjectCreation::ReceiptFailed{Failure::directoryExists}}),
            R"({"failed":{"_0":"directoryExists"}})");
  EXPECT_EQ(encodeJsonText(ProjectCreation::Receipt{ProjectCreation::ReceiptValidated{"/w/app"}}),
            R"({"validated":{"directory":"/w/app"}})");
  // The unknown key "x" is ignored, so the rule of exactly one key counts just the known case
  // names.
  const auto created = decodeJsonText<ProjectCreation::Receipt>(R"({"created":{"directory":"/w/app"},"x":1})");
  ASSERT_TRUE(std::holds_alternative<ProjectCreation::ReceiptCreated>(created));
  EXPECT_EQ(std::get<ProjectCreation::ReceiptCreated>(created).directory, "/w/app");
  const auto failed = decodeJsonText<ProjectCreation::Receipt>(R"({"failed":{"_0":"outcomeUnknown"}})");
  EXPECT_EQ(std::get<ProjectCreation::ReceiptFailed>(failed).failure, Failure::outcomeUnknown);

  // A null description means that a DecodeError is required but its text is not compared.
  const std::pair<const char*, const char*> bad[] = {
      {R"({})", "Invalid number of keys found, expected one."},
      {R"({"validated":{"directory":"/a"},"created":{"directory":"/a"}})",
       "Invalid number of keys found, expected one."},
      {R"({"failed":{"_0":"DirectoryExists"}})", nullptr},
      {R"({"failed":{}})", nullptr},
      {R"({"validated":{}})", nullptr},
      {R"({"validated":"/a"})", nullptr},
  };
  for (const auto& [text, description] : bad) {
    try {
      decodeJsonText<ProjectCreation::Receipt>(text);
      ADD_FAILURE() << text;
    } catch (const DecodeError& e) {
      if (description) {
        EXPECT_EQ(e.description(), description) << text;
      }
    }
  }
}

// The host goes into both the summary and the project key, so the two agree unless a test alters
// one. Without an identity the conversation stays unplaced, even if it has a directory.
AgentSummary conversation(std::string id, std::string host, std::optional<ProjectIdentity> identity,
                          std::optional<std::string> directory, std::string machine = "m1") {
  AgentSummary a;
  a.id = std::move(id);
  a.hostID = host;
  a.title = "t";
  if (identity) a.projectAssociation = ProjectAssociationKnown{ProjectKey{host, std::move(machine), *identity, {}}};
  a.projectDirectory = std::move(directory);
  return a;
}

TEST(ProjectNewThreadRules, CandidatesPickTheDirectoryNamedLikeTheProject) {
  // Host A has two conversations of the project, and "/w/app" beats the earlier "/w/old" because
  // its last component equals the project name. B drops out for lack of an absolute directory in
  // this project, C for lack of a machine.
  const std::vector<AgentSummary> agents = {
      conversation("1", "A", ProjectIdentityProjectID{"app"}, "/w/old"),
      conversation("2", "A", ProjectIdentityProjectID{"app"}, "/w/app"),
      conversation("3", "B", ProjectIdentityProjectID{"app"}, "relative/app"),  // not absolute
      conversation("4", "B", ProjectIdentityProjectID{"other"}, "/w/other"),
      conversation("5", "C", ProjectIdentityProjectID{"app"}, "/c/app", ""),   // no machine anywhere
      conversation("6", "D", ProjectIdentityLocation{"/d/app"}, "/d/app", "m4"),
      conversation("7", "D", std::nullopt, "/d/app"),                         // not placed
  };
  // A machine given here takes precedence over the one in a conversation's key: D yields "md", not
  // "m4". A has an empty one and falls back to "m1".
  const std::vector<ProjectNewThreadHostRef> hosts = {
      {"A", true, ""}, {"B", true, "mb"}, {"C", false, ""}, {"D", false, "md"}};
  const auto byName = ProjectNewThreadRules::candidates("app", std::nullopt, agents, hosts);
  ASSERT_EQ(byName.size(), 1u);
  EXPECT_EQ(byName[0], (ProjectNewThreadHost{"A", true, "m1", "/w/app"}));

  const auto byLocation = ProjectNewThreadRules::candidates(std::nullopt, "/d/app", agents, hosts);
  // An offline host remains a candidate; choosing between online and offline is left to choose.
  ASSERT_EQ(byLocation.size(), 1u);
  EXPECT_EQ(byLocation[0], (ProjectNewThreadHost{"D", false, "md", "/d/app"}));

  EXPECT_TRUE(ProjectNewThreadRules::candidates(std::nullopt, std::nullopt, agents, hosts).empty());
}

TEST(ProjectNewThreadRules, ChoosePrefersTheRememberedHostWhileOnline) {
  const ProjectNewThreadHost a{"A", false, "m", "/a"};
  const ProjectNewThreadHost b{"B", false, "m", "/b"};
  const ProjectNewThreadHost c{"C", true, "m", "/c"};
  // A remembered host that is offline gives way to an online one. Without a usable memory the
  // first candidate is taken, even if it is offline and a later one is online.
  EXPECT_EQ(ProjectNewThreadRules::choose({a, b, c}, "A"), c);
  EXPECT_EQ(ProjectNewThreadRules::choose({a, b}, "A"), a);
  EXPECT_EQ(ProjectNewThreadRules::choose({a, c}, std::nullopt), a);
  EXPECT_EQ(ProjectNewThreadRules::choose({a, c}, "Z"), a);
  EXPECT_EQ(ProjectNewThreadRules::choose({c, b}, "B"), c);
  auto onlineB = b;
  onlineB.online = true;
  EXPECT_EQ(ProjectNewThreadRules::choose({c, onlineB}, "B"), onlineB);
  EXPECT_EQ(ProjectNewThreadRules::choose({}, "A"), std::nullopt);
}

TEST(ProjectNewThreadRules, CurrentConversationCandidateStaysOnItsHost) {
  // Both conversations have the id "1", so an id identifies a conversation only together with its
  // host. The hosts are listed in the opposite order to show that position does not decide.
  const std::vector<AgentSummary> agents = {
      conversation("1", "A", ProjectIdentityProjectID{"app"}, "/w/app"),
      conversation("1", "B", ProjectIdentityProjectID{"app"}, "/b/app"),
  };
  const std::vector<ProjectNewThreadHostRef> hosts = {{"B", true, "mb"}, {"A", true, ""}};
  EXPECT_EQ(ProjectNewThreadRules::currentConversationCandidate({"A", "1"}, agents, hosts),
            (ProjectNewThreadHost{"A", true, "m1", "/w/app"}));
  EXPECT_EQ(ProjectNewThreadRules::currentConversationCandidate({"A", "2"}, agents, hosts), std::nullopt);
  // A project key of another host gives nothing.
  auto foreign = agents;
  std::get<ProjectAssociationKnown>(*foreign[0].projectAssociation).key.hostID = "B";
  EXPECT_EQ(ProjectNewThreadRules::currentConversationCandidate({"A", "1"}, foreign, hosts), std::nullopt);
}

TEST(ProjectHostMemory, RecordsAndRemembersByNameDirectoryAndComponent) {
  ProjectHostMemory memory;
  // One directory is stored under two keys, the full path and its last component, so a project can
  // later be found by name alone.
  memory.record("h1", std::nullopt, "/w/app");
  EXPECT_EQ(memory.hostByKey, (TextMap<std::string>{{"/w/app", "h1"}, {"app", "h1"}}));
  EXPECT_EQ(memory.rememberedHostID("app", std::nullopt), "h1");
  EXPECT_EQ(memory.rememberedHostID(std::nullopt, "/x/app"), "h1");  // by last component
  // An empty name is no key, and a relative path is not looked up at all, although its last
  // component "app" is recorded.
  EXPECT_EQ(memory.rememberedHostID("", "relative/app"), std::nullopt);

  memory.record("h2", "app", std::nullopt);
  // The name is tried before the directory. The second record moved "app" to h2 but left "/w/app"
  // at h1, which is what an unknown name falls through to.
  EXPECT_EQ(memory.rememberedHostID("app", "/w/app"), "h2");
  EXPECT_EQ(memory.rememberedHostID("zzz", "/w/app"), "h1");

  ProjectHostMemory root;
  // The root has no last component and the name is empty, so a single key results. A path with a
  // NUL byte is then neither stored nor found.
  root.record("h3", "", "/");
  EXPECT_EQ(root.hostByKey, (TextMap<std::string>{{"/", "h3"}}));
  root.record("h4", std::nullopt, std::string("/a\0b", 4));
  EXPECT_EQ(root.hostByKey.size(), 1u);
  EXPECT_EQ(root.rememberedHostID(std::nullopt, std::string("/a\0b", 4)), std::nullopt);

  const auto text = encodeJsonText(memory);
  EXPECT_EQ(text, R"({"hostByKey":{"/w/app":"h1","app":"h2"}})");
  EXPECT_EQ(decodeJsonText<ProjectHostMemory>(text), memory);
  EXPECT_THROW(decodeJsonText<ProjectHostMemory>("{}"), DecodeError);
}

}  // namespace project_creation_test
}  // namespace varn::domain
