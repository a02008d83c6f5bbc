/*
 * Exercises the catalog, single-file reads, replies and skill discovery against real files, links
 * and pipes made in a temporary directory. One fixture holds the tree and the runner that drives a
 * task to its result; a second derives from it and adds a scripted source of agents, so that a
 * reply can see the project directory change between two lookups. Tests build their tree first and
 * then call, often twice: once exactly at a limit and once a single step past it. Expected
 * contents are compared whole, so the order of catalog paths counts too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto/key_agreement.h"
#include "domain/agent_summary.h"
#include "domain/skill_manifest.h"
#include "connector/workspace_files/conversation_workspace_files.h"
#include "git/tests/git_test_support.h"
#include "support/go.h"
#include "support/json_codec.h"

namespace varn::connector {
namespace conversation_workspace_files_test {

using namespace git::testing;
namespace Files = pairing::WorkspaceFilesWire;
namespace Workspace = ConversationWorkspaceFiles;
using Failure = pairing::BusinessOperationWire::Failure;
using Content = Files::Content;

class WorkspaceFilesTest : public ::testing::Test {
 protected:
  // The workspace is a child of the temporary directory, which leaves room beside it for files
  // that lie outside the workspace and must not be reached through links.
  WorkspaceFilesTest() : root(dir / "w") { std::filesystem::create_directories(root); }

  Content read(std::optional<std::string> path, bool expanded = false, std::optional<std::string> workspace = {}) {
    return runner.await(Workspace::read(std::move(path), workspace.value_or(root), expanded));
  }
  // For calls that must fail: gives the failure as text, to be compared with a name such as
  // "unavailable".
  std::string readFailure(std::optional<std::string> path, bool expanded = false,
                          std::optional<std::string> workspace = {}) {
    return failureOf(runner, Workspace::read(std::move(path), workspace.value_or(root), expanded));
  }
  // n empty files named f<i> in `folder`.
  void manyFiles(const std::string& folder, int n) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < n; ++i) writeFile(folder + "/f" + std::to_string(i), "");
  }

  // Declared before `root`, whose initialiser uses it; members are initialised in order of
  // declaration, so swapping the two would read an unconstructed directory.
  TempDir dir;
  std::string root;
  Runner runner;
};

TEST_F(WorkspaceFilesTest, CatalogListsRegularFilesOnly) {
  writeFile(root + "/b.txt", "b");
  writeFile(root + "/a/deep/x.c", "x");
  writeFile(root + "/.gitignore", "x");
  // Starts with ".git" but is listed: the exclusion goes by the whole component name, not by a
  // prefix.
  writeFile(root + "/.github/ci.yml", "x");
  writeFile(root + "/.git/HEAD", "x");
  // The name is excluded in any letter case and at any depth, whether it is a directory, as here,
  // or a plain file, as below.
  writeFile(root + "/sub/.GIT/config", "x");
  writeFile(root + "/sub/.Git", "a file named like it");
  // A regular file that is nevertheless missing from the expected list, because of the colon in
  // its name.
  writeFile(root + "/we:ird", "x");
  writeFile(root + "/caf\xC3\xA9.md", "x");
  writeFile(dir / "outside/secret", "x");
  // Both link targets exist, so a walk that followed links would list them and fail the
  // comparison.
  std::filesystem::create_symlink(dir / "outside/secret", root + "/link-to-file");
  std::filesystem::create_directory_symlink(dir / "outside", root + "/link-to-dir");
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  // In byte order: ".github" comes before ".gitignore" because 'h' sorts before 'i', and the dot
  // sorts before the letters.
  const std::vector<std::string> listed{".github/ci.yml", ".gitignore", "a/deep/x.c", "b.txt", "caf\xC3\xA9.md"};
  EXPECT_EQ(read(std::nullopt), Content{Files::CatalogContent{listed}});
  // Reached through a link, the workspace itself is served.
  std::filesystem::create_directory_symlink(root, dir / "w-link");
  EXPECT_EQ(read(std::nullopt, false, dir / "w-link"), read(std::nullopt));
}

TEST_F(WorkspaceFilesTest, WorkspacesRefused) {
  // Not "/" as spelled, only once resolved, so a check of the given string alone would let it
  // through.
  std::filesystem::create_directory_symlink("/", dir / "slash");
  // The last workspace has a NUL as its fifth byte; the explicit length 6 keeps it in the string.
  // Cut at the NUL it would name /tmp, so it has to be refused rather than shortened.
  for (const std::string& workspace : {std::string("/"), dir / "slash", std::string("relative"), dir / "missing",
                                       std::string("/tmp\0x", 6)}) {
    EXPECT_EQ(readFailure(std::nullopt, false, workspace), "unavailable") << workspace;
  }
}

TEST_F(WorkspaceFilesTest, TextOfOneFile) {
  // The text limit is inclusive: 200,000 bytes are served and 200,001 are too large.
  writeFile(root + "/exact.txt", std::string(200000, 'a'));
  writeFile(root + "/over.txt", std::string(200001, 'a'));
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // just "a".
  writeFile(root + "/nul.txt", std::string("a\0b", 3));
  // 0xE9 begins a three-byte sequence in UTF-8 and nothing follows it, so the file is not valid
  // text.
  writeFile(root + "/latin1.txt", "caf\xE9");
  writeFile(root + "/src/ok.txt", "hello\n");
  writeFile(dir / "outside/secret", "secret");
  std::filesystem::create_symlink(dir / "outside/secret", root + "/link");
  // Puts the link in the middle of a path: in "dirlink/secret" the last component is a regular
  // file, and checking that one alone would serve it.
  std::filesystem::create_directory_symlink(dir / "outside", root + "/dirlink");
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  const Content unsupported = Files::UnsupportedContent{};
  // The four odd spellings of src/ok.txt would reach the served file if they were normalised or
  // simply appended to the root. They must be unsupported, so a path is accepted only in its plain
  // relative form.
  const struct {
    std::string path;
    Content content;
  } cases[] = {
      {"exact.txt", Files::TextContent{std::string(200000, 'a')}},
      {"over.txt", Files::TooLargeContent{}},
      {"nul.txt", unsupported},
      {"latin1.txt", unsupported},
      {"src/ok.txt", Files::TextContent{"hello\n"}},
      {"link", unsupported},
      {"dirlink/secret", unsupported},
      {"pipe", unsupported},  // never opened for a blocking read
      {"src", unsupported},
      {"missing", unsupported},
      {"src//ok.txt", unsupported},
      {"/src/ok.txt", unsupported},
      {"src/ok.txt/", unsupported},
      {"src/../src/ok.txt", unsupported},
      {".git/HEAD", unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.path), c.content) << c.path;
}

TEST_F(WorkspaceFilesTest, WalkLimits) {
  // Exactly the 10,000 files a standard catalog may list. With the extra file below, the walk sees
  // about 10,006 entries in two directories, far from those limits, so the refusal comes from the
  // number of files.
  manyFiles(root + "/files", 10000);
  EXPECT_EQ(std::get<Files::CatalogContent>(read(std::nullopt)).paths.size(), 10000u);
  writeFile(root + "/one-more", "");
  EXPECT_EQ(readFailure(std::nullopt), "resultTooLarge");
  EXPECT_EQ(std::get<Files::CatalogContent>(read(std::nullopt, true)).paths.size(), 10001u);

  // Directories: the root and 255 below it are fine, one more is not.
  const std::string dirs = dir / "dirs";
  for (int i = 0; i < 255; ++i) std::filesystem::create_directories(dirs + "/d" + std::to_string(i));
  EXPECT_TRUE(std::get<Files::CatalogContent>(read(std::nullopt, false, dirs)).paths.empty());
  // The 257th directory counting the root, against a standard limit of 256.
  std::filesystem::create_directories(dirs + "/d255");
  EXPECT_EQ(readFailure(std::nullopt, false, dirs), "resultTooLarge");
  EXPECT_TRUE(std::get<Files::CatalogContent>(read(std::nullopt, true, dirs)).paths.empty());

  // Entries: links are examined though never listed; "." and ".." count.
  const std::string links = dir / "links";
  std::filesystem::create_directories(links);
  // 19,998 links and the two dot entries make 20,000, the standard entry limit. The links dangle,
  // which does not matter as they are not followed.
  for (int i = 0; i < 19998; ++i) std::filesystem::create_symlink("x", links + "/l" + std::to_string(i));
  EXPECT_TRUE(std::get<Files::CatalogContent>(read(std::nullopt, false, links)).paths.empty());
  std::filesystem::create_symlink("x", links + "/last");
  EXPECT_EQ(readFailure(std::nullopt, false, links), "resultTooLarge");
}

// --- reply ------------------------------------------------------------------------------

class WorkspaceReplyTest : public WorkspaceFilesTest {
 protected:
  // A source whose successive calls report successive `directories` for agent "a1", repeating the
  // last one: {root, other} gives root, other, other. The list must not be empty, as the last
  // index is its size less one. The counter is shared so that copies of the returned function
  // advance together.
  Workspace::AgentSummaries agents(std::vector<std::optional<std::string>> directories) {
    auto calls = std::make_shared<std::size_t>(0);
    return [calls, directories]() -> support::Task<std::vector<domain::AgentSummary>> {
      const std::optional<std::string> directory = directories[std::min(*calls, directories.size() - 1)];
      ++*calls;
      domain::AgentSummary other;
      // Placed ahead of "a1" with a different directory, so that taking the first agent instead of
      // matching the id would be noticed.
      other.id = "a0";
      other.projectDirectory = "/elsewhere";
      domain::AgentSummary agent;
      agent.id = "a1";
      agent.projectDirectory = directory;
      co_return std::vector<domain::AgentSummary>{other, agent};
    };
  }
  GitReplyBlocks::Reply reply(std::optional<std::string> path, Workspace::AgentSummaries source,
                              bool expanded = false, Workspace::StillWanted isCurrent = [] { return true; },
                              std::string agentID = "a1") {
    return runner.await(Workspace::reply(Files::Request(id, std::move(agentID), std::move(path)), std::move(source),
                                         expanded, std::move(isCurrent)));
  }

  // One id for all requests of a test, since the response carries it and the expected response is
  // built with it.
  support::Uuid id = support::Uuid::random();
};

TEST_F(WorkspaceReplyTest, AnswersInBlocks) {
  // Text sized so that the encoded response is exactly 45,000 bytes.
  const std::size_t overhead =
      support::encodeJsonText(Files::Response{id, Files::TextContent{""}}).size();
  // Each 'a' takes one byte in JSON, so the text's length adds directly to that of the response
  // around an empty text.
  writeFile(root + "/big.txt", std::string(45000 - overhead, 'a'));
  const auto answer = reply("big.txt", agents({root}));
  const auto& blocks = std::get<GitReplyBlocks::Blocks>(answer);
  // 45,000 = 2 × 20,480 + 4,040.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].size(), 20480u);
  EXPECT_EQ(blocks[1].size(), 20480u);
  EXPECT_EQ(blocks[2].size(), 4040u);
  // Blocks are cut by byte count, not at JSON boundaries, so they are decoded only after being
  // joined in order.
  std::string joined;
  for (const auto& block : blocks) joined += support::toString(block);
  EXPECT_EQ(support::decodeJsonText<Files::Response>(joined),
            (Files::Response{id, Files::TextContent{std::string(45000 - overhead, 'a')}}));
}

TEST_F(WorkspaceReplyTest, Refusals) {
  writeFile(root + "/a.txt", "a");
  // 200,000 control characters: valid text, but six bytes each once encoded.
  writeFile(root + "/escaped.txt", std::string(200000, '\x01'));
  // With the two files above, 10,003 in all: over the standard limit, within the expanded one.
  manyFiles(root + "/many", 10001);
  int asked = 0;
  // Answers true for the first `times` questions and false from then on; with 3, the fourth
  // question is refused. The count lives outside the lambda, so it is set back to 0 just before
  // use.
  const auto currentUntil = [&asked](int times) {
    return [&asked, times] { return ++asked <= times; };
  };
  // The replies are computed while this array is initialised, in the order written.
  const struct {
    std::string name;
    GitReplyBlocks::Reply answer;
  } cases[] = {
      {"unknown agent", reply("a.txt", agents({root}), false, [] { return true; }, "nobody")},
      {"no project directory", reply("a.txt", agents({std::nullopt}))},
      {"not current at once", reply("a.txt", agents({root}), false, [] { return false; })},
      {"not current before encoding", (asked = 0, reply("a.txt", agents({root}), false, currentUntil(3)))},
      {"thread moved meanwhile", reply("a.txt", agents({root, dir / "other"}))},
      {"thread lost its directory", reply("a.txt", agents({root, std::nullopt}))},
      {"workspace of slash", reply("a.txt", agents({std::string("/")}))},
      {"catalog over its limit", reply(std::nullopt, agents({root}))},
      {"text response over 1 MiB, even expanded", reply("escaped.txt", agents({root}), true)},
  };
  // Matched to the cases by position; a case added above needs its failure at the same index here.
  const GitReplyBlocks::Reply expected[] = {Failure::unavailable,    Failure::unavailable, Failure::unavailable,
                                            Failure::unavailable,    Failure::unavailable, Failure::unavailable,
                                            Failure::unavailable,    Failure::resultTooLarge,
                                            Failure::resultTooLarge};
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].answer, expected[i]) << cases[i].name;
  // The expanded catalog is served.
  EXPECT_TRUE(std::holds_alternative<GitReplyBlocks::Blocks>(reply(std::nullopt, agents({root}), true)));
}

TEST_F(WorkspaceReplyTest, CancelledTaskIsUnavailable) {
  writeFile(root + "/a.txt", "a");
  Workspace::AgentSummaries source = agents({root});
  // Cancelled while it waits for its turn to ask (a task cancelled right
  // after it was spawned still starts).
  support::Go turn;
  const auto handle = support::spawn(runner.ioc.get_executor(), [&, turn]() -> support::Task<GitReplyBlocks::Reply> {
    co_await turn.wait();
    Files::Request request(id, "a1", "a.txt");
    Workspace::StillWanted always = [] { return true; };
    co_return co_await Workspace::reply(std::move(request), source, false, std::move(always));
  });
  // An io_context that has run out of work stays stopped, and polling it does nothing until it is
  // restarted.
  runner.ioc.restart();
  // Brings the task as far as its wait, so that the cancellation meets a task already under way.
  runner.ioc.poll();
  handle.cancel();
  runner.ioc.restart();
  // Lets the cancellation take effect before the signal is given.
  runner.ioc.poll();
  turn.signal();
  runner.runUntil([&] { return handle.isDone(); });
  bool unavailable = false;
  // Two endings are accepted: the reply ran and answered `unavailable`, or the wait itself threw
  // the cancellation. Another exception leaves the flag false and fails the test.
  try {
    unavailable = support::testing::finishedValue(runner.ioc, handle) == GitReplyBlocks::Reply{Failure::unavailable};
  } catch (const std::exception& e) {
    unavailable = support::isCancellation(e);  // cancelled before it began
  }
  EXPECT_TRUE(unavailable);
}

// --- skills -------------------------------------------------------------------------------

std::string manifest(const std::string& name, const std::string& description = "Does things") {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\nBody\n";
}

TEST_F(WorkspaceFilesTest, Skills) {
  const std::string project = dir / "project";
  const std::string home = dir / "home";
  // The description is longer than the 512 characters a summary keeps, and the home folder has a
  // skill of the same name that must lose to this one.
  writeFile(project + "/.agents/skills/review/SKILL.md", manifest("review", std::string(600, 'd')));
  writeFile(home + "/.claude/skills/review/SKILL.md", manifest("review", "home copy"));
  writeFile(home + "/.dodiv/skills/alpha/SKILL.md", manifest("alpha"));
  writeFile(home + "/.dodiv/skills/mismatch/SKILL.md", manifest("other"));
  // Here and in "has.dot" folder and manifest agree, so it is the form of the name that rules the
  // skill out.
  writeFile(home + "/.dodiv/skills/9lives/SKILL.md", manifest("9lives"));
  writeFile(home + "/.dodiv/skills/has.dot/SKILL.md", manifest("has.dot"));
  writeFile(home + "/.dodiv/skills/broken/SKILL.md", "no front matter");
  writeFile(home + "/.dodiv/skills/no-manifest/README", "x");
  writeFile(dir / "elsewhere/linked/SKILL.md", manifest("linked"));
  std::filesystem::create_directory_symlink(dir / "elsewhere/linked", home + "/.dodiv/skills/linked");
  writeFile(dir / "elsewhere/skills/hidden/SKILL.md", manifest("hidden"));
  std::filesystem::create_directories(project + "/.claude");
  // Here the skills folder itself is a link, where "linked" above is a single skill behind one.
  // Both are passed over without failing the call.
  std::filesystem::create_directory_symlink(dir / "elsewhere/skills", project + "/.claude/skills");

  const auto found = runner.await(Workspace::skills(project, home));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "alpha");
  EXPECT_EQ(found[0].scope, domain::SkillScope::user);
  EXPECT_EQ(found[0].path, home + "/.dodiv/skills/alpha/SKILL.md");
  const domain::HostSkillEntry& review = found[1];
  EXPECT_EQ(review.scope, domain::SkillScope::project);
  EXPECT_EQ(review.path, project + "/.agents/skills/review/SKILL.md");
  EXPECT_EQ(review.summary, std::string(512, 'd'));
  EXPECT_EQ(review.state, domain::SkillSyncState::mirrored);
  EXPECT_EQ(review.hostID, "");
  EXPECT_EQ(review.updatedAt, std::nullopt);
  // Hashed over the whole manifest with all 600 characters, not the shortened summary; the first 8
  // bytes give 16 hex digits.
  const support::Bytes digest =
      crypto::sha256(support::asBytes(manifest("review", std::string(600, 'd'))));
  EXPECT_EQ(review.bodyHash, support::hexEncode(support::ByteView(digest.data(), 8)));

  // Without a project, and with a home that has no skill folders.
  EXPECT_EQ(runner.await(Workspace::skills(std::nullopt, home)).size(), 2u);
  std::filesystem::create_directories(dir / "bare");
  EXPECT_TRUE(runner.await(Workspace::skills(std::nullopt, dir / "bare")).empty());
  // A project root that does not exist fails the whole call.
  EXPECT_EQ(failureOf(runner, Workspace::skills(dir / "missing", home)), "unavailable");
}

TEST_F(WorkspaceFilesTest, SkillDirectoryEntryLimit) {
  const std::string home = dir / "home";
  // Plain files are no skills, so the result is empty, yet they use up the entry limit.
  manyFiles(home + "/.claude/skills", 4094);  // with "." and "..": 4,096 entries
  EXPECT_TRUE(runner.await(Workspace::skills(std::nullopt, home)).empty());
  writeFile(home + "/.claude/skills/one-more", "");
  EXPECT_EQ(failureOf(runner, Workspace::skills(std::nullopt, home)), "resultTooLarge");
}

}  // namespace conversation_workspace_files_test
}  // namespace varn::connector
