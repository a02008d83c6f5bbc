// The turn archive over a real SQLite file written by a small test writer:
// discovery's owner-only checks, turn diffs and their rules, paths made
// relative, the read gate, a writer's lock past the busy timeout, and
// replacement chains.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "history-images/tests/history_test_support.h"
#include "history-images/turn_archive.h"

namespace varn::history_images {
namespace turn_archive_test {

using namespace testing;
using peer_protocol::TurnDiffSnapshot;
using support::Uuid;

const std::string kThread = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
const std::string kTurn = "11111111-2222-4333-8444-555555555555";

// One record serves most tests: t1 has a change inside /ws, one already relative and one outside;
// t2 has no changes at all; t3 has a single change under a Git directory. The ids and the version
// are parameters so that a test can break one rule at a time.
std::string record(const std::string& thread = kThread, const std::string& turn = kTurn, int version = 1,
                   const std::string& extra = "") {
  return R"({"version":)" + std::to_string(version) + R"(,"threadID":")" + thread + R"(","turnID":")" + turn +
         R"(","diff":"whole patch","toolIDs":["t1","t2","t3"],"fileChanges":{"t1":[{"path":"/ws/src/main.c","diff":"d1"},{"path":"src/lib.c","diff":"d2"},{"path":"/other/x.c","diff":"d3"}],"t3":[{"path":"a/.Git/config","diff":"d4"}]},"commandKinds":{"t1":"read","t2":"edit","t3":"search"})" +
         extra + "}";
}

// Dereferences the parse result unchecked, so the text has to be a well-formed UUID.
Uuid uuid(const std::string& text) { return *Uuid::parse(text); }

class TurnArchiveTest : public ::testing::Test {
 protected:
  TurnArchiveTest() : writer(dir.path()) {}
  // Runs discovery anew on each call, so a helper that uses it sees the file as the test has left
  // it by then.
  std::shared_ptr<IrohTurnArchive> archive() {
    auto found = IrohTurnArchive::discover(io.get_executor(), dir.path());
    EXPECT_TRUE(found);
    return found;
  }
  // The archive is a temporary here; it lives to the end of the full expression, which includes
  // the wait.
  std::optional<TurnDiffSnapshot> read(std::vector<std::string> tools, std::string workspace = "/ws") {
    return await(io, archive()->read(uuid(kThread), workspace, tools));
  }
  std::optional<TurnArchiveFailure> readFailure(std::vector<std::string> tools, std::string workspace = "/ws") {
    return codeOf<TurnArchiveFailure>(awaitError(io, archive()->read(uuid(kThread), workspace, tools)));
  }

  boost::asio::io_context io;
  // Declared before `writer`, which is constructed from its path and is destroyed first.
  TempDir dir;
  TurnArchiveWriter writer;
};

TEST_F(TurnArchiveTest, DiscoveryNeedsAPrivateDirectoryAndFile) {
  EXPECT_TRUE(IrohTurnArchive::discover(io.get_executor(), dir.path()));
  EXPECT_FALSE(IrohTurnArchive::discover(io.get_executor(), "relative/dir"));
  const auto folder = dir.path() / "TurnArchive";
  ::chmod(writer.file().c_str(), 0640);
  // Read permission for the group alone is enough to refuse the file.
  EXPECT_FALSE(IrohTurnArchive::discover(io.get_executor(), dir.path()));
  ::chmod(writer.file().c_str(), 0600);
  ::chmod(folder.c_str(), 0701);
  // The file is private again, so the refusal comes from the directory, where a single execute bit
  // for others is too much.
  EXPECT_FALSE(IrohTurnArchive::discover(io.get_executor(), dir.path()));
  ::chmod(folder.c_str(), 0700);
  // A link in place of the file is judged as the link.
  const auto real = dir.path() / "real.sqlite3";
  std::filesystem::rename(writer.file(), real);
  std::filesystem::create_symlink(real, writer.file());
  // The target is a private, valid database and was accepted under its own name a moment ago; the
  // link itself is the reason for the refusal.
  EXPECT_FALSE(IrohTurnArchive::discover(io.get_executor(), dir.path()));
  // Removes the link and not its target, so the rename can put the real file back and show that
  // discovery recovers.
  std::filesystem::remove(writer.file());
  std::filesystem::rename(real, writer.file());
  EXPECT_TRUE(IrohTurnArchive::discover(io.get_executor(), dir.path()));
  // Giving a file to another user takes root, so this part is left out in an ordinary run.
  if (::getuid() == 0) {
    ::chown(writer.file().c_str(), 4242, 4242);
    EXPECT_FALSE(IrohTurnArchive::discover(io.get_executor(), dir.path())) << "owned by another user";
    ::chown(writer.file().c_str(), 0, 0);
  }
  // A private directory without a database file is not an archive either.
  TempDir empty;
  std::filesystem::create_directories(empty.path() / "TurnArchive");
  ::chmod((empty.path() / "TurnArchive").c_str(), 0700);
  EXPECT_FALSE(IrohTurnArchive::discover(io.get_executor(), empty.path()));
}

TEST_F(TurnArchiveTest, ReadsTheTurnWithRelativePathsAndAskedCommandKinds) {
  writer.addTurn(kThread, kTurn, record());
  const auto snapshot = read({"t1", "t2"});
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->patch, "whole patch");
  // The tools asked for select the turn but do not filter its files: t3 is present without being
  // asked for, and t2 is absent because the record lists no changes for it.
  ASSERT_EQ(snapshot->toolFiles.size(), 2u);
  const auto& t1 = snapshot->toolFiles.at("t1");
  // Of the three recorded changes, /other/x.c lies outside /ws and is dropped, while the others
  // keep their order.
  ASSERT_EQ(t1.size(), 2u);
  EXPECT_EQ(t1[0].path, "src/main.c");
  EXPECT_EQ(t1[0].patch, "d1");
  EXPECT_EQ(t1[1].path, "src/lib.c");
  EXPECT_TRUE(snapshot->toolFiles.at("t3").empty()) << "every change left out, the key stays";
  // Two filters meet here: t3 was not asked for, and t2 was asked for but its kind "edit" is not
  // passed on, which leaves t1.
  EXPECT_EQ(snapshot->commandKinds, (std::map<std::string, std::string>{{"t1", "read"}}));
  // Upper-case turn ids in the row are read as well; no command kinds stay absent.
  TempDir other;
  TurnArchiveWriter second(other.path());
  std::string upper = kTurn;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // This record has neither a diff nor command kinds. Both must come back as absent values, not as
  // an empty string or an empty map.
  second.addTurn(kThread, upper, R"({"version":1,"threadID":")" + kThread + R"(","turnID":")" + kTurn +
                                     R"(","toolIDs":["t1"],"fileChanges":{}})");
  const auto plain = await(io, IrohTurnArchive::discover(io.get_executor(), other.path())->read(uuid(kThread), "/ws", {"t1"}));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->patch);
  EXPECT_FALSE(plain->commandKinds);
}

TEST_F(TurnArchiveTest, RelativePathRules) {
  struct Case {
    const char* path;
    std::optional<std::string> relative;
  } cases[] = {
      {"/ws/src/main.c", "src/main.c"}, {"src/main.c", "src/main.c"}, {"/other/main.c", std::nullopt},
      {"/ws", std::nullopt},            {"/ws/", std::nullopt},        {"src/../main.c", std::nullopt},
      {"src//main.c", std::nullopt},    {"src/main.c/", std::nullopt}, {"a/.Git/config", std::nullopt},
      {"a/\tb", std::nullopt},          {"./a", std::nullopt},         {"/wsx/a", std::nullopt},
  };
  // The prefix has to end at a whole component, so /wsx/a is not inside /ws. Paths with dot
  // segments, doubled or trailing slashes, control characters or a Git directory in any case are
  // refused, not repaired.
  for (const auto& c : cases) EXPECT_EQ(IrohTurnArchive::relativePath(c.path, "/ws"), c.relative) << c.path;
  // The workspace, unlike the path, is normalised first: /ws/./a/../b becomes /ws/b, which leaves
  // "c".
  EXPECT_EQ(IrohTurnArchive::relativePath("/ws/b/c", "/ws/./a/../b"), "c");
  EXPECT_EQ(IrohTurnArchive::relativePath("/ws/a", "/ws/"), "a");
}

TEST_F(TurnArchiveTest, NoTurnOrTwoTurnsGiveNoSnapshot) {
  writer.addTurn(kThread, kTurn, record());
  // A tool that no turn mentions gives an empty result, not an error.
  EXPECT_FALSE(read({"t9"}));
  // The second record carries its own turn id and is valid by itself, so the only trouble is that
  // t1 now matches two turns. The archive does not choose between them.
  writer.addTurn(kThread, "22222222-2222-4333-8444-555555555555",
                 record(kThread, "22222222-2222-4333-8444-555555555555"));
  EXPECT_FALSE(read({"t1"}));
}

TEST_F(TurnArchiveTest, RecordsThatBreakTheRulesAreInvalid) {
  struct Case {
    const char* name;
    std::optional<std::string> turnID;
    std::optional<std::string> payload;
  };
  // The padding alone is 524,288 bytes, so the JSON around it takes the payload over 512 KiB. It
  // names t1 so that the query finds it, and it lacks a version and ids, so invalidRecord shows
  // that the size is checked before decoding.
  const std::string big = "{\"toolIDs\":[\"t1\"],\"pad\":\"" + std::string(524'288, 'x') + "\"}";
  const Case cases[] = {
      {"version 2", kTurn, record(kThread, kTurn, 2)},
      {"another thread", kTurn, record("99999999-2222-4333-8444-555555555555")},
      {"another turn id", kTurn, record(kThread, "33333333-2222-4333-8444-555555555555")},
      {"no turn id", std::nullopt, record()},
      {"a turn id that is no UUID", "turn-1", record()},
      {"no payload", kTurn, std::nullopt},
      {"a payload over 512 KiB", kTurn, big},
      {"a change of an unknown tool", kTurn,
       R"({"version":1,"threadID":")" + kThread + R"(","turnID":")" + kTurn +
           R"(","toolIDs":["t1"],"fileChanges":{"t7":[]},"x":["t1"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a database of its own; rows left from earlier cases would match t1 too and
    // turn the expected error into an empty result.
    TempDir place;
    TurnArchiveWriter w(place.path());
    w.addTurnRaw(kThread, c.turnID, c.payload ? *c.payload : std::optional<std::string>());
    auto a = IrohTurnArchive::discover(io.get_executor(), place.path());
    auto error = awaitError(io, a->read(uuid(kThread), "/ws", {"t1"}));
    if (!c.payload) {
      // A row without a payload never matches the tool query.
      EXPECT_FALSE(error);
      continue;
    }
    EXPECT_EQ(codeOf<TurnArchiveFailure>(error), TurnArchiveFailure::invalidRecord);
  }
  // The size is fine here but the ids are missing, so the decoder's own error comes through
  // instead of a TurnArchiveFailure.
  writer.addTurn(kThread, kTurn, R"({"version":1,"toolIDs":["t1"]})");
  const auto decodeError = awaitError(io, archive()->read(uuid(kThread), "/ws", {"t1"}));
  EXPECT_TRUE(codeOf<support::DecodeErrorKind>(decodeError)) << "a record that does not decode: the decoder's error";
}

TEST_F(TurnArchiveTest, InvalidRequestsFailBeforeTheDatabase) {
  // With the file gone, any attempt to open it would give archiveUnavailable. The three
  // invalidRecord results therefore prove that the arguments are checked first.
  std::filesystem::remove(writer.file());
  // Constructed directly, because discovery would refuse a missing file.
  auto a = std::make_shared<IrohTurnArchive>(io.get_executor(), writer.file());
  std::vector<std::string> many;
  // Each of the 25 ids is well formed; their number is what makes the request invalid.
  for (int i = 0; i < 25; ++i) many.push_back("t" + std::to_string(i));
  EXPECT_EQ(codeOf<TurnArchiveFailure>(awaitError(io, a->read(uuid(kThread), "ws", {"t1"}))), TurnArchiveFailure::invalidRecord);
  EXPECT_EQ(codeOf<TurnArchiveFailure>(awaitError(io, a->read(uuid(kThread), "/ws", many))), TurnArchiveFailure::invalidRecord);
  EXPECT_EQ(codeOf<TurnArchiveFailure>(awaitError(io, a->read(uuid(kThread), "/ws", {"t 1"}))), TurnArchiveFailure::invalidRecord);
  EXPECT_EQ(codeOf<TurnArchiveFailure>(awaitError(io, a->read(uuid(kThread), "/ws", {"t1"}))),
            TurnArchiveFailure::archiveUnavailable) << "the file went after discovery";
}

TEST_F(TurnArchiveTest, AWriterLockPastTheBusyTimeoutMakesTheArchiveUnavailable) {
  writer.addTurn(kThread, kTurn, record());
  writer.lock();
  // The lock is held for the whole call, so the read waits out the busy timeout and reports a
  // failure instead of blocking for good.
  EXPECT_EQ(readFailure({"t1"}), TurnArchiveFailure::archiveUnavailable);
  writer.unlock();
  EXPECT_TRUE(read({"t1"}));
}

TEST_F(TurnArchiveTest, AFifthPendingQuestionIsBusy) {
  writer.addTurn(kThread, kTurn, record());
  auto reader = std::make_shared<WorkQueue>("test.turn-archive", 1);
  auto a = std::make_shared<IrohTurnArchive>(io.get_executor(), writer.file(), reader);
  // Hold the serial reader so that admitted questions stay pending.
  std::promise<void> release;
  auto held = release.get_future().share();
  // Occupies the reader's single worker, so each later question has to queue behind it.
  auto blocker = peer_bindings::testing::start(io, reader->perform([held] { held.wait(); }));
  std::vector<std::shared_ptr<peer_bindings::testing::Outcome<std::optional<TurnDiffSnapshot>>>> questions;
  for (int i = 0; i < 4; ++i) questions.push_back(peer_bindings::testing::start(io, a->read(uuid(kThread), "/ws", {"t1"})));
  // Lets the four questions run up to the point where they are admitted and wait for the reader;
  // without these rounds the fifth could arrive before they count.
  for (int i = 0; i < 50; ++i) io.poll();
  // The refusal has to come without the reader, which is still blocked: a fifth question that
  // queued would never finish, as the release comes after this line.
  EXPECT_EQ(codeOf<TurnArchiveFailure>(awaitError(io, a->read(uuid(kThread), "/ws", {"t1"}))), TurnArchiveFailure::busy);
  release.set_value();
  for (auto& q : questions) EXPECT_TRUE(peer_bindings::testing::finish(io, q));
  peer_bindings::testing::finish(io, blocker);
  EXPECT_TRUE(await(io, a->read(uuid(kThread), "/ws", {"t1"}))) << "admitted again once questions finished";
}

TEST_F(TurnArchiveTest, ReplacementChains) {
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000000";
  const std::string b = "bbbbbbbb-0000-4000-8000-000000000000";
  const std::string c = "cccccccc-0000-4000-8000-000000000000";
  writer.addReplacement(a, b);
  writer.addReplacement(b, c);
  writer.addReplacement(c, c);  // a thread replacing itself is ignored
  auto archive = this->archive();
  // Read backwards from c: b was replaced by c and a by b, so both are found. The thread asked
  // about is not in the set.
  EXPECT_EQ(await(io, archive->replacedDodivThreads(uuid(c))), (std::set<Uuid>{uuid(a), uuid(b)}));
  // Thread a replaced nobody, which gives an empty set and no error.
  EXPECT_TRUE(await(io, archive->replacedDodivThreads(uuid(a))).empty());

  TempDir loopDir;
  TurnArchiveWriter loop(loopDir.path());
  loop.addReplacement(a, b);
  // Walking back from b reaches a and then b again; the walk has to notice the repeat and fail
  // instead of going round.
  loop.addReplacement(b, a);
  auto looping = IrohTurnArchive::discover(io.get_executor(), loopDir.path());
  EXPECT_EQ(codeOf<TurnArchiveFailure>(awaitError(io, looping->replacedDodivThreads(uuid(b)))),
            TurnArchiveFailure::invalidRecord);

  TempDir twoDir;
  TurnArchiveWriter two(twoDir.path());
  // Both a and b name c as their replacement, so c has two predecessors and the chain is no longer
  // a single line.
  two.addReplacement(a, c);
  two.addReplacement(b, c);
  auto ambiguous = IrohTurnArchive::discover(io.get_executor(), twoDir.path());
  EXPECT_EQ(codeOf<TurnArchiveFailure>(awaitError(io, ambiguous->replacedDodivThreads(uuid(c)))),
            TurnArchiveFailure::invalidRecord);

  TempDir longDir;
  TurnArchiveWriter chain(longDir.path());
  auto idOf = [](int i) {
    // A UUID has 36 characters, and the extra one holds the terminating zero. Index 0 gives
    // 00000001-0000-4000-8000-000000000000.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", i + 1);
    return std::string(text);
  };
  // Makes 257 links over the ids 0 to 257, one more than a walk may follow.
  for (int i = 0; i < 257; ++i) chain.addReplacement(idOf(i), idOf(i + 1));
  auto longest = IrohTurnArchive::discover(io.get_executor(), longDir.path());
  // From id 256 the walk finds ids 0 to 255, exactly 256 threads, which is still accepted.
  // Starting one id later makes it 257, and the whole answer is refused instead of being cut
  // short.
  EXPECT_EQ(await(io, longest->replacedDodivThreads(uuid(idOf(256)))).size(), 256u);
  EXPECT_EQ(codeOf<TurnArchiveFailure>(awaitError(io, longest->replacedDodivThreads(uuid(idOf(257))))),
            TurnArchiveFailure::invalidRecord);
}

}  // namespace turn_archive_test
}  // namespace varn::history_images
