#pragma once
// The conversations the views host shows: fixture files (one JSON document
// per conversation: {"hostID", "agentID", "messages": [ChatMessage]}) written
// into a thread store of its own, in a folder of its own, and read back from
// it, so that the views draw what the store gives them.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/chat_message.h"

namespace varn::ui::testing {

struct FixtureConversation {
  std::string name;  // the file's stem
  std::string hostID;
  std::string agentID;
  std::vector<domain::ChatMessage> messages;  // as the store answers them, oldest first
};

// Reads every "*.json" of `folder` into a new thread store in `storeFolder`
// and answers the conversations as the store holds them, by name. Throws the
// store's or the decoder's error for a bad fixture.
std::map<std::string, FixtureConversation> loadFixtureConversations(const std::filesystem::path& folder,
                                                                    const std::filesystem::path& storeFolder);

// The fixture folder of the source tree (VARN_SOURCE_DIR) or the one beside
// the program's build.
std::filesystem::path fixtureFolder();

}  // namespace varn::ui::testing
