/*
 * Plays the control server and the approval storage for pairing-session tests. SessionRig runs a
 * test HTTPS server on the given io_context, passes its requests to a replaceable handler, and
 * builds sessions and handler contexts that share its clock and store. ApprovalStore can hold or
 * fail operations on request, and ApprovalCredentials presents the same store through a credential
 * interface. One key pair ties the sides together: the claims route signs with the secret key, and
 * the session configuration carries the public one.
 */
#include "peer-listener/testing/listener_test_support.h"

#include <unistd.h>

#include <stdexcept>

#include "crypto/random_bytes.h"
#include "crypto/signatures.h"
#include "history-images/history_image_http.h"
#include "peer-listener/kiv_business_engine.h"
#include "peer-bindings/peer_client.h"
#include "peer-protocol/message_json_impl.h"
#include "peer-protocol/pairing_records.h"
#include "support/json_codec.h"

namespace varn::peer_listener::testing {

using support::Bytes;
using support::Task;

ControlKeys::ControlKeys() : seed(crypto::randomBytes(32)) {
  const auto pair = crypto::ed25519KeypairFromSeed(seed);
  publicKey = pair.publicKey;
  secretKey = pair.secretKey;
}

std::string ControlKeys::credential(const std::string& kiv, const std::string& tolm, const std::string& invite,
                                    const std::string& claim, std::int64_t expires) const {
  const std::string payload = peer_protocol::IrohPairingCredential{kiv, tolm, invite, claim, expires}.payload();
  // The signature covers the payload's own bytes, not their hex text, so a verifier has to decode
  // the part before the dot first.
  const Bytes signature = crypto::detachedSign(support::asBytes(payload), secretKey);
  return peer_protocol::pairingHex(support::asBytes(payload)) + "." + peer_protocol::pairingHex(signature);
}

std::optional<std::string> ApprovalStore::read(const std::string& id) {
  std::shared_future<void> hold;
  {
    std::lock_guard lock(mutex);
    ++reads;
    // Copied under the lock but waited on without it, so a held read does not block writes or
    // stored(). The read is counted first, so a test can see that it has arrived.
    hold = holdReads;
  }
  // A default-made future has no state to wait on, so without a hold the read goes straight on.
  if (hold.valid()) hold.wait();
  std::lock_guard lock(mutex);
  // Checked after the wait, so a test can hold a read and then decide that it fails.
  if (failReads) throw std::runtime_error("the approval store cannot be read");
  if (backing) {
    const auto secret = backing->load(id);
    if (!secret) return std::nullopt;
    return support::toString(*secret);
  }
  const auto found = approvals.find(id);
  if (found == approvals.end()) return std::nullopt;
  return found->second;
}

void ApprovalStore::write(const std::string& id, const std::string& approval) {
  std::lock_guard lock(mutex);
  // A refused write throws before it is listed, so writes holds only those that passed this check.
  if (failWrites) throw std::runtime_error("the approval store cannot be written");
  writes.emplace_back(id, approval);
  if (backing) {
    backing->save(id, support::asBytes(approval));
    return;
  }
  approvals[id] = approval;
}

void ApprovalStore::remove(const std::string& id) {
  std::lock_guard lock(mutex);
  if (failRemovals) throw std::runtime_error("the approval cannot be removed");
  // Listed even when no approval has this id; erasing an absent id does nothing.
  removals.push_back(id);
  if (backing) {
    backing->remove(id);
    return;
  }
  approvals.erase(id);
}

// Looks up as read() does but is not counted, held or failed, so a test can check the contents
// without disturbing the reads it measures.
std::optional<std::string> ApprovalStore::stored(const std::string& id) {
  std::lock_guard lock(mutex);
  if (backing) {
    const auto secret = backing->load(id);
    if (!secret) return std::nullopt;
    return support::toString(*secret);
  }
  const auto found = approvals.find(id);
  if (found == approvals.end()) return std::nullopt;
  return found->second;
}

void ApprovalCredentials::save(std::string_view id, support::ByteView secret) {
  store_->write(std::string(id), support::toString(secret));
}

std::optional<support::Bytes> ApprovalCredentials::load(std::string_view id) {
  // Goes through stored(), so loads escape holdReads, failReads and the count, while save and
  // remove do obey failWrites and failRemovals.
  const std::optional<std::string> approval = store_->stored(std::string(id));
  if (!approval) return std::nullopt;
  return support::toBytes(*approval);
}

void ApprovalCredentials::remove(std::string_view id) { store_->remove(std::string(id)); }

// Gives the read end, which the caller must close. The write end is closed here, so a reader gets
// the text and then end of file.
int pipeHolding(const std::string& text) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("no pipe");
  // Nothing reads yet, so the text has to fit in the pipe's buffer.
  if (::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("pipe full");
  ::close(ends[1]);
  return ends[0];
}

// id is computed from secret, so secret has to be declared first: members are initialised in
// declaration order.
Identity::Identity() : secret(peer_bindings::generateIdentity()), id(peer_bindings::endpointIdentity(secret)) {}

SessionRig::SessionRig(boost::asio::io_context& io, std::uint16_t port) : io(io) {
  clock->setNow(support::Date::fromUnixSeconds(1'900'000'000));
  handler = [](net::testing::ServedRequest) -> Task<net::testing::ScriptedReply> { co_return json(500, "{}"); };
  // The lambda looks up handler at each request, so a test can replace it while the server runs.
  // It captures this, so the rig must stay at its address.
  server = std::make_unique<net::testing::HttpsTestServer>(
      io, [this](net::testing::ServedRequest request) { return handler(std::move(request)); }, port);
}

SessionRig::~SessionRig() {
  // The server goes first, while handler and the other members its requests reach still exist.
  server.reset();
  for (int i = 0; i < 100; ++i) {
    // Once the context has run out of work it is stopped, and poll() would return at once without
    // restart(). The repeated rounds also run handlers that earlier ones have queued, without
    // waiting for new events.
    io.restart();
    io.poll();
  }
}

net::testing::ScriptedReply SessionRig::json(int status, std::string body) {
  net::testing::ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  if (!body.empty()) reply.pieces.push_back(std::move(body));
  return reply;
}

Task<net::testing::ScriptedReply> SessionRig::pairingRoutes(net::testing::ServedRequest request) {
  const auto body = support::parseJson(request.body);
  // A missing key reads as an empty string.
  const auto text = [&](const char* key) { return body.contains(key) ? body[key].get<std::string>() : std::string(); };
  const auto hex = [](char digit, std::size_t length) { return std::string(length, digit); };
  if (request.target == "/pairing/v1/invites") {
    co_return json(200, peer_protocol::encodeMessage(
                            peer_protocol::IrohPairingInvite{1, hex('1', 32), hex('2', 64), mac.id, pairingNow + 600}));
  }
  if (request.target == "/pairing/v1/invites/status") {
    co_return json(200, support::writeJson(support::Json{{"state", "pairing"}, {"expires", pairingNow + 600}}));
  }
  if (request.target == "/pairing/v1/challenges") {
    co_return json(200, peer_protocol::encodeMessage(
                            peer_protocol::IrohPairingChallenge{hex('3', 32), hex('4', 64), pairingNow + 300}));
  }
  if (request.target == "/pairing/v1/claims") {
    // Signed with keys, so it checks against the public key that configuration() hands to the
    // session. It expires at pairingNow + 600, as the invite does.
    const std::string credential =
        keys.credential(mac.id, text("tolm"), text("invite"), text("claim"), pairingNow + 600);
    co_return json(200, support::writeJson(support::Json{{"credential", credential}, {"relay", pairingRelay}}));
  }
  if (request.target == "/pairing/v1/approve" || request.target == "/pairing/v1/status") {
    co_return json(200, support::writeJson(support::Json{{"paired", true}, {"claim", text("claim")}}));
  }
  if (request.target == "/pairing/v1/revoke") {
    revoked.push_back(text("tolm"));
    co_return json(200, R"({"ok":true})");
  }
  // Targets are compared whole, so a known path with a query string also ends here.
  co_return json(404, R"({"error":"unknown"})");
}

void SessionRig::servePairingRoutes() {
  handler = [this](net::testing::ServedRequest request) { return pairingRoutes(std::move(request)); };
}

IrohPairingControl SessionRig::control() {
  return IrohPairingControl::make(server->origin(), PairingControlSettings{"127.0.0.1", server->trust()},
                                  io.get_executor(), clock);
}

KivPairingSessionConfiguration SessionRig::configuration() {
  // The approval callbacks capture this copy and not the rig. The report callback captures this,
  // so the rig has to outlive the sessions it makes.
  auto approvals = store;
  return KivPairingSessionConfiguration{
      control(),
      keys.publicKey,
      mac.id,
      token,
      "Test Mac",
      std::nullopt,
      [approvals](const std::string& id) { return approvals->read(id); },
      [approvals](const std::string& id, const std::string& approval) { approvals->write(id, approval); },
      [this](const HostAttemptDiagnostic& diagnostic) {
        {
          std::lock_guard lock(reportsMutex);
          reports.push_back(diagnostic);
        }
        // Called after the lock is released, so onReport may itself call takeReports(), which
        // takes the same lock.
        if (onReport) onReport(diagnostic);
      }};
}

KivPairingSession SessionRig::makeSession() {
  auto objectStore = std::make_shared<history_images::IrohHistoryImageHTTP>(
      io.get_executor(), history_images::ObjectStorageSettings{"127.0.0.1", server->trust()}, clock);
  return KivPairingSession(configuration(), objectStore, io.get_executor(), clock);
}

std::shared_ptr<KivHandlerContext> SessionRig::handlers(std::shared_ptr<peer_engine::PeerEngine> engine,
                                                        std::shared_ptr<history_images::IrohImageArchive> archive,
                                                        std::shared_ptr<history_images::IrohTurnArchive> turns,
                                                        std::shared_ptr<observability::LogSink> log) {
  auto gate = std::make_shared<KivBusinessEngine>(clock, std::chrono::seconds(10), nullptr);
  // A null engine leaves the gate with nothing attached.
  if (engine) gate->attach(std::move(engine));
  // Every product feature counts as enabled, and approvals go to the same store that the sessions
  // use.
  return std::make_shared<KivHandlerContext>(KivHandlerContext{
      std::move(gate), KivListenerLog(std::move(log), clock), std::move(archive), std::move(turns),
      std::make_shared<ApprovalCredentials>(store), "LISTENER", clock->monotonicNow(), clock,
      [](domain::ProductFeature) { return true; }});
}

std::vector<HostAttemptDiagnostic> SessionRig::takeReports() {
  std::lock_guard lock(reportsMutex);
  // Leaves an empty list behind, so each report is returned once.
  return std::exchange(reports, {});
}

std::vector<std::string> SessionRig::events() {
  std::vector<std::string> names;
  // Drains the reports too, so a test that needs more than the event names calls takeReports()
  // instead.
  for (const auto& report : takeReports()) names.push_back(report.event);
  return names;
}

}  // namespace varn::peer_listener::testing
