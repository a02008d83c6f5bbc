/*
 * Sends a prompt into an agent's thread and waits on the host's event feed until one of that
 * agent's messages ends. The feed is opened before the send, the receipt is checked next, and then
 * events are folded into a map of candidate replies. The first candidate to reach an end state
 * decides the result: its text when done, an error when failed or cancelled.
 */
#include "surfaces/agent_prompt_reply.h"

#include <map>
#include <utility>

#include "domain/chat_message.h"
#include "domain/host_protocols.h"
#include "domain/message_part.h"
#include "domain/sync_event.h"
#include "support/async_stream.h"
#include "support/error.h"
#include "support/uuid.h"

namespace varn::surfaces {

namespace {

// Joins the text parts in order with no separator, so "Hel" and "lo" give "Hello"; a message
// without such parts gives an empty string.
std::string replyText(const domain::ChatMessage& message) {
  std::string text;
  for (const domain::MessagePart& part : message.parts) {
    if (const auto* piece = std::get_if<domain::part::Text>(&part.value); piece && !piece->value.thinking) {
      text += piece->value.content;
    }
  }
  return text;
}

}  // namespace

AgentPromptReply::AgentPromptReply(std::shared_ptr<domain::HostConnection> host, std::string agentID)
    : host_(std::move(host)), agentID_(std::move(agentID)) {}

support::Task<std::string> AgentPromptReply::operator()(std::string prompt) const {
  // Copied into the coroutine's frame, so the code after these two lines no longer reads the
  // object, and the host outlives the waits.
  const std::shared_ptr<domain::HostConnection> host = host_;
  const std::string agentID = agentID_;
  domain::SyncFeed* feed = host->syncFeed();
  domain::CommandSink* sink = host->commandSink();
  if (feed == nullptr || sink == nullptr) support::raise(AgentPromptError::unsupported, host->descriptor().id);
  // Subscribed first, so a reply that comes with the receipt is not missed.
  support::AsyncStream<domain::SyncEvent> events = feed->events();
  domain::SendMessageCommand message;
  message.agentID = agentID;
  message.text = std::move(prompt);
  message.messageID = support::Uuid::random().text();
  const domain::DomainCommand command = message;
  const domain::CommandReceipt receipt = co_await sink->send(command);
  if (receipt.state == domain::ReceiptState::rejected || receipt.state == domain::ReceiptState::stale ||
      receipt.state == domain::ReceiptState::expired) {
    support::raise(AgentPromptError::rejected, std::string(support::rawValue(receipt.state)));
  }
  std::map<std::string, domain::ChatMessage> replies;  // agent messages of the thread since the prompt
  while (true) {
    std::optional<domain::SyncEvent> event = co_await events.next();
    if (!event) support::raise(AgentPromptError::feedEnded);
    std::optional<domain::MessageState> ended;
    std::string id;
    if (const auto* appended = event->as<domain::sync_event::MessageAppended>()) {
      const domain::ChatMessage& reply = appended->message;
      if (reply.agentID != agentID || reply.role != domain::MessageRole::agent) continue;
      // A message appended again under the same id replaces the earlier copy, parts included.
      replies[reply.id] = reply;
      id = reply.id;
      ended = reply.state;
    } else if (const auto* changed = event->as<domain::sync_event::MessageStateChanged>()) {
      // This event is matched by message id alone, so the map is what keeps out other agents'
      // messages and the prompt itself.
      if (!replies.contains(changed->messageID)) continue;
      replies[changed->messageID].state = changed->state;
      id = changed->messageID;
      ended = changed->state;
    } else {
      continue;
    }
    if (ended == domain::MessageState::done) co_return replyText(replies[id]);
    if (ended == domain::MessageState::failed || ended == domain::MessageState::cancelled) {
      support::raise(AgentPromptError::failed, std::string(support::rawValue(*ended)));
    }
  }
}

}  // namespace varn::surfaces
