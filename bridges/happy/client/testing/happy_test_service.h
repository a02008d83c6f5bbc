#pragma once
// A scripted Happy service on loopback for the tests of the Happy clients:
// HTTPS REST for the routes the clients call (login, sessions, messages,
// machines, attachment grants and storage, account link and terminal
// authentication, the replay bootstrap) and the engine.io update socket
// (open packet, socket.io connect with its auth object, events, acknowledged
// RPC calls, pings), all over the shared stream of websocket-stream/.
//
//   HappyTestService service(ioc);
//   auto session = net::HTTPSession::make(ioc.get_executor(), {.trust = service.trust()});
//   auto client = HappyClient::make(service.origin(), secret, std::nullopt, session);
//
// It keeps an account's state in memory, answers from it as the service
// would, and records every request and every socket frame it receives. A
// test replaces any answer with `setOverride`, pushes frames to the open
// sockets with `sendToSockets`, and answers RPC calls with `setRpcHandler`.
// Runs on the test's io_context; not thread-safe (one test thread).
//
// Test code only: never linked by the product.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/https_session.h"
#include "net/tls_trust.h"
#include "support/bytes.h"
#include "support/json_fwd.h"

namespace varn::happy::testing {

struct ServiceRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  net::HTTPHeaders headers;
  std::string body;
};

struct ServiceReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

class HappyTestService {
 public:
  using Override = std::function<std::optional<ServiceReply>(const ServiceRequest&)>;
  // Answers an "rpc-call": the object the acknowledgement carries.
  using RpcHandler = std::function<support::Json(const std::string& method, const std::string& params)>;

  explicit HappyTestService(boost::asio::io_context& ioc);
  ~HappyTestService();
  HappyTestService(const HappyTestService&) = delete;
  HappyTestService& operator=(const HappyTestService&) = delete;

  std::string origin() const;        // "https://127.0.0.1:<port>"
  std::string socketOrigin() const;  // "wss://127.0.0.1:<port>"
  std::uint16_t port() const;
  net::TlsTrust trust() const;

  std::vector<ServiceRequest> requests() const;
  void setOverride(Override override);

  // --- the account ---
  // Tokens the login handed out (and any the test adds) open the routes.
  std::vector<std::string> issuedTokens() const;
  void acceptToken(std::string token);
  // Records as the service keeps them (the JSON the routes answer with).
  void addSession(support::Json session);
  void addMessage(const std::string& sessionID, support::Json message);
  std::vector<support::Json> messagesOf(const std::string& sessionID) const;
  std::vector<support::Json> sessions() const;
  void addMachine(support::Json machine);
  // The answer of an upload grant: "PUT" or "POST", and its form fields.
  void setUploadGrant(std::string method, std::optional<std::map<std::string, std::string>> formFields);
  std::map<std::string, support::Bytes> blobs() const;
  void putBlob(std::string ref, support::Bytes bytes);

  // --- account link and terminal authentication ---
  // The public keys registered, in standard base64.
  std::vector<std::string> linkRequests() const;
  // Marks a registered key authorized with the sealed secret (base64) and a token.
  void authorizeLink(const std::string& publicKeyBase64, std::string sealedBase64, std::string token);
  // What approvers posted: public key and sealed secret, base64.
  std::vector<std::pair<std::string, std::string>> linkApprovals() const;

  // --- replay ---
  void setReplay(std::string token, std::vector<support::Json> envelopes);

  // --- the socket ---
  std::vector<std::string> socketFrames() const;
  int socketConnections() const;
  int openSockets() const;
  void sendToSockets(const std::string& frame);
  void closeSockets();
  void setRpcHandler(RpcHandler handler);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::happy::testing
