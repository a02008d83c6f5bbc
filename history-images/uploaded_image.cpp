/*
 * Turns a HEIC picture into a scaled JPEG on a shared two-worker queue and hands back any other
 * type as a copy. Each step that yields nothing ends in invalidImage.
 */
#include "history-images/uploaded_image.h"

#include "history-images/image_codec.h"
#include "history-images/work_queue.h"
#include "support/error.h"

namespace varn::history_images {

namespace {

// Conversions of the whole process: two at a time, off every caller's actor.
WorkQueue& conversions() {
  static WorkQueue queue("varn.iroh.heic-convert", 2);
  return queue;
}

IrohUploadedImage convert(const IrohUploadedImage& image) {
  const auto info = image_codec::probe(image.data);
  // The probed size is tested before the thumbnail is made, so an oversized picture is refused
  // without being scaled.
  if (!info || info->kind != image_codec::ImageKind::heic || !image_codec::withinPixelLimits(info->width, info->height)) {
    support::raise(IrohImageUploadError::invalidImage, "the picture is not a HEIC image");
  }
  const auto scaled = image_codec::thumbnail(image.data, IrohUploadedImage::maximumProviderSide);
  if (!scaled) support::raise(IrohImageUploadError::invalidImage, "the HEIC picture cannot be scaled");
  auto jpeg = scaled->jpeg(IrohUploadedImage::providerJpegQuality);
  if (!jpeg) support::raise(IrohImageUploadError::invalidImage, "the HEIC picture cannot be encoded");
  return IrohUploadedImage{image.id, "image/jpeg", std::move(*jpeg)};
}

}  // namespace

support::Task<IrohUploadedImage> IrohUploadedImage::providerImage() const {
  if (mimeType != heicType) co_return *this;
  const IrohUploadedImage source = *this;
  // Borrowing `source` works because `perform` resumes only once the work has ended, and the copy
  // lives in this coroutine's frame until then.
  std::function<IrohUploadedImage()> work = [&source] { return convert(source); };
  co_return co_await conversions().perform(std::move(work));
}

}  // namespace varn::history_images
