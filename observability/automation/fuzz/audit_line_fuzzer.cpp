// libFuzzer target (observability/automation/fuzz/automation_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "observability/automation/fuzz/automation_fuzz.h"

// Hands each input to the shared audit line check; a broken property escapes as an exception and
// ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::observability::fuzzing::checkAuditLine(varn::support::ByteView(data, size));
  return 0;
}
