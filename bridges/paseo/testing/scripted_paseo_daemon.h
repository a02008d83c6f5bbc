#pragma once
// A scripted Paseo daemon for tests: a WebSocket server on the loopback
// interface (websocket-stream/'s server side) that speaks the daemon's side
// of bridges/paseo/WIRE.md. It answers a hello with "server_info" (unless
// hellos are held), answers session requests through responders chosen by
// the request's "type" (the agent list and timelines have default ones),
// pushes session messages, drops links, and serves the second link the
// bridge opens for transcript replacements (a hello that advertises
// "timeline_replacement_invalidation"): it confirms subscription requests
// and pushes replacement notices.
//
// Every link's messages are written in order through one writer per link.
// Thread-safety: none; the daemon runs on the test's io_context and is used
// from the test's thread between polls. The product never links it.

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json_fwd.h"

namespace varn::paseo::testing {

class ScriptedPaseoDaemon {
 public:
  // The session messages ({"type", "payload"}) that answer one session
  // request; none leaves it unanswered.
  using Responder = std::function<std::vector<support::Json>(const support::Json& request)>;

  // Listens on 127.0.0.1 at `port`, any free one for 0 (Paseo's own 6767
  // where the test has a network namespace of its own).
  explicit ScriptedPaseoDaemon(boost::asio::io_context& ioc, std::uint16_t port = 0);
  ~ScriptedPaseoDaemon();
  ScriptedPaseoDaemon(const ScriptedPaseoDaemon&) = delete;
  ScriptedPaseoDaemon& operator=(const ScriptedPaseoDaemon&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>/ws"
  std::string url() const;

  // --- hello ---
  // The "version" of the server_info reply (default "0.7.0"); none leaves it out.
  void setServerVersion(std::optional<std::string> version);
  // The "features" object of the server_info reply (default none).
  void setFeatures(support::Json features);
  // While held, hellos on the bridge's link stay unanswered.
  void holdHello(bool hold);

  // --- requests ---
  // Answers session requests of `type` (replacing any earlier responder).
  void respond(std::string type, Responder responder);
  // The agent objects of the default "fetch_agents_response".
  void setAgents(std::vector<support::Json> agents);
  // The epoch and entries of the default "fetch_agent_timeline_response" for `agentId`.
  void setTimeline(const std::string& agentId, std::string epoch, std::vector<support::Json> entries);

  // --- pushes ---
  // Sends {"type":"session","message":<message>} on every open link of the bridge.
  void push(const support::Json& message);
  // Sends `text` as it is on every open link of the bridge.
  void pushText(const std::string& text);
  // Closes the socket of every link at once, without a closing handshake.
  void dropLinks();

  // --- replacement links ---
  // Whether subscription requests are confirmed with their own agent ids (default true).
  void confirmSubscriptions(bool confirm);
  // Sends a session message on every open replacement link.
  void pushReplacementLinks(const support::Json& message);
  // An "agent.timeline.replacement" notice on every replacement link.
  void pushReplacement(const std::string& agentId, const std::string& epoch);

  // --- inspection ---
  // Every client message received, in order, over all links.
  const std::vector<support::Json>& received() const;
  // The session messages ("message" objects) of `type` received so far.
  std::vector<support::Json> sessionRequests(const std::string& type) const;
  std::size_t hellos() const;
  // Links open now: the bridge's, and replacement links.
  std::size_t openLinks() const;
  std::size_t openReplacementLinks() const;
  // Links accepted since the start.
  std::size_t acceptedLinks() const;
  // The close code of the last link the client closed with a handshake.
  std::optional<std::uint16_t> lastCloseCode() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Helpers that build the daemon's messages.
namespace daemon_messages {

// An agent object of the agent list ("fetch_agents_response" entry "agent").
support::Json agent(const std::string& id, const std::string& status = "idle");
// A timeline entry: a user or assistant message at `seq`.
support::Json textEntry(std::int64_t seq, const std::string& itemType, const std::string& text,
                        const std::string& turnId = "t1");
// An "agent_stream" message of an assistant text at `seq` (none: without one).
support::Json assistantStream(const std::string& agentId, const std::string& epoch, std::optional<std::int64_t> seq,
                              const std::string& messageId, const std::string& text);

}  // namespace daemon_messages

}  // namespace varn::paseo::testing
