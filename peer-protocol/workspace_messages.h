#pragma once
// Reads of the working copy behind a conversation, both chunked reads
// (subscriptions whose frames, joined in order, are one reply):
//
//   "git.diff"         the diff summary, or one file's diff; at most 1 MiB
//   "workspace.files"  the file catalog (expanded on request), or one file;
//                      at most 1 MiB, 16 MiB for an expanded catalog; its
//                      request may be up to 32 KiB (others stop at 8 KiB)
//
// `GitDiffReadRPC::isValid` checks lengths only. The path names a file the
// serving side hands to git after "--"; `hasConfinedPath` is the check that
// side applies before: relative, no "." or ".." part, no NUL.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "peer-protocol/message_json.h"
#include "support/json_fields.h"
#include "support/uuid.h"

namespace varn::pairing::WorkspaceFilesWire {
struct Request;
}

namespace varn::peer_protocol {

struct GitDiffReadRPC {
  static constexpr std::string_view kMethod = "git.diff";
  static constexpr std::size_t maximumReplyBytes = 1'048'576;
  std::string method = std::string(kMethod);
  std::string agentID;
  std::optional<std::string> path;  // absent: the summary
  support::Uuid attemptID;

  GitDiffReadRPC() = default;
  GitDiffReadRPC(std::string agentID, std::optional<std::string> path, support::Uuid attemptID)
      : agentID(std::move(agentID)), path(std::move(path)), attemptID(attemptID) {}

  // An agent of 1 to 256 bytes, a path absent or of 1 to 4,096 bytes.
  bool isValid() const;
  // No path, or a relative one without NUL and without "." or ".." parts.
  bool hasConfinedPath() const;

  friend bool operator==(const GitDiffReadRPC&, const GitDiffReadRPC&) = default;
  template <class S = GitDiffReadRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("agentID", &S::agentID),
                               support::field("path", &S::path), support::field("attemptID", &S::attemptID)};
  }
};
VARN_DECLARE_JSON(GitDiffReadRPC)

struct WorkspaceFilesReadRPC {
  static constexpr std::string_view kMethod = "workspace.files";
  static constexpr std::size_t maximumRequestBytes = 32'768;
  static constexpr std::size_t maximumReplyBytes = 1'048'576;
  static constexpr std::size_t expandedMaximumReplyBytes = 16'777'216;
  std::string method = std::string(kMethod);
  support::Uuid attemptID;
  std::string agentID;
  std::optional<std::string> path;  // absent: the catalog
  std::optional<bool> expandedCatalog;

  WorkspaceFilesReadRPC() = default;
  WorkspaceFilesReadRPC(support::Uuid attemptID, std::string agentID, std::optional<std::string> path,
                        std::optional<bool> expandedCatalog)
      : attemptID(attemptID), agentID(std::move(agentID)), path(std::move(path)), expandedCatalog(expandedCatalog) {}

  bool usesExpandedCatalog() const { return !path && expandedCatalog == true; }
  std::size_t replyLimit() const { return usesExpandedCatalog() ? expandedMaximumReplyBytes : maximumReplyBytes; }
  // The connector's workspace file request that serves this read; its own
  // isValid is the serving side's check.
  pairing::WorkspaceFilesWire::Request connectorRequest() const;

  friend bool operator==(const WorkspaceFilesReadRPC&, const WorkspaceFilesReadRPC&) = default;
  template <class S = WorkspaceFilesReadRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("attemptID", &S::attemptID),
                               support::field("agentID", &S::agentID), support::field("path", &S::path),
                               support::field("expandedCatalog", &S::expandedCatalog)};
  }
};
VARN_DECLARE_JSON(WorkspaceFilesReadRPC)

}  // namespace varn::peer_protocol
