#pragma once
// The one failure of every data-plane decoder.
//
//   unsupportedVersion  the message's "v" is not a version this message takes;
//                       the payload is the version received
//   badEnvelope         a required part is missing, of the wrong JSON type or
//                       invalid; the payload names the part: a key ("eco",
//                       "requestID") or a label ("not json", "envelope",
//                       "command body", "selection mode")
//   unsupportedCase     a discriminating text (a kind, a command case, an
//                       action, a state) is none the decoder knows; the payload
//                       is the text received
//
// Two errors are equal when their kinds and payloads are equal. The payload is
// kept whole (`text()`), but device text may be of any length: the error's
// description (`what()`, `detail()`) and every log of it show at most the
// first 64 bytes of it, cut on a scalar boundary (`describedText()`).
//
// A `badEnvelope` payload is always one of the codec's own labels or key
// names, never a value taken from the message, so no secret a message carries
// ("secret", "payloadB64") reaches an error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/enum_names.h"
#include "support/error.h"

namespace varn::connector {

VARN_ENUM(DataPlaneCodecErrorKind, unsupportedVersion, badEnvelope, unsupportedCase)

class DataPlaneCodecError : public support::Error {
 public:
  // The most bytes of a text payload that a description or log shows.
  static constexpr std::size_t kDescribedTextBytes = 64;

  static DataPlaneCodecError unsupportedVersion(std::int64_t version);
  static DataPlaneCodecError badEnvelope(std::string part);
  static DataPlaneCodecError unsupportedCase(std::string text);

  DataPlaneCodecErrorKind kind() const noexcept { return kind_; }
  // The payload of `unsupportedVersion`; 0 for the other kinds.
  std::int64_t version() const noexcept { return version_; }
  // The payload of `badEnvelope` and `unsupportedCase`, whole; empty for
  // `unsupportedVersion`.
  const std::string& text() const noexcept { return text_; }
  // `text()` cut to at most 64 bytes on a scalar boundary: what descriptions
  // and logs show.
  std::string_view describedText() const noexcept;

  friend bool operator==(const DataPlaneCodecError& a, const DataPlaneCodecError& b);

 private:
  DataPlaneCodecError(DataPlaneCodecErrorKind kind, std::int64_t version, std::string text);

  DataPlaneCodecErrorKind kind_;
  std::int64_t version_ = 0;
  std::string text_;
};

}  // namespace varn::connector
