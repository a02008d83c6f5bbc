/*
 * The source is probed and checked against the pixel limits, then either returned unchanged or
 * re-encoded at ever smaller sides until an encoding fits the byte limit. Both routes end in the
 * same helper, which adds the facts about the result. No state is kept between calls.
 */
#include "history-images/history_thumbnail.h"

#include <vector>

#include "history-images/image_codec.h"
#include "peer-protocol/history_image_messages.h"
#include "support/error.h"

namespace varn::history_images::IrohHistoryThumbnail {

namespace {

using peer_protocol::HistoryImageTransferFailure;

Prepared prepared(support::Bytes data, const image_codec::ImageInfo& source, std::int64_t width,
                  std::int64_t height, std::size_t originalBytes, support::Instant start, support::Clock& clock) {
  const auto elapsed = std::chrono::duration<double, std::milli>(clock.monotonicNow() - start).count();
  Prepared result;
  // The preview's byte count is read from data here, so the fields must be filled before data is
  // moved into the result.
  result.fields = {{"originalWidth", std::to_string(source.width)},
                   {"originalHeight", std::to_string(source.height)},
                   {"previewWidth", std::to_string(width)},
                   {"previewHeight", std::to_string(height)},
                   {"originalBytes", std::to_string(originalBytes)},
                   {"previewBytes", std::to_string(data.size())},
                   {"prepareMs", std::to_string(static_cast<std::int64_t>(elapsed))}};
  result.data = std::move(data);
  return result;
}

}  // namespace

Prepared prepare(support::ByteView image, std::int64_t maxPixels, support::Clock& clock) {
  // Time is taken before the probe, so "prepareMs" covers reading and decoding as well as
  // encoding; fractions are dropped, 12.9 ms giving "12".
  const support::Instant start = clock.monotonicNow();
  const auto source = image_codec::probe(image);
  // The limits are tested on the probed dimensions, before any thumbnail is decoded from the
  // image.
  if (!source || !image_codec::withinPixelLimits(source->width, source->height)) {
    support::raise(HistoryImageTransferFailure::integrity, "the archived image cannot be previewed");
  }
  // Both conditions must hold: for a size of 512, a 400 by 300 image of 50,000 bytes is returned
  // as it is, but one of 80,000 bytes is encoded anew.
  if (maxPixels >= std::max(source->width, source->height) && image.size() <= maximumPreviewBytes) {
    return prepared(support::Bytes(image.begin(), image.end()), *source, source->width, source->height, image.size(),
                    start, clock);
  }
  std::vector<std::int64_t> sizes{maxPixels};
  const auto& allowed = peer_protocol::HistoryImageAccessRPC::previewSizes;
  for (auto size = allowed.rbegin(); size != allowed.rend(); ++size) {
    // Only strictly smaller sizes are added, so the requested one is not tried twice: 384 gives
    // 384, 256, 144 and then 96.
    if (*size < maxPixels) sizes.push_back(*size);
  }
  sizes.push_back(smallestPreviewSide);
  for (const std::int64_t side : sizes) {
    // Each side starts again from the source image, so scaling losses do not add up.
    const auto thumbnail = image_codec::thumbnail(image, side);
    if (!thumbnail) support::raise(HistoryImageTransferFailure::integrity, "no thumbnail can be made");
    if (thumbnail->hasTransparency()) {
      if (auto png = thumbnail->png(); png && png->size() <= maximumPreviewBytes) {
        return prepared(std::move(*png), *source, thumbnail->width(), thumbnail->height(), image.size(), start, clock);
      }
      // PNG has no quality steps to try here, so an oversized one goes straight to the next
      // smaller side; JPEG would lose the transparency.
      continue;
    }
    for (const int quality : jpegQualities) {
      auto jpeg = thumbnail->jpeg(quality);
      if (jpeg && jpeg->size() <= maximumPreviewBytes) {
        return prepared(std::move(*jpeg), *source, thumbnail->width(), thumbnail->height(), image.size(), start,
                        clock);
      }
    }
  }
  support::raise(HistoryImageTransferFailure::storageUnavailable, "no preview fits in 65,536 bytes");
}

}  // namespace varn::history_images::IrohHistoryThumbnail
