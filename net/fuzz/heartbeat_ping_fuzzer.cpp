// libFuzzer target over the heartbeat's ping test (net/fuzz/heartbeat_ping_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "net/fuzz/heartbeat_ping_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::net::fuzzing::checkHeartbeatPing(varn::support::ByteView(data, size));
  return 0;
}
