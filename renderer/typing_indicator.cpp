/*
 * Maps the phase of the typing row to its label key; a value outside the enumerators gets the
 * awaiting key.
 */
#include "renderer/typing_indicator.h"


namespace varn::renderer {

std::string_view TypingIndicator::labelKey(Phase phase) {
  switch (phase) {
    case Phase::awaitingFirstToken:
      return "thinking.awaiting";
    case Phase::thinkingNoContent:
      return "thinking.streaming";
    case Phase::resyncing:
      return "thinking.resyncing";
  }
  return "thinking.awaiting";
}

}  // namespace varn::renderer
