/*
 * A coroutine polls for one file and returns only when its content names this run and role. `wait`
 * rejects a bad role before it touches the disk, fixes the deadline once, then repeats deadline
 * check, cancellation check, look and sleep. The first look that finds something settles the
 * outcome, so the file has to appear under its name already complete: a half-written one is
 * refused, not read again. `isRelease` judges text alone and touches no file.
 */
#include "observability/automation/ui_startup_release_gate.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include <sys/stat.h>

#include "observability/file_system.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/path.h"

namespace varn::observability {
namespace {

constexpr std::array<std::string_view, 3> kRoles = {"single", "A", "B"};

// Any failure of `stat`, not just a missing file, counts as absent, so the wait goes on until the
// deadline.
bool releaseFileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

// The coroutine keeps its own copies of the by-value arguments across suspensions; `clock` is only
// referenced and must outlive the task.
support::Task<void> UIStartupReleaseGate::wait(support::Clock& clock, std::string directory, support::Uuid runID,
                                               std::string role, support::Duration timeout) {
  if (std::find(kRoles.begin(), kRoles.end(), role) == kRoles.end()) support::raise(Failure::invalidRelease);
  co_await support::checkCancellation();
  if (defaultFileSystem()->createDirectories(directory)) support::raise(Failure::storageUnavailable);
  const std::string path = support::appendingPathComponent(directory, releaseFileName);
  // Saturating, so that a huge timeout cannot overflow into a deadline already past.
  const support::Instant deadline = support::addSaturating(clock.monotonicNow(), timeout);
  for (;;) {
    if (!(clock.monotonicNow() < deadline)) {
      // A task cancelled by now ends as cancelled rather than as timed out.
      co_await support::checkCancellation();
      support::raise(Failure::timeout);
    }
    co_await support::checkCancellation();
    if (!releaseFileExists(path)) {
      // The sleep is cut off at the deadline: with a 250 ms limit the looks fall at about 0, 100
      // and 200 ms, and waking at 250 gives the timeout without another look.
      const support::Instant next =
          std::min(support::addSaturating(clock.monotonicNow(), std::chrono::milliseconds(100)), deadline);
      co_await clock.sleepUntil(next);
      continue;
    }
    // There but not the release: no reason to wait any longer.
    BoundedFileRead read;
    const bool unreadable = static_cast<bool>(readRegularFile(path, maxReleaseBytes, true, read)) || read.tooLarge;
    if (unreadable || !isRelease(read.bytes, runID, role)) support::raise(Failure::invalidRelease);
    co_await support::checkCancellation();
    co_return;
  }
}

bool UIStartupReleaseGate::isRelease(std::string_view text, const support::Uuid& runID, std::string_view role) {
  const std::map<std::string, std::string, std::less<>> expected = {{"schema", std::string(schemaValue)},
                                                                     {"run_id", runID.text()},
                                                                     {"role", std::string(role)},
                                                                     {"phase", "preflight"}};
  const auto parsed = support::tryDecode([&] { return support::parseJson(text); });
  // With equal sizes and distinct keys, finding each parsed key among the expected ones below also
  // proves that none is missing.
  if (!parsed || !parsed->is_object() || parsed->size() != expected.size()) return false;
  for (const auto& [key, value] : parsed->items()) {
    const auto want = expected.find(key);
    if (want == expected.end() || !value.is_string() || value.get_ref<const std::string&>() != want->second) {
      return false;
    }
  }
  return true;
}

}  // namespace varn::observability
