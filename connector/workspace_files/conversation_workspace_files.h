#pragma once
// A paired device browses the working directory of one conversation: the
// catalog of files under the thread's project directory, or the text of one
// file; and the agent skills ("SKILL.md") of a project and of the home folder.
//
// The workspace is resolved once (symbolic links, "." and "..") and opened;
// everything below it is reached through directory descriptors, one component
// at a time, without following any symbolic link, and files are opened
// non-blocking and checked on the descriptor (a FIFO or device is never read).
// Walks and reads are bounded (see the constants) and honour the task's
// cancellation between entries and reads.
//
// File-system work is synchronous and blocks the calling task. Stateless.
// Failures are `support::Error` with `BusinessOperationWire::Failure`
// (`unavailable`, `resultTooLarge`) or the cancellation error; a single file
// that cannot be served is a content (`unsupported`, `tooLarge`), not a failure.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pairing/business_operation_wire.h"
#include "pairing/workspace_files_wire.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::store {
class TolmStore;
}  // namespace varn::store
namespace varn::domain {
struct AgentSummary;    // domain/agent_summary.h
struct HostSkillEntry;  // domain/skill_manifest.h
}  // namespace varn::domain

namespace varn::connector {

// A document answered to a device: consecutive blocks of 20,480 bytes (the
// last one shorter) that together form one JSON document, or a failure.
namespace GitReplyBlocks {
inline constexpr std::size_t blockBytes = 20480;
using Blocks = std::vector<support::Bytes>;
using Reply = std::variant<Blocks, pairing::BusinessOperationWire::Failure>;
Blocks split(support::ByteView document);
}  // namespace GitReplyBlocks

namespace ConversationWorkspaceFiles {

using Content = pairing::WorkspaceFilesWire::Content;
// The agents of the conversation store's current snapshot.
using AgentSummaries = std::function<support::Task<std::vector<domain::AgentSummary>>()>;
// Whether the request is still wanted; callable from any thread.
using StillWanted = std::function<bool()>;

inline constexpr std::size_t standardDirectoryLimit = 256;
inline constexpr std::size_t expandedDirectoryLimit = 16384;
inline constexpr std::size_t standardEntryLimit = 20000;
inline constexpr std::size_t expandedEntryLimit = 150000;
inline constexpr std::size_t standardResponseLimit = 1048576;
inline constexpr std::size_t skillDirectoryEntryLimit = 4096;
inline constexpr std::size_t maximumNameBytes = 1024;
inline constexpr std::size_t readChunkBytes = 8192;
inline constexpr std::size_t summaryCharacters = 512;

// The answer to `request` for the conversation `request.agentID` names in
// the store: its workspace is the agent's project directory, which must still
// be the same once the files are read. `unavailable` as soon as `isCurrent`
// answers false or the task is cancelled; `resultTooLarge` past a walk's
// limits or the response's byte limit (16 MiB for an expanded catalog, else
// 1 MiB). Never throws.
support::Task<GitReplyBlocks::Reply> reply(pairing::WorkspaceFilesWire::Request request, AgentSummaries agents,
                                           bool expandedCatalog, StillWanted isCurrent);
support::Task<GitReplyBlocks::Reply> reply(pairing::WorkspaceFilesWire::Request request,
                                           std::shared_ptr<store::TolmStore> store, bool expandedCatalog,
                                           StillWanted isCurrent);

// The catalog of `workspace` (absolute; not "/" once resolved) without a
// path, else the content of that one workspace-relative file.
support::Task<Content> read(std::optional<std::string> path, std::string workspace, bool expandedCatalog);

// Skills of the project (when given) and the home folder, first found wins,
// sorted by name. A root that cannot be opened fails the whole call.
support::Task<std::vector<domain::HostSkillEntry>> skills(std::optional<std::string> project, std::string home);

}  // namespace ConversationWorkspaceFiles

}  // namespace varn::connector
