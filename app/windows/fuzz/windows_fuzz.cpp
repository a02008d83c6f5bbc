/*
 * Decodes the bytes as an invitation record and, when that yields one, draws its payload,
 * discarding the image.
 */
#include "app/windows/fuzz/windows_fuzz.h"

#include <string_view>

#include "app/windows/companion_model.h"
#include "app/windows/pairing_panel_model.h"

namespace varn::app::fuzzing {

void checkPairPayload(support::ByteView data) {
  const auto wire = decodePairPayloadWire({reinterpret_cast<const char*>(data.data()), data.size()});
  if (wire) (void)qrCodeImage(wire->payload);
}

}  // namespace varn::app::fuzzing
