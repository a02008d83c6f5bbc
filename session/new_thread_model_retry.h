#pragma once
// A part of `NewThreadModel`: the automatic retries of a model list the
// host could not confirm, each held for the selection and the connection it
// was scheduled over and due after 1, 2, 5, 10 and then every 30 seconds.
// Main-thread only, like its model.

#include <chrono>
#include <optional>

#include "domain/thread_creation_availability.h"
#include "domain/thread_selection.h"
#include "support/uuid.h"

namespace varn::session {

class NewThreadModelRetry {
 public:
  struct Retry {
    domain::ThreadSelection selection;
    support::Uuid connection;
    domain::MonotonicInstant deadline;
    int step = 0;
  };

  // The delays of the retries, by step; the last repeats.
  static constexpr std::chrono::seconds delays[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                    std::chrono::seconds(5), std::chrono::seconds(10),
                                                    std::chrono::seconds(30)};

  const std::optional<Retry>& retry() const { return retry_; }

  // Takes the draft's conditions at `now`: whether its page wants a retry at
  // all (`wanted`, over `connection`, which it then has), and whether one is
  // scheduled (`schedules`: the page active and the host able to retry). A
  // retry held over another selection's models or another connection goes;
  // `advancing` moves the one held to its next step.
  void update(bool wanted, const domain::ThreadSelection& selection, const std::optional<support::Uuid>& connection,
              bool schedules, bool advancing, domain::MonotonicInstant now);
  // The retry held is due at once, from its first step again.
  void restartNow(domain::MonotonicInstant now);
  void drop() { retry_.reset(); }

 private:
  std::optional<Retry> retry_;
};

}  // namespace varn::session
