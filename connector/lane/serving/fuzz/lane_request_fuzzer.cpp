// libFuzzer target: any bytes as the opened plaintext of a lane frame,
// classified or refused (connector/lane/serving/fuzz/lane_request_check.h).

#include <cstddef>
#include <cstdint>

#include "connector/lane/serving/fuzz/lane_request_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::connector::fuzz::laneRequest({data, size});
  return 0;
}
