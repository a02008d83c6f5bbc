// libFuzzer target over the daemon bridge's HTTP response reader (agent_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "bridges/happy/agent-socket/fuzz/agent_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::happy::fuzzing::checkAgentHttp(varn::support::ByteView(data, size));
  return 0;
}
