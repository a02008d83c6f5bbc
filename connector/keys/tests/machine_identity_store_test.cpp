// The machine manifest: its byte-exact form, what reads as invalid, the lock,
// and two processes creating it at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "connector/keys/machine_identity_store.h"
#include "connector/keys/tests/keys_test_support.h"

namespace varn::connector {
namespace machine_identity_store_test {

using keys_testing::fileText;
using keys_testing::modeOf;
using keys_testing::TemporaryDirectory;
using keys_testing::writeText;
namespace fs = std::filesystem;

// Both ids are in lower case; the store refuses the same digits in upper case, as the tests below
// show.
constexpr const char* idA = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* idB = "9b2f7c1e-2a4d-4e8f-b1c3-5d6e7f809a1b";

// Turns a thrown support::Error into its MachineIdentityError for comparison. nullopt stands for a
// call that returned normally, and an exception of another type passes through to the test.
std::optional<MachineIdentityError> errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const support::Error& e) {
    return e.as<MachineIdentityError>();
  }
  return std::nullopt;
}

TEST(MachineIdentityStore, CreatesOnceWithSortedKeysAndWholeSeconds) {
  TemporaryDirectory temp;
  const MachineIdentityStore store(temp.sub("home/.varntolm/machine.json"));
  EXPECT_EQ(store.load(), std::nullopt);
  // The values here are only placeholders: the body run by withLock hands its result out by
  // overwriting this variable.
  MachineManifest made("00000000-0000-0000-0000-000000000001", support::Date{});
  // The time has a fraction on purpose: 1'767'225'845.75 is 2026-01-01T00:04:05.75Z, and the file
  // must show 00:04:05Z.
  store.withLock([&] { made = store.createLocked(idA, support::Date::fromUnixSeconds(1'767'225'845.75)); });
  EXPECT_EQ(fileText(store.filePath()),
            std::string(R"({"createdAt":"2026-01-01T00:04:05Z","machineID":")") + idA + R"(","schemaVersion":1})");
  EXPECT_EQ(modeOf(store.filePath()), 0600u);
  // The lock is a file of its own beside the manifest, with the same owner-only mode.
  EXPECT_EQ(modeOf(temp.sub("home/.varntolm/machine.lock")), 0600u);
  EXPECT_EQ(store.load(), made);
  // The returned manifest has lost the .75 as well; otherwise it could not equal the one read back
  // from the file.
  EXPECT_EQ(made.createdAt, support::Date::fromUnixSeconds(1'767'225'845));
  // A second creation answers the first manifest and leaves the file alone.
  store.withLock([&] { EXPECT_EQ(store.createLocked(idB, support::Date{}), made); });
  EXPECT_EQ(store.load()->machineID, idA);
}

TEST(MachineIdentityStore, InvalidFilesAndIdsAreRefusedAndNeverOverwritten) {
  TemporaryDirectory temp;
  const MachineIdentityStore store(temp.sub("machine.json"));
  // The object is left open after machineID, so that a case can append its own schemaVersion and
  // the closing brace.
  const std::string good = std::string(R"({"createdAt":"2026-01-01T00:00:00Z","machineID":")") + idA + R"(")";
  const struct {
    std::string text;
    MachineIdentityError error;
  } cases[] = {
      {good + R"(,"schemaVersion":2})", MachineIdentityError::unsupportedSchema},
      {"not json", MachineIdentityError::invalidManifest},
      {std::string(R"({"machineID":")") + idA + R"(","schemaVersion":1})", MachineIdentityError::invalidManifest},
      {std::string(R"({"createdAt":"yesterday","machineID":")") + idA + R"(","schemaVersion":1})",
       MachineIdentityError::invalidManifest},
      {R"({"createdAt":"2026-01-01T00:00:00Z","machineID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","schemaVersion":1})",
       MachineIdentityError::invalidManifest},
      {R"({"createdAt":"2026-01-01T00:00:00Z","machineID":"00000000-0000-0000-0000-000000000000","schemaVersion":1})",
       MachineIdentityError::invalidManifest},
  };
  // Reading and creating must report the same error, and the text must be unchanged afterwards:
  // createLocked refuses a manifest it cannot accept instead of replacing it.
  for (const auto& c : cases) {
    writeText(store.filePath(), c.text);
    EXPECT_EQ(errorOf([&] { store.load(); }), c.error) << c.text;
    EXPECT_EQ(errorOf([&] { store.withLock([&] { store.createLocked(idB, support::Date{}); }); }), c.error);
    EXPECT_EQ(fileText(store.filePath()), c.text);
  }
  try {
    writeText(store.filePath(), good + R"(,"schemaVersion":2})");
    store.load();
  } catch (const MachineIdentityFailure& e) {
    EXPECT_EQ(e.version(), 2);
  }
  // A folder in the manifest's place exists but cannot be read as a file, which is told apart both
  // from a missing file (nullopt) and from bad content.
  fs::remove(store.filePath());
  fs::create_directory(store.filePath());
  EXPECT_EQ(errorOf([&] { store.load(); }), MachineIdentityError::readFailed);
  fs::remove(store.filePath());
  // The new id is checked before anything is written, so an upper-case one leaves no file behind.
  EXPECT_EQ(errorOf([&] { store.withLock([&] { store.createLocked("3F2504E0-4F89-41D3-9A0C-0305E82C3301", {}); }); }),
            MachineIdentityError::invalidManifest);
  EXPECT_FALSE(fs::exists(store.filePath()));
}

TEST(MachineIdentityStore, ABodyThatThrowsReleasesTheLock) {
  TemporaryDirectory temp;
  const MachineIdentityStore store(temp.sub("machine.json"));
  EXPECT_THROW(store.withLock([] { throw std::runtime_error("body"); }), std::runtime_error);
  bool ran = false;
  // This body runs only if the throwing call above gave the lock back.
  store.withLock([&] { ran = true; });
  EXPECT_TRUE(ran);
  // The lookup answers with blanks in front and a newline behind; the path comes out trimmed.
  EXPECT_EQ(MachineIdentityStore::fromEnvironment([](const char*) { return std::string("  /x/m.json\n"); }).filePath(),
            "/x/m.json");
}

// Two processes that each find no manifest and create one end with a single
// manifest both of them answer: creation under the lock is one step.
TEST(MachineIdentityStore, TwoProcessesCreateTheManifestOnce) {
  TemporaryDirectory temp;
  const MachineIdentityStore store(temp.sub("shared/machine.json"));
  // The first pipe is a starting gate on which both children block, and the second carries their
  // answers back.
  int go[2];
  int answers[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(answers), 0);
  std::vector<pid_t> children;
  for (const char* id : {idA, idB}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A child must leave through _exit on every path: returning would run the rest of the test
      // and the destructor of temp in the child too. Codes 2 and 3 tell a failed start from a
      // failed creation.
      char byte = 0;
      if (::read(go[0], &byte, 1) != 1) ::_exit(2);
      std::string answered;
      try {
        store.withLock([&] { answered = store.createLocked(id, support::Date::fromUnixSeconds(1'800'000'000)).machineID; });
      } catch (...) {
        ::_exit(3);
      }
      // The line goes out in one small write, which a pipe keeps whole, so the two answers cannot
      // mix.
      answered += "\n";
      (void)!::write(answers[1], answered.data(), answered.size());
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(answers[1]);
  (void)!::write(go[1], "xx", 2);  // both start at once
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string both;
  char buffer[256];
  // The loop ends at end of file, which comes because the parent closed its own write end and both
  // children have exited.
  for (ssize_t n; (n = ::read(answers[0], buffer, sizeof buffer)) > 0;) both.append(buffer, static_cast<std::size_t>(n));
  const std::string winner = store.load()->machineID;
  // Which child wins is open, so the test compares both answers with the id in the file rather
  // than with idA or idB.
  EXPECT_EQ(both, winner + "\n" + winner + "\n");
}

}  // namespace machine_identity_store_test
}  // namespace varn::connector
