#pragma once
// A scripted HTTP/1.1 server on a loopback port, run on the test's
// io_context: each route answers a fixed status and body, or holds the
// connection without answering. A hook runs before each answer (to move a
// manual clock). Every request target is recorded.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varn::connector::testing {

struct HttpRoute {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool silent = false;             // never answers
  std::function<void()> before{};  // runs just before the answer
};

class ScriptedHttpServer {
 public:
  ScriptedHttpServer(boost::asio::io_context& ioc, std::map<std::string, HttpRoute> routes);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const;
  // The request targets received, in order.
  const std::vector<std::string>& requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::connector::testing
