#pragma once
// The read budgets file "read-budgets.json" beside the control socket: the
// read timeouts the engine announces to devices and the host page cache's
// startup capacities, for an operator to change without a rebuild. Read at
// start and on each "reloadReadBudget"; never written or watched here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pairing/read_budget_wire.h"
#include "support/bytes.h"

namespace varn::connector {

// The capacities the engine starts with: git queue, model prefetch, git and
// model queries (idle part and total).
struct KivStartupCapacities : pairing::ReadBudgetCapacities {
  friend bool operator==(const KivStartupCapacities&, const KivStartupCapacities&) = default;

  static KivStartupCapacities production();
  static KivStartupCapacities of(const pairing::ReadBudgetCapacities& capacities);
  // A copy with the well-formed trial flag values applied ("--kiv-git-queue-capacity",
  // "--kiv-model-prefetch-capacity": a count 1...255, optionally "+";
  // "--kiv-git-query-capacities", "--kiv-model-query-capacities": "idle:total",
  // each 0...65535, total at least idle and not 0). A malformed value changes nothing.
  KivStartupCapacities overridingForTrial(const std::optional<std::string>& gitQueue,
                                          const std::optional<std::string>& modelPrefetch,
                                          const std::optional<std::string>& gitQueries,
                                          const std::optional<std::string>& modelQueries) const;
};

namespace FixedReadBudgetFile {

inline constexpr std::string_view fileName = "read-budgets.json";
inline constexpr std::size_t loadCap = 16384;

struct Ready {
  support::Bytes bytes;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Missing {
  friend bool operator==(const Missing&, const Missing&) = default;
};
// Anything else: a link at the path, not a regular file, more than
// `loadCap` bytes, a failed open or read.
struct Invalid {
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
using Body = std::variant<Ready, Missing, Invalid>;

// The file beside the socket: its folder with "read-budgets.json".
std::filesystem::path pathBeside(const std::filesystem::path& socketPath);
// Reads it without following a link; never fails.
Body read(const std::filesystem::path& socketPath);
// The file's document when it is ready and valid; none otherwise.
std::optional<pairing::ReadBudgetProductionDocument> document(const std::filesystem::path& socketPath);
// The file's capacities, or the production ones.
KivStartupCapacities startupCapacities(const std::filesystem::path& socketPath);

}  // namespace FixedReadBudgetFile

}  // namespace varn::connector
