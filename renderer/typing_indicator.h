#pragma once
// The typing row that the timeline list model publishes at the tail of the
// transcript while the agent is busy with nothing visible yet. The model
// decides it; the view only draws it.

#include <string_view>

#include "support/date.h"

namespace varn::renderer {

struct TypingIndicator {
  enum class Phase {
    awaitingFirstToken,  // a turn runs and no output has arrived yet
    thinkingNoContent,   // the agent thinks and has shown nothing
    resyncing,           // the transcript is being brought up to date
  };

  Phase phase = Phase::awaitingFirstToken;
  support::Date since;  // when the phase began (the turn's start while awaiting)

  // The localisation key of the typing row's label: "thinking.awaiting",
  // "thinking.streaming" or "thinking.resyncing".
  static std::string_view labelKey(Phase phase);

  friend bool operator==(const TypingIndicator&, const TypingIndicator&) = default;
};

}  // namespace varn::renderer
