#pragma once
// A scripted herdr on a Unix socket in a temporary folder, run on the test's
// io_context: it speaks herdr's newline-delimited JSON-RPC as the bridge
// reads it ("agent.list", "pane.read", "pane.send_text", "events.subscribe",
// "session.snapshot"), records every request, and lets a test push events,
// raw bytes (lines split or merged at will), hold its answers, or close every
// connection. herdr has no package here, so its side is built from the
// protocol's message tables.

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json_fwd.h"

namespace varn::herdr::testing {

struct HerdrRequest {
  std::string id;
  std::string method;
  std::string params;  // compact JSON
};

class ScriptedHerdr {
 public:
  // Answers a request with a whole response object (its "id" added), or no
  // value to fall back on the defaults.
  using Handler = std::function<std::optional<std::string>(const HerdrRequest&)>;

  explicit ScriptedHerdr(boost::asio::io_context& ioc);
  ~ScriptedHerdr();
  ScriptedHerdr(const ScriptedHerdr&) = delete;
  ScriptedHerdr& operator=(const ScriptedHerdr&) = delete;

  const std::string& socketPath() const;

  // The agents "agent.list" answers, as JSON objects.
  void setAgents(std::vector<std::string> agents);
  void setPaneText(std::string paneID, std::string text);
  void setHandler(Handler handler);
  // Leaves requests unanswered while set.
  void holdAnswers(bool hold);

  // Writes one line (and its line feed) to every connection.
  void pushEvent(const std::string& json);
  // Writes bytes as they are to every connection.
  void pushRaw(const std::string& bytes);
  void closeConnections();
  std::size_t openConnections() const;

  const std::vector<HerdrRequest>& requests() const;
  std::vector<HerdrRequest> requestsOf(const std::string& method) const;
  // What "pane.send_text" typed, per pane.
  std::vector<std::pair<std::string, std::string>> typed() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::herdr::testing
