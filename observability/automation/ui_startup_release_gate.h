#pragma once
// Holds the application at launch, as one participant of a test run (a run
// id and a role), until the run's coordinator releases it with the file
// "release-preflight.json" in a release directory, or a time limit passes.
// Read-only: the gate leaves the release file where and as it is, and logs
// nothing.
//
// The release is one JSON object of exactly four string members:
//   {"schema":"varn.journey-phase/v1","run_id":"<RUN ID>","role":"<role>","phase":"preflight"}
// with the run id in upper case, and the role one of "single", "A", "B".

#include <cstdint>
#include <string>
#include <string_view>

#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::observability {

struct UIStartupReleaseGate {
  // invalidRelease: the role is not allowed, or the file there is not the
  // expected release; timeout: the limit passed without a file;
  // storageUnavailable: the release directory could not be made.
  enum class Failure { invalidRelease, timeout, storageUnavailable };
  VARN_ENUM_NAMES_IN_CLASS(Failure, invalidRelease, timeout, storageUnavailable)

  static constexpr std::string_view releaseFileName = "release-preflight.json";
  static constexpr std::string_view schemaValue = "varn.journey-phase/v1";
  // A release file larger than this is not a release.
  static constexpr std::int64_t maxReleaseBytes = 64 * 1024;

  // Returns once the release is there. Creates `directory` (mode 0700, with
  // missing parents), then looks for the file at once and every 100 ms on
  // `clock` until the deadline; a file that is there but not the expected
  // release fails at once, without waiting longer. Throws
  // `Error(UIStartupReleaseGate::Failure)` or, when the task is cancelled at a
  // check or during a sleep, the cancellation error. A time limit of zero or
  // less fails with `timeout` after making the directory, even with a valid
  // release in it.
  static support::Task<void> wait(support::Clock& clock, std::string directory, support::Uuid runID, std::string role,
                                  support::Duration timeout);

  // Whether `text` is exactly the release of this run and role: one object of
  // the four string members above, in any order, and no other member.
  static bool isRelease(std::string_view text, const support::Uuid& runID, std::string_view role);
};

}  // namespace varn::observability
