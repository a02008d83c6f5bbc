#pragma once
// Previews of archived images for the phone's history: a JPEG or PNG of at
// most 65,536 bytes whose larger side is at most the size asked for, with
// seven facts about its making (all decimal texts): "originalWidth",
// "originalHeight", "previewWidth", "previewHeight", "originalBytes",
// "previewBytes", "prepareMs".
//
// An image that already fits (its larger side within the size, at most
// 65,536 bytes) is its own preview. Otherwise the sizes tried are the one
// asked for, then the allowed preview sizes below it (512, 384, 256, 144),
// largest first, then 96; at each size the upright thumbnail is encoded as
// PNG when it has a transparent pixel, else as JPEG at quality 90, 84, 78;
// the first encoding within 65,536 bytes is the preview.
//
// Failures (HistoryImageTransferFailure): `integrity` for bytes no allowed
// decoder reads, a side outside 1 to 16,000 pixels, more than 64,000,000
// pixels, or no thumbnail; `storageUnavailable` when nothing fits.
//
// Synchronous and stateless; run it off any actor (history_image_assets.h
// runs it on its own serial queue).

#include <cstdint>
#include <map>
#include <string>

#include "support/bytes.h"
#include "support/clock.h"

namespace varn::history_images::IrohHistoryThumbnail {

inline constexpr std::size_t maximumPreviewBytes = 65'536;
inline constexpr std::int64_t smallestPreviewSide = 96;
inline constexpr int jpegQualities[] = {90, 84, 78};

struct Prepared {
  support::Bytes data;
  std::map<std::string, std::string> fields;
  friend bool operator==(const Prepared&, const Prepared&) = default;
};

// `clock` measures "prepareMs" (monotonic).
Prepared prepare(support::ByteView image, std::int64_t maxPixels, support::Clock& clock);

}  // namespace varn::history_images::IrohHistoryThumbnail
