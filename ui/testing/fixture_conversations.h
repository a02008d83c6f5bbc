#pragma once
// The conversations the views host shows: fixture files (one JSON document
// per conversation) written into a thread store of its own, in a folder of
// its own, and read back from it, so that the views draw what the store
// gives them:
//
//   {"hostID", "agentID", "messages": [ChatMessage],
//    "permissions": [PermissionRequest]      optional: the open requests (the
//                                            store keeps no questions: those
//                                            of the fixture's request come
//                                            with it, as a host's live
//                                            request brings them)
//    "turnPatch": "diff --git ..."           optional: what the fake host
//                                            answers for the last turn's diff
//    "workspace": {"path": "text", ...}      optional: the fake host's
//                                            workspace files, in path order
//    "title", "project": "text"              optional: how the home list
//                                            shows it (the title, else the
//                                            first message's text; the
//                                            project folder it groups under)
//    "pinned", "unread": true,               optional: the user's marks
//    "hostOlder": 2800}                      optional: how many messages the
//                                            fake host holds before the
//                                            stored ones (fake_host.h's
//                                            history), none by default

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/permission_request.h"
#include "session/session_records.h"
#include "support/enum_names.h"

namespace boost::asio {
class io_context;
}
namespace varn::session {
class SqliteSessionStore;
}

namespace varn::ui::testing {

struct FixtureConversation {
  std::string name;  // the file's stem
  std::string hostID;
  std::string agentID;
  std::vector<domain::ChatMessage> messages;  // as the store answers them, oldest first
  std::vector<domain::PermissionRequest> permissions;  // the store's open requests, with their questions
  // The fake host's side, as the fixture gives it.
  std::optional<std::string> turnPatch;
  std::map<std::string, std::string> workspace;
  std::size_t hostOlder = 0;  // messages the host holds before the stored ones
  // The home list's side.
  std::string title;
  std::string project;
  bool pinned = false;
  bool unread = false;
  // As the store listed it for the overview once the fixtures were written:
  // its key, title, last message's preview and time.
  session::ConversationOverview overview;
  // The store already held it (kept from an earlier run): it was not written
  // again, and `messages`, `permissions` and `turns` are what that run left.
  bool resumed = false;
  std::vector<domain::ChatTurn> turns;  // the store's
};

// Why a fixture file cannot be shown; the detail names the file and where
// in it the fault is.
VARN_ENUM(FixtureError, unreadable, notUtf8, notJson, notAConversation)

// An overview of `conversation` made from its fields and its last message
// (its last text whole), for a conversation no store holds.
session::ConversationOverview overviewOf(const FixtureConversation& conversation);

// Writes every "*.json" of `folder` into `store` and answers the
// conversations as the store holds them, by name, running each write on
// `ioc` (the store resumes its callers there, so it must outlive the store's
// calls). A conversation the store already holds (a store kept from an
// earlier run) is not written again. Throws `FixtureError` for a file that
// is no conversation (its detail says which and where), and the store's
// error for one it refuses.
std::map<std::string, FixtureConversation> loadFixtureConversations(const std::filesystem::path& folder,
                                                                    session::SqliteSessionStore& store,
                                                                    boost::asio::io_context& ioc);

// The fixture folder of the source tree (VARN_SOURCE_DIR) or the one beside
// the program's build.
std::filesystem::path fixtureFolder();

}  // namespace varn::ui::testing
