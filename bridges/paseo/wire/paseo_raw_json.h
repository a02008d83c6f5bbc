#pragma once
// The loose JSON value through which every message of the Paseo daemon is
// read (support/loose_json.h; its readers, on a value or on an object's
// members, are the ones every Paseo decoder uses). A text of the
// daemon is read up to 32 MiB (daemon frames are capped by the link at the
// same size), any JSON value at its top level.

#include "support/loose_json.h"

namespace varn::paseo {

using PaseoRawJSON = support::LooseJson;

// How a text of the daemon is read.
inline constexpr PaseoRawJSON::ParseOptions kDaemonText{.maxTextBytes = 32 * 1024 * 1024};

using PaseoJsonObject = PaseoRawJSON::Object;

}  // namespace varn::paseo
