#pragma once
// A scripted opencode server on a loopback port, run on the test's
// io_context, for what the real server cannot do here: everything that needs
// a language model (a prompt's reply, permission requests, busy sessions,
// file diffs) is replayed from recorded event lines (fixtures/), and answers
// a test wants to break (a 500 on one listing, a dropped event stream) are
// set by hand. The real server's own behaviour is tested against the real
// server (opencode_peer_test.cpp).
//
// Routes answer by method and path (without the query); unknown routes
// answer 404. A GET of an event path ("event", "api/event") holds a chunked
// "text/event-stream" answer open; `push` writes lines to every open stream
// of that path, `dropEvents` ends them. With `requirePassword`, every request
// without the matching Basic header answers 401. Every request is recorded.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varn::opencode::testing {

struct ScriptedRequest {
  std::string method;
  std::string target;  // path and query, with the leading "/"
  std::string path;    // without the query and the leading "/"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::optional<std::string> query(const std::string& name) const;
};

struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

class ScriptedOpenCodeServer {
 public:
  using Handler = std::function<std::optional<ScriptedResponse>(const ScriptedRequest&)>;

  explicit ScriptedOpenCodeServer(boost::asio::io_context& ioc);
  ~ScriptedOpenCodeServer();
  ScriptedOpenCodeServer(const ScriptedOpenCodeServer&) = delete;
  ScriptedOpenCodeServer& operator=(const ScriptedOpenCodeServer&) = delete;

  std::uint16_t port() const;
  std::string baseURL() const;

  // Answers `method path` with `response` from now on.
  void route(const std::string& method, const std::string& path, ScriptedResponse response);
  void removeRoute(const std::string& method, const std::string& path);
  // Asked before the routes; no value passes the request on to them.
  void setHandler(Handler handler);
  void requirePassword(std::string username, std::string password);
  // A v1 server ("global/health" healthy) or a v2 one ("api/session" answers
  // a list envelope, "global/health" 404).
  void actAsV1(const std::string& version = "1.0.0-scripted");
  void actAsV2();

  // Writes "data: <json>" and a blank line to every open stream of `path`.
  void pushData(const std::string& path, const std::string& json);
  // Writes raw bytes to every open stream of `path`.
  void pushRaw(const std::string& path, const std::string& bytes);
  // Ends every open event stream (the last chunk, then the socket closes).
  void dropEvents();
  std::size_t openEventStreams(const std::string& path) const;

  const std::vector<ScriptedRequest>& requests() const;
  std::vector<ScriptedRequest> requestsTo(const std::string& method, const std::string& path) const;
  void clearRequests();

  // The recorded event lines of a fixture file (one JSON event per line),
  // with "{SESSION}" replaced.
  static std::vector<std::string> fixtureLines(const std::string& name, const std::string& sessionID);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::opencode::testing
