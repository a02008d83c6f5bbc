#pragma once
// The header of one turn section: whether the agent still works on the turn
// (with the seconds it has worked) or the turn is over (with how it ended and
// how long it took), whether its process can be folded away and whether it is
// folded now. The timeline list model computes it per section; the header view
// draws only from it.

#include <cstdint>
#include <optional>
#include <variant>

#include "support/date.h"

namespace varn::timeline {

struct TurnGroupHeaderState {
  struct Live {
    std::int64_t seconds = 0;  // since the turn started; never negative
    friend bool operator==(const Live&, const Live&) = default;
  };
  struct Frozen {
    std::int64_t seconds = -1;  // the turn's duration, or -1 when none is shown
    friend bool operator==(const Frozen&, const Frozen&) = default;
  };
  // Equal when the case and its seconds are.
  using Phase = std::variant<Live, Frozen>;
  enum class Outcome { worked, failed, interrupted };

  Phase phase = Frozen{};
  Outcome outcome = Outcome::worked;
  bool isCollapsible = false;
  bool isCollapsed = false;
  std::optional<support::Date> completedAt;

  TurnGroupHeaderState() = default;
  // The arguments come in another order than the fields.
  TurnGroupHeaderState(Phase phase, bool isCollapsible, bool isCollapsed, Outcome outcome,
                       std::optional<support::Date> completedAt = std::nullopt)
      : phase(phase), outcome(outcome), isCollapsible(isCollapsible), isCollapsed(isCollapsed),
        completedAt(completedAt) {}

  bool isLive() const { return std::holds_alternative<Live>(phase); }
  // The seconds of a frozen phase; 0 for a live one.
  std::int64_t frozenSeconds() const {
    const Frozen* frozen = std::get_if<Frozen>(&phase);
    return frozen ? frozen->seconds : 0;
  }

  friend bool operator==(const TurnGroupHeaderState&, const TurnGroupHeaderState&) = default;
};

}  // namespace varn::timeline
