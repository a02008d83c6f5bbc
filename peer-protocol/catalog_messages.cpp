/*
 * Supplies the JSON code of the catalog and home messages, recognises the ecosystem names by exact
 * match, and keeps a catalog stream frame within the size a peer JSON frame can carry.
 */
#include "peer-protocol/catalog_messages.h"

#include <array>

#include "peer-protocol/json_frame.h"
#include "peer-protocol/message_json_impl.h"

namespace varn::peer_protocol {

VARN_DEFINE_PEER_MESSAGE(ProjectCatalogRequest)
VARN_DEFINE_PEER_MESSAGE(ProjectCreationRequest)
VARN_DEFINE_PEER_MESSAGE(ProjectCatalogWatchRequest)
VARN_DEFINE_PEER_MESSAGE(ProjectCatalogWatchFrame)
VARN_DEFINE_PEER_MESSAGE(ProjectCatalogVersion)
VARN_DEFINE_PEER_MESSAGE(HomeConversationsRequest)
VARN_DEFINE_PEER_MESSAGE(HomeWatchRequest)

bool isEcosystemText(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kEcosystems = {"happy", "paseo", "herdr", "opencode"};
  for (const auto ecosystem : kEcosystems) {
    if (text == ecosystem) return true;
  }
  return false;
}

ProjectCatalogWatchFrame::Encoded ProjectCatalogWatchFrame::encodeFrame() const {
  Encoded encoded{encodeMessageBytes(*this), catalog.has_value()};
  // Sending the revision without the catalog still tells the receiver that something changed. A
  // frame of exactly maximumBytes keeps its catalog. Bytes and flag are replaced together so that
  // they agree.
  if (encoded.bytes.size() > IRPCJSONFrame::maximumBytes) {
    encoded = Encoded{encodeMessageBytes(ProjectCatalogVersion{revision}), false};
  }
  return encoded;
}

}  // namespace varn::peer_protocol
