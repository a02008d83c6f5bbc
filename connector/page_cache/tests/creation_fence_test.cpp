// The creation fence over real files, also raced by processes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "connector/page_cache/creation_fence.h"
#include "crypto/key_agreement.h"
#include "support/bytes.h"
#include "support/error.h"
#include "support/planted_files.h"
#include "support/tests/expect_raises.h"

namespace creation_fence_test {

using varn::connector::CreationReservation;
using varn::connector::CreationFence;
using varn::connector::CreationFenceError;
namespace fs = std::filesystem;

// The path joins the process id with the object's own address, so two of these alive at once get
// different directories. The constructor clears leftovers but does not create the directory, so a
// test that plants files has to make it first.
struct TempDirectory {
  fs::path path = fs::temp_directory_path() / ("varn-fence-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDirectory() { fs::remove_all(path); }
  ~TempDirectory() { fs::remove_all(path); }
};

varn::support::Bytes bytes(std::string_view text) { return varn::support::Bytes(text.begin(), text.end()); }

std::string content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CreationFence, ReservesOncePerScopeAndOperationAndMatchesItsPayload) {
  TempDirectory temp;
  const fs::path directory = temp.path / "sock" / "CreationOperations";
  CreationFence fence(directory);
  EXPECT_FALSE(fence.matchesNow("paseo", "op", bytes("P")));
  EXPECT_FALSE(fs::exists(directory));  // matching creates nothing
  struct Step {
    std::string scope;
    std::string operation;
    std::string payload;
    CreationReservation answer;
  };
  // The rows run in order on one fence. Row 2 repeats P and meets its own claim, row 3 brings Q to
  // the same scope and operation and is refused, and rows 4 and 5 change the scope or the
  // operation, so Q finds a free name.
  const std::vector<Step> steps = {
      {"paseo", "op", "P", CreationReservation::reserved},
      {"paseo", "op", "P", CreationReservation::alreadyReserved},
      {"paseo", "op", "Q", CreationReservation::conflicting},
      {"happy", "op", "Q", CreationReservation::reserved},
      {"paseo", "op2", "Q", CreationReservation::reserved},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(fence.reserveNow(step.scope, step.operation, bytes(step.payload)), step.answer)
        << step.scope << ":" << step.operation << " " << step.payload;
  }
  const std::string name = CreationFence::fileName("paseo", "op");
  // The name is the digest of scope, colon and operation in hex: 32 bytes become 64 characters. A
  // restarted fence finds its claims by this name, so changing the form would orphan those on
  // disk.
  EXPECT_EQ(name, varn::support::hexEncode(varn::crypto::sha256(bytes("paseo:op"))));
  EXPECT_EQ(name.size(), 64u);
  // The file holds the raw digest of the payload, not the payload. It is still that of P, so the
  // refused Q of row 3 left the claim untouched.
  EXPECT_EQ(content(directory / name), varn::support::toString(varn::crypto::sha256(bytes("P"))));
  EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);
  // Five calls leave three files: paseo:op, happy:op and paseo:op2. The repeat and the conflict
  // add none.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 3);  // nothing aside
  EXPECT_TRUE(fence.matchesNow("paseo", "op", bytes("P")));
  EXPECT_FALSE(fence.matchesNow("paseo", "op", bytes("Q")));
  // A new fence over the same directory (a restart) keeps the claims.
  CreationFence restarted(directory);
  EXPECT_EQ(restarted.reserveNow("paseo", "op", bytes("Q")), CreationReservation::conflicting);
}

TEST(CreationFence, AFileThatIsNotADigestRefusesTheOperationWithAWarning) {
  TempDirectory temp;
  std::vector<std::string> warnings;
  CreationFence fence(temp.path, [&](std::string_view message) { warnings.emplace_back(message); });
  // A valid claim is exactly 32 bytes long. These lengths miss it by one on either side, by all of
  // it, and by far.
  const std::vector<std::string> contents = {"", std::string(31, 'x'), std::string(33, 'x'), std::string(4096, 'x')};
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string operation = "op" + std::to_string(i);
    fs::create_directories(temp.path);
    std::ofstream(temp.path / CreationFence::fileName("paseo", operation), std::ios::binary) << contents[i];
    // An unusable claim counts as taken, not as free. Treating it as free would let an operation
    // be reserved twice.
    EXPECT_EQ(fence.reserveNow("paseo", operation, bytes("P")), CreationReservation::conflicting);
    EXPECT_FALSE(fence.matchesNow("paseo", operation, bytes("P")));
    EXPECT_EQ(content(temp.path / CreationFence::fileName("paseo", operation)), contents[i]);  // never rewritten
  }
  // Eight calls meet these four files, two for each, yet there is one warning per file and not one
  // per call.
  ASSERT_EQ(warnings.size(), contents.size());
  EXPECT_NE(warnings[0].find(CreationFence::fileName("paseo", "op0")), std::string::npos);
}

// Something other than a regular file at a fence's name (a FIFO would block
// an open that waits for its writer) fails the read at once.
TEST(CreationFence, AFifoOrALinkAtAFencesNameFailsTheReadWithoutWaiting) {
  TempDirectory temp;
  fs::create_directories(temp.path);
  CreationFence fence(temp.path);
  ASSERT_EQ(::mkfifo((temp.path / CreationFence::fileName("paseo", "fifo")).c_str(), 0600), 0);
  // The link's target does not exist. A read that followed the link would see a missing file,
  // which is how a free name looks.
  fs::create_symlink(temp.path / "elsewhere", temp.path / CreationFence::fileName("paseo", "link"));
  for (const char* operation : {"fifo", "link"}) {
    SCOPED_TRACE(operation);
    EXPECT_RAISES(CreationFenceError::readFailed, fence.reserveNow("paseo", operation, bytes("P"))) << "no error";
  }
}

// The temporaries of writes killed before their link are removed by the
// first reservation; one a live write holds, and other files, stay.
TEST(CreationFence, TheFirstReservationSweepsTheTemporariesOfKilledWrites) {
  TempDirectory temp;
  fs::create_directories(temp.path);
  const std::string name = CreationFence::fileName("paseo", "op");
  const std::string abandoned = "." + name + ".0123456789abcdef.tmp";
  const std::string held = "." + name + ".fedcba9876543210.tmp";
  // Each name breaks the pattern of dot, fence name, dot, 16 hex digits and .tmp in its own way:
  // no digits, four digits, and no fence name at all.
  const std::vector<std::string> others = {"." + name + ".tmp", "." + name + ".0123.tmp", "notes.tmp"};
  for (const std::string& file : others) std::ofstream(temp.path / file) << "x";
  std::ofstream(temp.path / abandoned) << "x";
  std::ofstream(temp.path / held) << "x";
  // The lock marks this temporary as belonging to a live write, so the descriptor stays open until
  // the checks after the reservation are done.
  const int holder = ::open((temp.path / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(varn::support::lockTemporary(holder));
  CreationFence fence(temp.path);
  EXPECT_EQ(fence.reserveNow("paseo", "op", bytes("P")), CreationReservation::reserved);
  EXPECT_FALSE(fs::exists(temp.path / abandoned));
  EXPECT_TRUE(fs::exists(temp.path / held));
  for (const std::string& file : others) EXPECT_TRUE(fs::exists(temp.path / file)) << file;
  ::close(holder);
  // The reservation's own temporary is gone too.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(temp.path)) files += entry.path().filename() != held ? 1 : 0;
  EXPECT_EQ(files, others.size() + 1);
}

TEST(CreationFence, ADirectoryThatCannotBeMadeThrows) {
  TempDirectory temp;
  fs::create_directories(temp.path);
  // A regular file stands where a parent directory is needed, so creating the directory beneath it
  // must fail.
  std::ofstream(temp.path / "file") << "in the way";
  CreationFence fence(temp.path / "file" / "CreationOperations");
  ASSERT_RAISES(CreationFenceError::directoryFailed, fence.reserveNow("paseo", "op", bytes("P"))) << "no error";
}

// Each child builds its own fence, so the file system alone decides the winner. The payloads
// differ, payload0 to payload7, which makes the losers conflicting; equal payloads would give
// alreadyReserved.
TEST(CreationFence, ProcessesRacingForOneOperationHaveOneWinner) {
  TempDirectory temp;
  constexpr int kProcesses = 8;
  // Each round uses a fresh operation name, since a claim from the round before would leave no
  // winner. The directory is missing at first, so round 0 also races to create it.
  for (int round = 0; round < 5; ++round) {
    const std::string operation = "race" + std::to_string(round);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // _exit also skips destructors, so a child does not delete the temporary directory that its
      // siblings and the parent still use.
      if (child == 0) {
        // A child never returns into the test runner: an error is its own exit code.
        try {
          CreationFence fence(temp.path);
          const auto answer = fence.reserveNow("paseo", operation, bytes("payload" + std::to_string(i)));
          ::_exit(static_cast<int>(answer));
        } catch (...) {
          ::_exit(100);
        }
      }
      children.push_back(child);
    }
    int reserved = 0;
    int conflicting = 0;
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 100) << "a reservation failed";
      const auto answer = static_cast<CreationReservation>(WEXITSTATUS(status));
      reserved += answer == CreationReservation::reserved;
      conflicting += answer == CreationReservation::conflicting;
    }
    EXPECT_EQ(reserved, 1);
    // One winner and seven conflicts account for all eight children, so none was told
    // alreadyReserved.
    EXPECT_EQ(conflicting, kProcesses - 1);
    EXPECT_EQ(content(temp.path / CreationFence::fileName("paseo", operation)).size(), 32u);
  }
}

}  // namespace creation_fence_test
