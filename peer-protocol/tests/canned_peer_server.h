#pragma once
// A listener of the peer message set with canned answers: the RPC server for
// any peer, every body through the receiving gate (with a grant check against
// a fixed set of phones), and one fixed answer per method, in the exchange and
// form the method table names (framed, chunked, streamed). The answers are
// spelled out here so that a client can check them; the listener proper
// comes later and serves real data the same way.

#include <memory>
#include <set>
#include <string>

#include "peer-bindings/irpc_server.h"
#include "peer-protocol/peer_request.h"
#include "support/go.h"

namespace varn::peer_protocol::testing {

// The canned answers.
inline constexpr std::string_view kCatalogJson = R"({"directories":["/w/app"],"machines":[],"revision":3})";
inline constexpr std::string_view kGroupJson =
    R"({"agents":[],"approvals":[],"attention":[],"complete":true,"completions":[],"ecosystem":"paseo","pendingApprovalCount":0})";
inline constexpr std::string_view kStatusJson = R"({"operationID":"op-1","phase":"accepted","revision":1})";
inline constexpr std::string_view kHeadJson = R"({"messages":[],"permissions":[],"turns":[]})";
inline constexpr std::string_view kUpdateJson = R"({"approvalMode":{"agentID":"a","modeID":"plan"}})";
inline constexpr std::string_view kHistoryJson = R"({"availability":{"exhausted":{}},"messages":[]})";
inline constexpr std::string_view kDiffJson = R"({"kind":"gitDiffResponse","ok":true})";
inline constexpr std::string_view kForkText = "the context up to the boundary";
inline constexpr std::string_view kPairedReply = R"({"paired":true})";
// Bytes of the archived image that downloads read (its reference's size).
support::Bytes cannedImage(std::size_t size);

// The JSON body that many canned replies repeat (a plain body, framed or not).
support::Bytes bytesOf(std::string_view text);

class CannedPeerServer {
 public:
  // Serves on `relay` with `secret`; `granted` are the phones' endpoint ids.
  static support::Task<std::shared_ptr<CannedPeerServer>> start(support::Bytes secret, std::string relay,
                                                                std::set<std::string> granted);

  explicit CannedPeerServer(std::set<std::string> granted) : granted_(std::move(granted)) {}

  const peer_bindings::IRPCServer& rpc() const { return rpc_; }
  bool isGranted(const std::string& peer) const { return granted_.count(peer) > 0; }

  // A git diff read of the path `kStalledPath` sends one slice and then waits
  // for this gate before it ends: a read that never finishes.
  static constexpr std::string_view kStalledPath = "stalled.c";
  const support::Go& stalledReads() const { return stalledReads_; }

 private:
  const std::set<std::string> granted_;  // fixed after construction
  const support::Go stalledReads_;
  peer_bindings::IRPCServer rpc_;
};

}  // namespace varn::peer_protocol::testing
