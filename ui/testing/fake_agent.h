#pragma once
// The agent behind the fake host: a scripted peer that answers what the
// conversation screen sends, writing everything through the host's thread
// store, whose change stream the screen follows. A send shows at once as
// the user's local message (the send's write-ahead); each send then starts
// the next turn of the script:
//
//   1  the host's copy replaces the local message (a retraction, then the
//      copy), the turn runs (the typing row) and the reply streams in,
//      eight lines 60 ms apart, before the turn ends
//   2  the copy as above; three reads in a row (one group card), then a
//      permission ("<agent>-run-tests") and a question ("<agent>-choice":
//      one question "runner" with the options "Local" and "CI"), and the turn
//      waits: the answer to the permission brings a progress message, the
//      answer to the question the reply, and the turn ends
//   3  the host is out of reach: the local message stays, and the agent's
//      synchronisation issue ("staleRead", naming that message) stands
//      until `resync`
//
// `resync` (the sync banner's retry) reads the transcript again as the host
// now has it: a history replacement under the next epoch (every message of
// the agent re-read, the third send's copy and a short reply among them),
// the local message retracted, the issue cleared. A send after the script
// is answered like the first turn.
//
// Messages of the agent are positioned in the epoch's scope ("live-<n>"),
// so that reads mark them; ids are "<agent>-<epoch>-<n>". Main thread only;
// the turns run as tasks on the host's main executor, which the agent
// cancels when it goes.

#include <map>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/permission_request.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"

namespace varn::ui::testing {

class HostThreadStore;

class FakeAgent {
 public:
  FakeAgent(HostThreadStore& store, std::shared_ptr<support::Clock> clock, support::Executor main);
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  // A message delivered to the agent of (hostID, agentID).
  void delivered(const std::string& hostID, const std::string& agentID, const std::string& text);
  // The user's answer to one of its requests reached the host.
  void answered(const std::string& hostID, const std::string& agentID, const std::string& requestID);
  // The transcript read again from the host.
  support::Task<void> resync(std::string hostID, std::string agentID);

  // A turn the agent has started on the user's text and answers nothing of
  // (until the agent goes): the host's copy of the message and the running
  // turn, written through the store, after an ended turn in which a helper
  // (the subagent "<agent>-helper", "Ada", with a transcript of two
  // messages of its own) read the cache's setup.
  support::Task<void> workOn(std::string hostID, std::string agentID, std::string text);

  // The conversation as a store kept from an earlier run holds it (its
  // messages oldest first, its turns, its open requests): the agent goes on
  // from there, as the host that wrote them would, so that nothing it writes
  // takes the place of what it wrote then. Its next ids follow the stored
  // ones, its script goes on at the next turn, a send it never confirmed
  // waits for the retry, and a turn that waits for answers to its requests
  // still open (asked again with their questions) goes on with them.
  void resume(const std::string& hostID, const std::string& agentID, const std::vector<domain::ChatMessage>& messages,
              const std::vector<domain::ChatTurn>& turns, const std::vector<domain::PermissionRequest>& open);

  // Whether a turn of the agent of (hostID, agentID) runs.
  bool busy(const std::string& hostID, const std::string& agentID) const;
  // The requests the agent asked, with their questions (the store keeps
  // none), answered or not.
  std::vector<domain::PermissionRequest> asked(const std::string& hostID, const std::string& agentID) const;

  // The lines one streamed reply is made of, and the pause between two.
  static constexpr int kStreamedLines = 8;
  static constexpr std::chrono::milliseconds kBeat{60};

 private:
  struct Conversation;
  Conversation& conversation(const std::string& hostID, const std::string& agentID);
  support::Task<void> turn(std::shared_ptr<Conversation> conversation, std::string text);

  HostThreadStore& store_;
  std::shared_ptr<support::Clock> clock_;
  support::Executor main_;
  // By host and agent id: two hosts may each have an agent of one id.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Conversation>> conversations_;
  std::vector<support::ScopedTask<void>> turns_;
};

}  // namespace varn::ui::testing
