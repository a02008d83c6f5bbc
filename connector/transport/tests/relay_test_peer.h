#pragma once
// A relay of our own for the WebSocket leg tests, on loopback and the test's
// io_context: ws, or wss with a self-signed certificate (`trust()` gives the
// clients the trust setting for it). It checks the "token" query item of
// every upgrade (a refused token gets HTTP 401; with the connector's public
// key, a connector leg needs a connector-leg token and a device leg a
// device-leg token signed with it, for the connector and device its path
// names, not yet expired), reads the role hello,
// answers "relay_ready" to a hello with "lp" = "1" and acknowledges probes,
// records every message, routes binary frames from a device leg to the
// connector leg and from the connector leg to the device leg bound to the
// frame's connection id, and stalls, stays silent or drops on cue.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/tls_trust.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector::testing {

struct PeerMessage {
  std::string data;
  bool text = false;
  friend bool operator==(const PeerMessage&, const PeerMessage&) = default;
};

struct PeerConnection {
  std::string target;                  // the upgrade's request target
  std::map<std::string, std::string> query;
  std::string attempt;                 // the "X-Varn-Relay-Attempt" header
  std::optional<std::string> hello;    // the first text message
  std::vector<PeerMessage> received;   // every message after the hello
  int probes = 0;                      // probe texts received
  bool connector = false;              // the hello's role was "connector"
  bool open = false;
  bool ended = false;
  int receiveBufferBytes = 0;          // the socket's actual receive buffer when accepted
  unsigned short clientPort = 0;       // the client's port: its socket in this process has it as local port
};

class RelayTestPeer {
 public:
  struct Options {
    bool tls = false;
    // The tokens the peer admits.
    std::function<bool(const std::string& token)> admits = [](const std::string&) { return true; };
    // When set, tokens must also carry a valid signature of this Ed25519 key
    // (32 bytes) for the leg's path; expiry is read against the system clock.
    std::optional<support::Bytes> connectorPublicKey{};
    // When set, each accepted socket's receive buffer is fixed at this size
    // (the kernel doubles it and grows it no more).
    std::optional<int> receiveBufferBytes{};
  };

  RelayTestPeer(boost::asio::io_context& ioc, Options options);
  ~RelayTestPeer();

  // "ws://127.0.0.1:<port>" or "wss://…".
  std::string origin() const;
  net::TlsTrust trust() const;

  // Cues; may change at any time.
  bool answerReady = true;
  bool ackProbes = true;
  bool stallReads = false;  // stop reading every connection (its client's writes back up)
  // Stop reading each connection right after its hello: set before the
  // client sends more, the peer is never inside a read when it stalls.
  bool stallAfterHello = false;
  bool keepMessages = true;  // record every message in `PeerConnection::received`

  const std::vector<std::shared_ptr<PeerConnection>>& connections() const;
  int refusedUpgrades() const;

  // Sends one message to connection `index` (in accept order, from 0).
  support::Task<void> send(std::size_t index, std::string data, bool text);
  // Closes connection `index`'s socket at once.
  void drop(std::size_t index);
  // Frames for `connID` from the connector leg go to connection `index`.
  void bind(support::Uuid connID, std::size_t index);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::connector::testing
