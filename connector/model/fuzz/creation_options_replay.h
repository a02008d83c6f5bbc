#pragma once
// One step of the creation-options request fuzzer, shared with the test that
// replays its corpus: the decoder either decodes (and the request survives a
// round trip through its encoder) or refuses with a codec error; anything
// else is a fault.

#include <string>

#include "connector/model/data_plane_codec_error.h"
#include "connector/model/creation_options_wire.h"

namespace varn::connector::fuzz {

// Empty when the input was handled soundly, else what went wrong.
inline std::string replayCreationOptions(support::ByteView bytes) {
  try {
    const CreationOptionsRequest request = CreationOptionsWire::decodeUplink(bytes);
    CreationOptionsRequest expected = request;
    if (expected.remainingMs == 0u) expected.remainingMs.reset();
    if (!(CreationOptionsWire::decodeUplink(CreationOptionsWire::encodeUplink(request)) == expected)) {
      return "request changed in a round trip";
    }
    return {};
  } catch (const DataPlaneCodecError&) {
    return {};
  } catch (const std::exception& error) {
    return std::string("unexpected exception: ") + error.what();
  }
}

}  // namespace varn::connector::fuzz
