#pragma once
// One picture a phone uploaded and image staging committed: the bytes exactly
// as they arrived, the id of its reference and its MIME type; and the form in
// which it is handed to an agent (`providerImage`): JPEG and PNG unchanged, a
// HEIC picture re-encoded as an upright JPEG of at most 2,048 pixels a side.
//
// Also the failure vocabulary of uploads, whose raw values are the failure
// codes of the upload diagnostics.

#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::history_images {

enum class IrohImageUploadError { invalidFrame, invalidImage, capacity, missingUpload, deadline };
constexpr auto varnEnumNames(IrohImageUploadError) {
  using enum IrohImageUploadError;
  return support::makeEnumNames<IrohImageUploadError>("IrohImageUploadError",
                                                      {{invalidFrame, "imageInvalidFrame"},
                                                       {invalidImage, "imageInvalidData"},
                                                       {capacity, "imageStagingUnavailable"},
                                                       {missingUpload, "imageUploadMissing"},
                                                       {deadline, "imageUploadDeadline"}});
}

struct IrohUploadedImage {
  static constexpr std::string_view heicType = "image/heic";
  static constexpr std::int64_t maximumProviderSide = 2'048;
  static constexpr int providerJpegQuality = 94;

  std::string id;
  std::string mimeType;
  support::Bytes data;

  // The picture as an agent gets it; the value itself never changes. A HEIC
  // picture is converted on a worker thread (never on the caller's actor);
  // one that does not decode, scale or encode fails with invalidImage. The
  // type comparison is exact: "image/HEIC" passes unchanged.
  support::Task<IrohUploadedImage> providerImage() const;

  friend bool operator==(const IrohUploadedImage&, const IrohUploadedImage&) = default;
};

}  // namespace varn::history_images
