#pragma once
// The subscriptions a paired phone opens on the Mac's request server,
// decoded: one case per stream the server serves, picked by the body's
// "method" (exact, case-sensitive), the body read as that stream's record of
// the peer message set. Decoding runs no record's validity check (the
// server does). Failures: the JSON decoder's error (support::DecodeError) for
// a body that does not decode; IrohPairingFailure::invalidProof for a method
// not served here.

#include <string_view>
#include <variant>

#include "peer-protocol/attachment_messages.h"
#include "peer-protocol/catalog_messages.h"
#include "peer-protocol/fork_diff_messages.h"
#include "peer-protocol/link_timeline_messages.h"
#include "peer-protocol/session_messages.h"
#include "peer-protocol/skill_messages.h"
#include "peer-protocol/workspace_messages.h"
#include "support/bytes.h"

namespace varn::peer_listener {

namespace kiv_subscription {
// A creation's status stream, asked with the creation's own record.
struct OperationWatch {
  static constexpr std::string_view kMethod = "operation.watch";
  peer_protocol::SessionCreationRPC request;
};
// A sent image's download; the body is read by the download itself.
struct Download {
  static constexpr std::string_view kMethod = peer_protocol::AttachmentDownloadRPC::kMethod;
  support::Bytes body;
};
}  // namespace kiv_subscription

using KivSubscription =
    std::variant<peer_protocol::HomeWatchRequest, peer_protocol::ProjectCatalogWatchRequest,
                 peer_protocol::TimelineWatchRequest, peer_protocol::GitDiffReadRPC, peer_protocol::TurnDiffReadRPC,
                 peer_protocol::SkillCatalogRequest, peer_protocol::WorkspaceFilesReadRPC, kiv_subscription::Download,
                 kiv_subscription::OperationWatch>;

// The case whose `kMethod` is `method`, read from `body`.
KivSubscription decodeKivSubscription(std::string_view method, support::ByteView body);

}  // namespace varn::peer_listener
