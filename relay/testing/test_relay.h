#pragma once
// A relay service of our own for the relay client's tests (and later the
// connector's): HTTPS mailboxes, long polls, server-sent events and WebSocket
// routes on loopback, served from a thread of its own, to the formats the
// client speaks:
//
//   probe mailbox          /probe/<op>, /claim, /result/<op>
//   operations             /operation/v1/<connector>/..., /pairing/v2/<connector>/handshake/...
//                          (submissions, uploads, claims under leases, event batches, cancels,
//                          consumers and targets)
//   read lanes             /<lane>/v1/<connector>[/handshake]/device|claim|result/...
//                          (202 while a read waits, 503 "consumerNotPolling" for a lane nobody
//                          polls, pipelined claims with receipts and TTLs, problem headers)
//   pairing status         /pairing/v1/<connector>/device/<device>
//   presence               wss /presence/v1/kiv/<connector> (beats), /presence/v1/snapshot, /events
//   terminal               wss /terminal/v1/<connector>/kiv and .../device/<device>/<terminal>
//   timeline streams       /timeline/v1/..., /home-timeline/v1/... (start, frames, delete,
//                          events as server-sent events)
//
// It is not the product's relay: it keeps everything in memory, authorises
// any non-empty bearer token, and decides nothing the client does not rely
// on. Long polls wait in real time (short waits; the client's own time-outs
// run on its clock). For the tests it can play a faulty relay: a script
// answers matching requests instead of it (any status, headers or body, a
// held response head, a dropped connection), presence acknowledgements can be
// withheld or changed, the terminal socket can stop answering pings, a
// timeline can be reset or fed raw blocks, and the whole relay can be stopped
// and started again on the same port.
//
// Its certificate is self-signed (crypto/tls_identity.h); clients trust it
// through `trust()`, never by switching checks off. Every member is
// thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/https_session.h"
#include "net/tls_trust.h"
#include "relay/relay_pairing_status.h"
#include "support/bytes.h"
#include "support/uuid.h"

namespace varn::relay::testing {

class TestRelay {
 public:
  // One request as the relay received it.
  struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    net::HTTPHeaders headers;
    support::Bytes body;
    bool upgrade = false;  // a WebSocket handshake
  };

  // Holds a scripted answer until the test opens it.
  struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> waiting{0};  // answers held at it now
  };

  struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    support::Bytes body{};
    std::shared_ptr<Gate> holdHead{};  // the head waits until the gate opens
    bool drop = false;                 // close the connection without answering
  };
  // Answers a request instead of the relay, or passes it on (no value).
  using Script = std::function<std::optional<ScriptedReply>(const Request&)>;

  // How presence beats are answered: an "ack:" as it should be, the beat id
  // in upper case, no answer, a binary answer, the connection closed on the
  // beat without a word, or a text answer one byte over the client's 128.
  enum class AckMode { normal, upperCase, withhold, binary, drop, oversized };

  struct Options {
    // How long a claim waits for work before 204.
    std::chrono::milliseconds longPoll{1500};
    // How long a device read asking for an asynchronous answer waits before 202.
    std::chrono::milliseconds asyncWait{150};
    // The time a pipelined claim grants.
    std::int64_t claimTTLMilliseconds = 20'000;
  };

  TestRelay();
  explicit TestRelay(Options options);
  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  // "https://127.0.0.1:<port>"
  std::string origin() const;
  std::uint16_t port() const;
  net::TlsTrust trust() const;

  // Closes the listener and every connection at once, like a relay that died;
  // the mailboxes stay. `start` listens again on the same port.
  void stop();
  void start();

  void script(Script script);
  void clearScripts();
  std::vector<Request> requests() const;
  // Requests whose path starts with `prefix`.
  std::vector<Request> requestsTo(std::string_view prefix) const;
  void clearRequests();

  // Read lanes: a lane counts as polled once a claim reached it.
  void forgetPolling();
  // Operations: the current consumer of a channel base path
  // ("/operation/v1/<connector>").
  std::optional<support::Uuid> consumer(const std::string& channel) const;
  std::set<std::string> targets(const std::string& channel) const;
  // Refuse split read consumers on activation.
  void refuseSplit(bool refuse);

  // Pairing status.
  void setPairingState(const std::string& connector, const std::string& device, RelayPairingStatus::State state);
  std::optional<RelayPairingStatus::State> pairingState(const std::string& connector, const std::string& device) const;

  // Presence.
  void grant(const std::string& token, const std::string& connector);
  void setAckMode(AckMode mode);
  // Close codes the relay received on presence sockets, in order.
  std::vector<std::uint16_t> presenceCloseCodes() const;
  std::size_t beatsReceived() const;
  bool online(const std::string& connector) const;

  // Terminal: a Mac socket opened while this is set is never read, so its
  // pings go unanswered.
  void stallTerminal(bool stall);
  // WebSocket pings the relay has read (and answered) on any socket.
  std::size_t pingsReceived() const;
  // Whether the relay is working on an answer right now, or has a connection
  // or a request (not a WebSocket's message) that it has not read yet;
  // neither a long poll waiting for work nor a head held at a gate counts. A
  // test that moves its client's clock while real I/O runs moves it only
  // while the relay is not, so that the client's time never runs on while
  // the relay works for it, however long a loaded machine makes that.
  bool answering() const;
  // Sends one message of the test's own on the Mac's terminal socket.
  void sendToKiv(const std::string& connector, support::Bytes data, bool text);
  // The Mac's terminal socket of `connector` is open on the relay's side.
  bool kivConnected(const std::string& connector) const;
  std::size_t deviceTerminals() const;
  // Whether the Mac's terminal socket of `connector` is open and served.
  bool kivTerminalOpen(const std::string& connector) const;

  // Timelines (streams named by their id).
  std::vector<support::Bytes> timelineEvents(const support::Uuid& stream) const;
  std::optional<std::string> timelineClass(const support::Uuid& stream) const;
  // Sends raw text on the stream's open event feeds (a block, a comment).
  void feedTimeline(const support::Uuid& stream, std::string text);
  // Answers every later start with "X-Varn-Timeline-Opened".
  void announceOpened(bool announce);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::relay::testing
