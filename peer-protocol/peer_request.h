#pragma once
// The peer message set: the table of methods, how a request body is made for
// sending, and the one gate every received body passes.
//
// Receiving (`receivePeerRequest`), in order:
//   1. a request or two-way stream body over 8,192 bytes, and a
//      subscription body over 32,768 bytes, is refused (invalidProof) unread;
//      a subscription body over 8,192 bytes is refused once its method shows
//      it is not "workspace.files";
//   2. the member "method" is read (a body without a text "method" fails with
//      the decoder's error);
//   3. a method that is not in the table for the exchange is refused; on a
//      two-way stream "message.send" opens a streamed send and any other
//      method is read as an upload;
//   4. the grant check decides: only "pair.confirm" and "pair.status", as
//      plain requests, pass without a grant;
//   5. the body is decoded as the method's record (the decoder's error);
//   6. a record that breaks its rules is refused (invalidProof).
// No failure crosses the link: the RPC layer reports a failed handler to the
// requester as Remote.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "peer-protocol/attachment_messages.h"
#include "peer-protocol/catalog_messages.h"
#include "peer-protocol/fork_diff_messages.h"
#include "peer-protocol/history_image_messages.h"
#include "peer-protocol/link_timeline_messages.h"
#include "peer-protocol/message_send_messages.h"
#include "peer-protocol/pairing_records.h"
#include "peer-protocol/session_messages.h"
#include "peer-protocol/skill_messages.h"
#include "peer-protocol/workspace_messages.h"

namespace varn::peer_protocol {

enum class PeerExchange { request, subscription, duplex };

struct PeerMethod {
  std::string_view method;
  PeerExchange exchange;
  bool chunked = false;  // a subscription carrying one reply in slices
  bool framed = false;   // the reply or frames pass through the peer JSON frame
};

// Every method of the message set, with its exchange ("message.send" twice:
// as a request and as a two-way stream).
std::span<const PeerMethod> peerMethods();
// The entry of `method` for `exchange`; none when the table has no such pair.
std::optional<PeerMethod> findPeerMethod(std::string_view method, PeerExchange exchange);

// "pair.confirm" and "pair.status" belong to the listener's pairing session,
// which reads their bodies itself.
struct PairingCommand {
  static constexpr std::string_view confirmMethod = "pair.confirm";
  static constexpr std::string_view statusMethod = "pair.status";
  std::string method;
  support::Bytes body;
  friend bool operator==(const PairingCommand&, const PairingCommand&) = default;
};

using PeerRequest =
    std::variant<ProjectCatalogRequest, ProjectCreationRequest, ProjectCatalogWatchRequest, HomeConversationsRequest,
                 HomeWatchRequest, SkillCatalogRequest, AttachmentUploadRPC, AttachmentDownloadRPC,
                 HistoryImageAccessRPC, CreationSelectorRequest, PushControlRPC, ServiceTierRPC, ComposerOptionsRPC,
                 SessionCreationRPC, MessageSendRPC, MessageSendStreamHeader, ApprovalResponseRPC, QuestionResponseRPC,
                 QuestionRecoveryRPC, TurnInterruptRPC, LinkCheckRequest, TimelineWatchRequest, TimelineHistoryRequest,
                 GitDiffReadRPC, WorkspaceFilesReadRPC, TimelineForkRequest, TurnDiffReadRPC, PairingCommand>;

inline constexpr std::size_t kMaximumRequestBytes = 8'192;

// Whether the requesting peer holds a grant for `method`. Required: an empty
// function grants nothing.
using GrantCheck = std::function<bool(std::string_view method)>;

// The record a received body names; see the header comment for the order of
// the checks. Refusals are IrohPairingFailure::invalidProof; undecodable
// bodies fail with support::DecodeError.
PeerRequest receivePeerRequest(PeerExchange exchange, support::ByteView body, const GrantCheck& isGranted);

// The method string of a received request.
std::string_view methodOf(const PeerRequest& request);

// The body of a request for sending: its JSON (with "/" unescaped for the
// records that ask for it). invalidProof when the record breaks its rules or
// the body is over its bound (8,192 bytes; 32,768 for "workspace.files").
template <class T>
support::Bytes requestBody(const T& record);

}  // namespace varn::peer_protocol
