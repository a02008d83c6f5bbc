#pragma once
// What the agent of a conversation has changed in its project: the summary of
// every changed file with its line counts, or the patch of one file, answered
// to a device as a "gitDiffResponse" of the Paseo ecosystem.
//
// The project directory comes from the conversation store's agent list; git
// runs through the local executor (git/local_git_executor.h) with that
// directory, and then the repository root git reports for it, as the only
// allowed directories. The diff is taken against the conversation's diff base
// commit, together with the files git does not track yet (read through the
// workspace reader, connector/workspace_files/conversation_workspace_files.h, so no link is followed
// and no FIFO is read).
//
// The answer is a document in 20,480-byte blocks, or a failure (`unavailable`,
// `resultTooLarge`). A failure code for the device ("unavailable",
// "unsupportedPath", "timeout", "rpcFailure") is a one-block document. Bounds:
// a summary of at most 1,000 entries, a file's patch of at most 200,000 bytes
// and 5,000 lines (else an empty text marked truncated), a document of at most
// 1,048,576 bytes, 10 seconds per git run.
//
// Stateless; any number of calls may run at once. Never throws.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "connector/model/device_request.h"
#include "connector/workspace_files/conversation_workspace_files.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::store {
class TolmStore;
}  // namespace varn::store

namespace varn::connector::ConversationGitDiff {

using Reply = GitReplyBlocks::Reply;
using AgentSummaries = ConversationWorkspaceFiles::AgentSummaries;
using StillWanted = ConversationWorkspaceFiles::StillWanted;

inline constexpr std::size_t maximumSummaryEntries = 1000;
inline constexpr std::int64_t patchByteLimit = 200000;
inline constexpr std::int64_t patchLineLimit = 5000;
inline constexpr std::size_t replyByteLimit = 1048576;
inline constexpr double probeTimeoutSeconds = 10;

// How git is reached: the program and the clock of its deadlines.
struct GitProgram {
  std::string executable;
  std::shared_ptr<support::Clock> clock;
  // "/usr/bin/git" on the system clock.
  static GitProgram standard();
};

// The answer to `query` about the conversation `agentID` names in the agent
// list: "unavailable" as soon as `isCurrent` answers false or the task is
// cancelled, and when the conversation's project directory changed before
// the answer was ready.
support::Task<Reply> reply(DataPlaneCodec::GitDiffQuery query, std::string agentID, support::Uuid operation,
                           AgentSummaries agents, StillWanted isCurrent, GitProgram git);

// The same for the agents of a conversation store, with the standard git.
support::Task<Reply> reply(DataPlaneCodec::GitDiffQuery query, std::string agentID, support::Uuid operation,
                           std::shared_ptr<store::TolmStore> store, StillWanted isCurrent);

}  // namespace varn::connector::ConversationGitDiff
