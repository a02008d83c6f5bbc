// libFuzzer target: one control request line as the server reads it. It must
// decode or be refused with a decoding error, and a decoded request must
// encode again and decode to itself; a crash, an over-read (under
// AddressSanitizer) or any other exception aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "connector/control/control_protocol.h"
#include "support/json_fwd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  try {
    const varn::connector::ControlRequest request = varn::connector::decodeControlRequest(line);
    const std::string again = varn::connector::encodeControlRequest(request);
    if (!(varn::connector::decodeControlRequest(again) == request)) {
      std::fprintf(stderr, "re-encoded request differs\n");
      std::abort();
    }
    (void)varn::connector::encodeControlResponse(varn::connector::badRequestResponse(again));
  } catch (const varn::support::DecodeError&) {
    // A refused line: answered "badRequest".
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception: %s\n", e.what());
    std::abort();
  }
  return 0;
}
