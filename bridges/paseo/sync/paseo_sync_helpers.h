#pragma once
// Internal to paseo_sync: the small rules the parts of the sync model share.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bridges/paseo/wire/paseo_agent_entry.h"
#include "bridges/paseo/wire/paseo_timeline.h"
#include "domain/chat_turn.h"
#include "domain/project_identity.h"
#include "domain/sync_event.h"

namespace varn::paseo::sync_detail {

// The key of an open tool call: agent id, NUL, call id.
std::string toolKey(const std::string& agentID, const std::string& callID);
bool isToolKeyOf(const std::string& key, const std::string& agentID);

// "running" → running, "failed" → failed, anything else → done.
domain::ToolCallState toolState(const std::optional<std::string>& status);
domain::UsageSample mapUsage(const std::map<std::string, std::int64_t>& usage);
// The one subagent reference a timeline item's collaboration fields prove.
std::optional<domain::SubagentRef> provenSubagent(const std::optional<PaseoCollabFields>& collab);
std::optional<domain::ProjectAssociation> association(const std::optional<PaseoProjectInfo>& project,
                                                      const std::string& hostID);
// An absolute path without NUL characters.
bool isUsableDirectory(const std::string& path);

domain::SyncEvent failed(domain::TranscriptSyncError code = domain::TranscriptSyncError::identityConflict);
domain::SyncEvent stateChanged(const std::string& messageID, domain::MessageState state);
domain::TranscriptCoordinate coordinate(const std::string& scope, std::int64_t value);

// A message of the agent's transcript with every optional field absent.
domain::ChatMessage transcriptMessage(std::string id, const std::string& agentID, domain::MessageRole role,
                                      std::optional<std::string> turnID, domain::MessagePart part,
                                      domain::MessageState state, support::Date createdAt);

}  // namespace varn::paseo::sync_detail
