#include "connector/model/data_plane_codec_error.h"

#include <utility>

#include "support/utf8.h"

namespace varn::connector {

namespace {

std::string describe(DataPlaneCodecErrorKind kind, std::int64_t version, std::string_view text) {
  if (kind == DataPlaneCodecErrorKind::unsupportedVersion) return std::to_string(version);
  return std::string(support::truncateUtf8(text, DataPlaneCodecError::kDescribedTextBytes));
}

}  // namespace

DataPlaneCodecError::DataPlaneCodecError(DataPlaneCodecErrorKind kind, std::int64_t version, std::string text)
    : support::Error(kind, describe(kind, version, text)), kind_(kind), version_(version), text_(std::move(text)) {}

DataPlaneCodecError DataPlaneCodecError::unsupportedVersion(std::int64_t version) {
  return DataPlaneCodecError(DataPlaneCodecErrorKind::unsupportedVersion, version, {});
}

DataPlaneCodecError DataPlaneCodecError::badEnvelope(std::string part) {
  return DataPlaneCodecError(DataPlaneCodecErrorKind::badEnvelope, 0, std::move(part));
}

DataPlaneCodecError DataPlaneCodecError::unsupportedCase(std::string text) {
  return DataPlaneCodecError(DataPlaneCodecErrorKind::unsupportedCase, 0, std::move(text));
}

std::string_view DataPlaneCodecError::describedText() const noexcept {
  return support::truncateUtf8(text_, kDescribedTextBytes);
}

bool operator==(const DataPlaneCodecError& a, const DataPlaneCodecError& b) {
  return a.kind_ == b.kind_ && a.version_ == b.version_ && a.text_ == b.text_;
}

}  // namespace varn::connector
