#pragma once
// The phone's side of the exchanges whose replies it must check before it
// believes them: a link check, a fork context, a turn diff, the skill
// catalogue, and the chunked reads of git diffs and workspace files. Each
// sends only a request that keeps its rules (invalidProof otherwise), waits
// 15 s for a plain reply or for the opening of a subscription, and checks the
// reply as its message says. Transport failures pass through unchanged. The
// git diff and workspace reads also bound the whole read (below).

#include <chrono>
#include <memory>
#include <optional>

#include "peer-protocol/fork_diff_messages.h"
#include "peer-protocol/link_timeline_messages.h"
#include "peer-protocol/skill_messages.h"
#include "peer-protocol/workspace_messages.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::peer_bindings {
class IRPCClient;
}

namespace varn::peer_protocol {

// Asks with the host name; invalidProof unless the answer says authorized.
support::Task<LinkCheckResponse> checkLink(peer_bindings::IRPCClient& client, std::optional<support::Uuid> attemptID);

// The matching response with its text; invalidProof for a response that does
// not match, the TimelineForkFailure of a failure response.
support::Task<TimelineForkResponse> askForkContext(peer_bindings::IRPCClient& client, TimelineForkRequest request);

// The turn's snapshot, or none when nothing was recorded; the TurnDiffFailure
// of a failure reply; invalidProof for another attempt's reply or one with
// both a snapshot and a failure.
support::Task<std::optional<TurnDiffSnapshot>> askTurnDiff(peer_bindings::IRPCClient& client, TurnDiffReadRPC request);

// The catalogue, echoing the request's attempt (invalidProof otherwise).
support::Task<SkillCatalogReply> askSkillCatalog(peer_bindings::IRPCClient& client, SkillCatalogRequest request);

// The joined replies (documents of the connector's vocabulary). Each read,
// from the subscription's opening to the reply's last frame, has a budget:
// `chunkedReadBudget`, or `expandedReadBudget` for a workspace read of the
// expanded catalog. Past it the subscription is closed and the read fails
// with TransportError::Deadline. `clock` (none: the system clock) measures it.
inline constexpr std::chrono::seconds chunkedReadBudget{15};
inline constexpr std::chrono::seconds expandedReadBudget{45};
support::Task<support::Bytes> readGitDiff(peer_bindings::IRPCClient& client, GitDiffReadRPC request,
                                          std::shared_ptr<support::Clock> clock = nullptr);
support::Task<support::Bytes> readWorkspaceFiles(peer_bindings::IRPCClient& client, WorkspaceFilesReadRPC request,
                                                 std::shared_ptr<support::Clock> clock = nullptr);

}  // namespace varn::peer_protocol
