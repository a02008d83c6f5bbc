#pragma once
// A scripted HTTPS server on loopback for the client tests, run on the test's
// own io_context: each request goes to the test's handler, a coroutine that
// may wait (for a gate the test opens) before it answers. Keeps connections
// alive unless a reply says otherwise; counts connections and requests.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/tls_identity.h"
#include "net/https_session.h"
#include "support/task.h"

namespace varn::net::testing {

struct ServedRequest {
  std::string method;
  std::string target;
  HTTPHeaders headers;
  std::string body;
  int connection = 0;  // which accepted connection carried it, from 1
};

// A hostile server's answer: `head` as it stands, then filler until a write
// fails (`writeFailed` is then set) or `fillerBytes` went out; then the
// connection closes (`ended` is set).
struct RawFlood {
  std::string head;
  std::size_t fillerBytes = 0;
  std::shared_ptr<bool> writeFailed = std::make_shared<bool>(false);
  std::shared_ptr<bool> ended = std::make_shared<bool>(false);
};

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // One piece: sent with a length. Several: sent chunked, `beforePiece(i)`
  // awaited before piece i (from 1).
  std::vector<std::string> pieces;
  std::function<support::Task<void>(std::size_t)> beforePiece;
  bool closeAfter = false;   // close the connection after this reply
  bool dropInstead = false;  // close the connection without answering
  std::optional<RawFlood> flood;  // answer with this instead
};

class HttpsTestServer {
 public:
  using Handler = std::function<support::Task<ScriptedReply>(ServedRequest)>;

  // Listens on 127.0.0.1 at `port`, or at a free port when it is 0 (a fixed
  // port such as 443 needs a namespace where the test may bind it).
  HttpsTestServer(boost::asio::io_context& ioc, Handler handler, std::uint16_t port = 0);
  ~HttpsTestServer();

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>"
  std::string origin() const;
  const crypto::TlsIdentity& identity() const;
  // Trust for clients: this server's certificate.
  TlsTrust trust() const;

  const std::vector<ServedRequest>& requests() const;
  int connections() const;
  // Closes every open connection (the idle ones a client keeps included).
  void closeConnections();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::net::testing
