#pragma once
// What tests of the request server and of the phone-side client share: a
// scripted pairing control service (HTTPS on loopback, test CA), the keys it
// signs credentials with, an approval store (in memory, or over one of
// identity/'s credential stores), and a pairing session built on them with a
// manual clock.

#include <boost/asio/io_context.hpp>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "identity/credential_store.h"
#include "net/testing/https_test_server.h"
#include "peer-listener/kiv_pairing_session.h"
#include "peer-listener/kiv_request_handlers.h"
#include "support/clock.h"

namespace varn::observability {
class LogSink;
}

namespace varn::peer_listener::testing {

// The pairing control service's side: its signing key and the credentials it issues.
struct ControlKeys {
  ControlKeys();
  support::Bytes seed;
  support::Bytes publicKey;
  support::Bytes secretKey;
  // The encoded credential of a pairing, signed with the service's key.
  std::string credential(const std::string& kiv, const std::string& tolm, const std::string& invite,
                         const std::string& claim, std::int64_t expires) const;
};

// Approvals by endpoint id, in memory or, when `backing` is set, in that
// credential store (as the listener keeps them); every call counted, failures
// on demand.
struct ApprovalStore {
  std::mutex mutex;
  std::shared_ptr<identity::CredentialStore> backing;  // set before use
  std::map<std::string, std::string> approvals;  // guarded by mutex; unused with a backing
  int reads = 0;                                 // guarded by mutex
  std::vector<std::pair<std::string, std::string>> writes;  // guarded by mutex
  std::vector<std::string> removals;                         // guarded by mutex
  bool failReads = false;
  bool failWrites = false;
  bool failRemovals = false;
  // When set, a read waits for it first (a store that keeps its caller, as a
  // keyring waiting for its user does).
  std::shared_future<void> holdReads;

  std::optional<std::string> read(const std::string& id);
  void write(const std::string& id, const std::string& approval);
  void remove(const std::string& id);
  std::optional<std::string> stored(const std::string& id);
};

// The approval store as the listener's handlers read it (their approval
// check); its reads are not counted.
class ApprovalCredentials final : public identity::CredentialStore {
 public:
  explicit ApprovalCredentials(std::shared_ptr<ApprovalStore> store) : store_(std::move(store)) {}
  void save(std::string_view id, support::ByteView secret) override;
  std::optional<support::Bytes> load(std::string_view id) override;
  void remove(std::string_view id) override;

 private:
  std::shared_ptr<ApprovalStore> store_;
};

// The reading end of a pipe that holds `text` and whose writing end is closed
// (standard input as the install mode reads it).
int pipeHolding(const std::string& text);

// An identity of the peer transport: its secret and endpoint id.
struct Identity {
  Identity();
  support::Bytes secret;
  std::string id;
};

// A scripted control service and a session of the Mac built on it.
class SessionRig {
 public:
  using Handler = std::function<support::Task<net::testing::ScriptedReply>(net::testing::ServedRequest)>;

  // The control service listens on 127.0.0.1 at `port`, any free one for 0
  // (443 needs a network namespace of the test's own).
  explicit SessionRig(boost::asio::io_context& io, std::uint16_t port = 0);
  ~SessionRig();

  // The session's configuration, with the control service of the rig.
  KivPairingSessionConfiguration configuration();
  KivPairingSession makeSession();
  IrohPairingControl control();
  // What a session serves with: the handlers of a start attempt whose gate
  // has `engine` attached (none: attached later, or never), over the rig's
  // approvals and clock, with `archive` as its image archive and `turns` as
  // its turn archive, its records to `log` (none: the process's store).
  std::shared_ptr<KivHandlerContext> handlers(std::shared_ptr<peer_engine::PeerEngine> engine,
                                              std::shared_ptr<history_images::IrohImageArchive> archive = nullptr,
                                              std::shared_ptr<history_images::IrohTurnArchive> turns = nullptr,
                                              std::shared_ptr<observability::LogSink> log = nullptr);

  // A reply of JSON text.
  static net::testing::ScriptedReply json(int status, std::string body);

  // The routes of the control service that a pairing and a revocation take,
  // for the rig's endpoint (`mac`): an invitation that expires 600 s after
  // `pairingNow`, its status, a challenge, a claim answered with a credential
  // signed with `keys` that names `pairingRelay`, the approval and its
  // status, a revocation (the phone's id kept in `revoked`); 404 otherwise.
  support::Task<net::testing::ScriptedReply> pairingRoutes(net::testing::ServedRequest request);
  // Answers every request with pairingRoutes.
  void servePairingRoutes();

  boost::asio::io_context& io;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  Handler handler;
  std::unique_ptr<net::testing::HttpsTestServer> server;
  ControlKeys keys;
  Identity mac;
  std::shared_ptr<ApprovalStore> store = std::make_shared<ApprovalStore>();
  std::mutex reportsMutex;
  std::vector<HostAttemptDiagnostic> reports;  // guarded by reportsMutex
  // Called with every diagnostic, on the reporting task (tests act on steps).
  std::function<void(const HostAttemptDiagnostic&)> onReport;
  std::string token = "kiv-token-1";
  // What pairingRoutes answers with (unix seconds; the relay's URL) and what it
  // was asked to revoke (on the rig's io_context).
  std::int64_t pairingNow = 1'900'000'000;
  std::string pairingRelay;
  std::vector<std::string> revoked;

  std::vector<HostAttemptDiagnostic> takeReports();
  std::vector<std::string> events();
};

}  // namespace varn::peer_listener::testing
