/*
 * Exercises a gate that holds a startup until a release file with the expected content appears in
 * a directory, or until it times out, fails or is cancelled. The Gate fixture runs the wait on its
 * own io_context with a manual clock, so time moves just when a test advances it. After an advance
 * the context must be pumped, or the wait does not get to run. outcome() turns the ending into a
 * value that can be compared.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "observability/automation/ui_startup_release_gate.h"
#include "observability/tests/test_support.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::observability {
namespace ui_startup_release_gate_test {

using namespace std::chrono_literals;
using Failure = UIStartupReleaseGate::Failure;
using support::testing::pump;
using testing::TempDir;

const support::Uuid kRun = *support::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// The defaults give the document that a wait for role A accepts, and a test spoils one part of it.
// The extra text lands before the closing brace, so it must begin with a comma.
std::string release(const std::string& runId = kRun.text(), const std::string& role = "A",
                    const std::string& phase = "preflight", const std::string& extra = "") {
  return R"({"phase":")" + phase + R"(","role":")" + role + R"(","run_id":")" + runId +
         R"(","schema":"varn.journey-phase/v1")" + extra + "}";
}

struct Gate {
  boost::asio::io_context ioc;
  support::ManualClock clock;
  TempDir temp;
  std::string directory = temp / "release/dir";

  support::TaskHandle<void> start(std::string role = "A", support::Duration timeout = 5s) {
    // The pump runs the wait up to its first sleep, or to its end, before the handle is returned.
    auto handle = support::spawn(ioc.get_executor(), UIStartupReleaseGate::wait(clock, directory, kRun, role, timeout));
    pump(ioc);
    return handle;
  }

  // How the wait ended: no value for a release, else the failure's case name
  // ("cancelled" for the cancellation error).
  std::optional<std::string> outcome(const support::TaskHandle<void>& handle) {
    try {
      support::testing::finishedValue(ioc, handle);
      return std::nullopt;
    } catch (const support::Error& e) {
      return e.code();
    } catch (const std::exception& e) {
      return support::isCancellation(e) ? "cancelled" : e.what();
    }
  }

  void writeRelease(const std::string& text) {
    std::filesystem::create_directories(directory);
    testing::writeAll(directory + "/release-preflight.json", text);
  }
};

TEST(UIStartupReleaseGate, AReleaseAlreadyThereReleasesAtOnce) {
  Gate gate;
  gate.writeRelease(release());
  auto handle = gate.start();
  EXPECT_EQ(gate.outcome(handle), std::nullopt);
  // The first check comes before any sleep, so no timer is left behind.
  EXPECT_EQ(gate.clock.pendingSleepers(), 0u);
}

TEST(UIStartupReleaseGate, ChecksEveryHundredMillisecondsUntilTheFileComes) {
  Gate gate;
  auto handle = gate.start();
  EXPECT_EQ(testing::permissionBits(gate.directory), 0700u);  // made with its parents
  // Advancing in steps, with a pump after each, lets the wait wake, check and begin its next
  // sleep.
  for (int i = 0; i < 2; ++i) {
    gate.clock.advance(100ms);
    pump(gate.ioc);
  }
  gate.clock.advance(50ms);  // 250 ms in: written between two checks
  gate.writeRelease(release());
  pump(gate.ioc);
  EXPECT_FALSE(handle.isDone());
  gate.clock.advance(50ms);  // the check at 300 ms finds it
  EXPECT_EQ(gate.outcome(handle), std::nullopt);
}

TEST(UIStartupReleaseGate, TimesOutAtTheDeadlineWithoutAFile) {
  Gate gate;
  auto handle = gate.start("single", 1s);
  // Nine steps reach 900 ms, still inside the limit; the tenth lands on 1 s and ends the wait.
  for (int i = 0; i < 9; ++i) {
    gate.clock.advance(100ms);
    pump(gate.ioc);
    ASSERT_FALSE(handle.isDone()) << i;
  }
  gate.clock.advance(100ms);
  EXPECT_EQ(gate.outcome(handle), "timeout");
}

TEST(UIStartupReleaseGate, NoTimeLimitTimesOutEvenWithAValidRelease) {
  for (const support::Duration limit : {support::Duration(0), support::Duration(-1s)}) {
    Gate gate;
    gate.writeRelease(release());
    // The time limit wins over the file: a valid release is not accepted once no time is left.
    EXPECT_EQ(gate.outcome(gate.start("A", limit)), "timeout");
  }
}

TEST(UIStartupReleaseGate, AnythingButTheExpectedReleaseFailsAtOnce) {
  // The id is compared as text, in capitals, so the same UUID in lower case is refused.
  std::string lower = kRun.text();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A file that is present but wrong ends the wait without another check, as the clock does not
  // move here. The match is strict: an added key, a missing key, a number for the schema or one
  // byte over the size limit is enough.
  for (const std::string& text :
       {release(lower), release(kRun.text(), "B"), release(kRun.text(), "A", "Preflight"),
        release(kRun.text(), "A", "preflight", R"(,"extra":"x")"), std::string(R"({"phase":"preflight"})"),
        std::string(R"(["varn.journey-phase/v1"])"), std::string("not json"),
        std::string(R"({"phase":"preflight","role":"A","run_id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","schema":1})"),
        std::string(UIStartupReleaseGate::maxReleaseBytes + 1, ' ')}) {
    Gate gate;
    gate.writeRelease(text);
    EXPECT_EQ(gate.outcome(gate.start()), "invalidRelease") << text.substr(0, 80);
  }
}

TEST(UIStartupReleaseGate, AnUnknownRoleFailsBeforeTheDirectoryIsMade) {
  for (const char* role : {"a", "C", "", "single "}) {
    Gate gate;
    EXPECT_EQ(gate.outcome(gate.start(role)), "invalidRelease") << role;
    EXPECT_FALSE(std::filesystem::exists(gate.directory)) << role;
  }
}

TEST(UIStartupReleaseGate, AReleaseDirectoryThatCannotBeMadeIsStorageUnavailable) {
  Gate gate;
  // A plain file takes the name of the parent folder, so "release/dir" cannot be created beneath
  // it.
  testing::writeAll(gate.temp / "release", "a file where a folder should be");
  EXPECT_EQ(gate.outcome(gate.start()), "storageUnavailable");
}

TEST(UIStartupReleaseGate, CancellingTheWaitEndsItWithTheCancellationError) {
  Gate gate;
  auto handle = gate.start();
  gate.clock.advance(100ms);
  pump(gate.ioc);
  // By now the check at 100 ms has found nothing, so the cancellation reaches a wait that is
  // asleep again.
  handle.cancel();
  EXPECT_EQ(gate.outcome(handle), "cancelled");
}

}  // namespace ui_startup_release_gate_test
}  // namespace varn::observability
