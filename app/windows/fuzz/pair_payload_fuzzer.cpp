// libFuzzer target: the pairing invitation record's JSON decoder, and the QR
// code of whatever payload it yields.
#include <cstdint>

#include "app/windows/companion_model.h"
#include "app/windows/pairing_panel_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto wire = varn::app::decodePairPayloadWire({reinterpret_cast<const char*>(data), size});
  if (wire) (void)varn::app::qrCodeImage(wire->payload);
  return 0;
}
