// libFuzzer target over the daemon bridge's JSON document readers (agent_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "bridges/happy/agent-socket/fuzz/agent_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::happy::fuzzing::checkAgentJson(varn::support::ByteView(data, size));
  return 0;
}
