/*
 * Checks the two reads and translates the file read for the connector. Length and confinement are
 * separate: isValid() accepts "../x", which hasConfinedPath() refuses.
 */
#include "peer-protocol/workspace_messages.h"

#include "pairing/workspace_files_wire.h"
#include "peer-protocol/message_json_impl.h"
#include "peer-protocol/message_rules.h"

namespace varn::peer_protocol {

VARN_DEFINE_PEER_MESSAGE(GitDiffReadRPC)
VARN_DEFINE_PEER_MESSAGE(WorkspaceFilesReadRPC)

bool GitDiffReadRPC::isValid() const {
  return rules::hasLength(agentID, rules::kAgentIDBytes) && (!path || rules::hasLength(*path, 4'096));
}

bool GitDiffReadRPC::hasConfinedPath() const {
  if (!path) return true;
  const std::string_view text = *path;
  if (text.empty() || text.front() == '/' || text.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    // Compares whole parts: "src/../a" fails at its second part, while "a..b" passes. Empty parts,
    // as in "a//b" or after a final slash, pass too.
    const std::size_t end = text.find('/', start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

pairing::WorkspaceFilesWire::Request WorkspaceFilesReadRPC::connectorRequest() const {
  return pairing::WorkspaceFilesWire::Request(attemptID, agentID, path);
}

}  // namespace varn::peer_protocol
