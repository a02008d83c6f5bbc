#pragma once
// The codec of relay/relay_timeline_bootstrap.h. Includes the JSON library:
// for .cpp files that encode or decode the documents.

#include "relay/relay_timeline_bootstrap.h"
#include "support/json_codec.h"

namespace varn::relay {

template <class Permissions>
support::Bytes RelayTimelinePermissionFrame<Permissions>::encode() const {
  return support::toBytes(support::encodeJsonText(*this, {.dateForm = support::DateForm::iso8601}));
}

template <class Permissions>
std::optional<RelayTimelinePermissionFrame<Permissions>> RelayTimelinePermissionFrame<Permissions>::decodeIfPresent(
    support::ByteView bytes) {
  if (!detail::isPermissionFrameVersionOne(bytes)) return std::nullopt;
  return support::decodeJsonText<RelayTimelinePermissionFrame>(support::toString(bytes),
                                                               {.dateForm = support::DateForm::iso8601});
}

}  // namespace varn::relay
