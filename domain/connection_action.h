#pragma once
// What a user's pull (refresh) or retry on the host directory does to each
// host: nothing, refresh the directory, or reconnect and then refresh; and
// the plan over a list of hosts. Pure decisions; the caller carries them out.

#include <optional>
#include <string>
#include <vector>

#include "domain/connection_state.h"

namespace varn::domain::ConnectionAction {

enum class Intent { pull, retry };
enum class Step { none, refreshDirectory, reconnectThenRefresh };

struct Facts {
  std::optional<ConnectionState> state;  // none when no state is known
  bool connectInFlight = false;
  bool reconnecting = false;
  bool retryableRecord = false;  // a stored record a reconnect can be retried from
  friend bool operator==(const Facts&, const Facts&) = default;
};

struct Target {
  std::string id;
  Facts facts;
  friend bool operator==(const Target&, const Target&) = default;
};

struct Plan {
  std::vector<std::string> reconnectHostIDs;  // in target order; a target listed twice reconnects twice
  bool refreshDirectory = false;
  friend bool operator==(const Plan&, const Plan&) = default;
};

// A pull never answers `none`, a retry never `refreshDirectory`; a busy host
// (connect or reconnect running) is never reconnected.
Step step(Intent intent, const Facts& facts);

Plan plan(Intent intent, const std::vector<Target>& hosts);

}  // namespace varn::domain::ConnectionAction
