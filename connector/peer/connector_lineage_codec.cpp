#include "connector/peer/connector_lineage_codec.h"
#include "support/json_library.h"

#include "support/json_codec.h"

namespace varn::connector {

bool operator==(const ConnectorLineageEntry& a, const ConnectorLineageEntry& b) {
  return a.fingerprint == b.fingerprint && a.recordedAt == b.recordedAt;
}

namespace ConnectorLineageCodec {

std::vector<ConnectorLineageEntry> decode(std::string_view stored) {
  try {
    return support::decodeJsonText<std::vector<ConnectorLineageEntry>>(stored);
  } catch (const support::DecodeError&) {
    return {};  // unreadable: empty until the next record replaces it
  }
}

std::optional<std::string> encode(const std::vector<ConnectorLineageEntry>& entries) {
  try {
    return support::encodeJsonText(entries);
  } catch (const support::Error&) {
    return std::nullopt;  // the caller keeps the stored list rather than write this one
  }
}

}  // namespace ConnectorLineageCodec

}  // namespace varn::connector
