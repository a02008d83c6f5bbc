// The relay terminal channel's answers, grants and pairing keys, in a real
// engine over a scripted pane server, a cloud relay transport and the fake
// key store holding a real X25519 pairing.

#include <stdexcept>

#include "connector/engine/contracts/key_store.h"
#include "connector/engine/contracts/app_services.h"
#include "connector/pairing/pairing_book.h"
#include "connector/push/push_desk.h"
#include "connector/model/data_plane_replies.h"
#include "connector/requests/pane_requests.h"
#include "connector/requests/terminal_requests.h"
#include "connector/requests/tests/request_fixture.h"
#include "crypto/key_agreement.h"
#include "pairing/pairing_crypto.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_transport_error.h"
#include "support/tests/expect_raises.h"

namespace terminal_requests_test {

using namespace request_fixture;

// A pane server that counts a call before it can fail, so failed calls count too and a count of
// zero proves that it was never reached.
class CountingPanes final : public HerdrPaneServing {
 public:
  support::Task<std::vector<domain::HerdrPaneListing>> listPanes() override {
    ++calls;
    if (fail) throw std::runtime_error("gone");
    co_return panes;
  }
  support::Task<std::string> readPane(std::string, std::int64_t lines) override {
    ++calls;
    if (fail) throw std::runtime_error("gone");
    // With no text set, the answer is the line count itself, which shows in the reply what number
    // the handler passed on.
    co_return text.empty() ? std::to_string(lines) : text;
  }
  support::Task<void> sendText(std::string, std::string) override {
    ++calls;
    if (fail) throw std::runtime_error("gone");
    co_return;
  }
  std::vector<domain::HerdrPaneListing> panes{{"a", "t", "%1"}, {"b", "t", "%2"}, {"c", "t", "%3"}};
  std::string text;
  bool fail = false;
  int calls = 0;
};

// The handlers hold parts of the harness's engine, so `terminal` is declared after `h` and is
// destroyed before it. The destructor body stops the engine first, while all members are still
// alive.
struct TerminalFixture {
  TerminalFixture() {
    Harness::Options options;
    options.transport = cloud;
    h = std::make_unique<Harness>(std::move(options));
    terminal = std::make_unique<TerminalRequests>(h->core(), *h->slots.pairing, h->core().keyStore(),
                                                  h->core().cloudTransport(), installedPaneServer(h->core()));
    // Set after the handlers are made: they look up the installed server through the core, so a
    // test can also swap or remove it later.
    h->engine->setHerdrPaneServer(panes);
  }
  ~TerminalFixture() { h->stop(); }
  // Runs one request to its end and returns the reply as text. An exception from the handler comes
  // out of this call, which is how the refusal tests see it.
  std::string reply(const std::string& request, std::function<bool()> authorized = [] { return true; }) {
    const support::Bytes bytes = h->run(terminal->terminalReply(support::Bytes(request.begin(), request.end()),
                                                                std::move(authorized)));
    return std::string(bytes.begin(), bytes.end());
  }
  std::shared_ptr<FakeCloudTransport> cloud = std::make_shared<FakeCloudTransport>();
  std::unique_ptr<Harness> h;
  std::shared_ptr<CountingPanes> panes = std::make_shared<CountingPanes>();
  std::unique_ptr<TerminalRequests> terminal;
};

const std::string kList = R"({"v":1,"kind":"paneList","eco":"herdr","requestID":"t-1"})";
// `lines` goes into the JSON as it is, so "-1" becomes the number -1, and an empty string leaves
// the field out to exercise the default.
std::string readOf(const std::string& lines) {
  return R"({"v":1,"kind":"paneRead","eco":"herdr","requestID":"t-1","paneID":"%1")" +
         (lines.empty() ? std::string() : R"(,"lines":)" + lines) + "}";
}
const std::string kSend = R"({"v":1,"kind":"paneSendText","eco":"herdr","requestID":"t-1","paneID":"%1","text":"x"})";
// The replies are compared as whole strings, so the keys have to stay in the alphabetical order
// the encoder writes.
std::string unavailable(const std::string& kind, const std::string& reason) {
  return R"({"eco":"herdr","kind":")" + kind + R"(","requestID":"t-1","result":{"availability":"unavailable","reason":")" +
         reason + R"("},"v":2})";
}

TEST(TerminalRequests, PaneRequestsAreAnsweredWithinTheirBounds) {
  TerminalFixture f;
  // No `lines` in the request: the server is asked for 40.
  EXPECT_EQ(f.reply(readOf("")),
            R"({"eco":"herdr","kind":"paneReadResponse","requestID":"t-1","result":{"availability":"ok","text":"40"},"v":2})");
  // The accepted range is 1 to 2000, so these are the values just outside it and a negative one.
  // They are refused with a reason instead of being clamped.
  for (const std::string lines : {"0", "-1", "2001"}) {
    EXPECT_EQ(f.reply(readOf(lines)), unavailable("paneReadResponse", "invalid_lines")) << lines;
  }
  EXPECT_NE(f.reply(readOf("1")).find(R"("text":"1")"), std::string::npos);
  EXPECT_NE(f.reply(readOf("2000")).find(R"("text":"2000")"), std::string::npos);
  // The default read and the reads of 1 and 2000 make three calls; the three refused values never
  // got to the server.
  EXPECT_EQ(f.panes->calls, 3);
  EXPECT_NE(f.reply(kList).find(R"("panes":[{"agentID":"a","paneID":"%1","title":"t"})"), std::string::npos);
  EXPECT_EQ(field(f.h->log->withEvent("terminalPaneList").at(0), "count"), "3");
  EXPECT_EQ(f.reply(kSend),
            R"({"eco":"herdr","kind":"paneSendTextResponse","requestID":"t-1","result":{"availability":"ok"},"v":2})");

  f.panes->fail = true;
  EXPECT_EQ(f.reply(kList), unavailable("paneListResponse", "daemon_unreachable"));
  // A failed listing is logged as well, as the second record, with a word in place of the count.
  EXPECT_EQ(field(f.h->log->withEvent("terminalPaneList").at(1), "count"), "unavailable");
  EXPECT_EQ(f.reply(readOf("5")), unavailable("paneReadResponse", "daemon_unreachable"));
  // A failed send gets a reason of its own: the text may have reached the pane before the error,
  // so the device can't take it as not sent.
  EXPECT_EQ(f.reply(kSend), unavailable("paneSendTextResponse", "input_outcome_unknown"));

  f.h->engine->setHerdrPaneServer(nullptr);
  EXPECT_EQ(f.reply(kList), unavailable("paneListResponse", "daemon_unreachable"));
  // Here nothing was attempted, so the outcome is known and the reason differs from that of a send
  // that failed halfway.
  EXPECT_EQ(f.reply(kSend), unavailable("paneSendTextResponse", "no_pane_server"));
}

TEST(TerminalRequests, RepliesOverTheCapAreTooLarge) {
  // The size of a reply with empty text, made with the same request ID and ecosystem as readOf
  // uses, so the envelopes are equally long.
  const std::size_t overhead =
      DataPlaneCodec::encodePaneRead(std::string(), std::nullopt, "t-1", Ecosystem::herdr).size();
  TerminalFixture f;
  // An 'x' needs no escaping and adds one byte, so overhead plus text comes to exactly the cap,
  // which is still allowed. The one pushed below makes it cap + 1.
  f.panes->text = std::string(PaneRequests::replyCapBytes - overhead, 'x');
  EXPECT_EQ(f.reply(readOf("9")).size(), PaneRequests::replyCapBytes);
  f.panes->text.push_back('x');
  EXPECT_EQ(f.reply(readOf("9")), unavailable("paneReadResponse", "result_too_large"));
}

TEST(TerminalRequests, UnauthorizedOrForeignRequestsNeverReachThePaneServer) {
  TerminalFixture f;
  // A caller that is not authorized gets an exception, not an "unavailable" reply.
  EXPECT_THROW(f.reply(kList, [] { return false; }), boost::system::system_error);
  EXPECT_RAISES(relay::RelayTransportError::invalidResponse, {
    f.reply(R"({"v":1,"kind":"threadCatalog","eco":"paseo","requestID":"c"})");
  }) << "no error";
  EXPECT_ANY_THROW(f.reply("not json"));
  EXPECT_EQ(f.panes->calls, 0);
}

// Both halves of a real key agreement. The members initialize in order, so `record` can take the
// public key of `device` above it.
struct Pairing {
  crypto::X25519KeyPair connector = crypto::x25519GenerateKeyPair();
  crypto::X25519KeyPair device = crypto::x25519GenerateKeyPair();
  support::Bytes nonce = support::Bytes(32, 9);
  DeviceRecord record{device.publicKey, std::string("phone"), support::Date{0}};
};

// Fills the key store with what a grant is checked against. `fingerprint` goes only into the
// ledger slot, while the nonce is filed under the record's own device ID, so passing another value
// makes the slot disagree with the pairing.
void install(TerminalFixture& f, const Pairing& p, const std::string& fingerprint, support::Date tokenExpires,
             bool revoked = false) {
  CloudPairingLedger ledger;
  ledger.slots["relay-device"] = CloudPairingLedger::Slot{fingerprint, {}, support::Date{0}, tokenExpires, revoked};
  f.h->keyStore->ledger = ledger.encode();
  f.h->keyStore->privateKey = p.connector.privateKey;
  f.h->keyStore->devices = {p.record};
  f.h->keyStore->nonces[p.record.deviceID()] = p.nonce;
}

TEST(TerminalRequests, AGrantSealsWithThePairingKeyWhileTheDeviceIsAuthorized) {
  TerminalFixture f;
  Pairing p;
  const std::string fingerprint = p.record.deviceID();
  const support::Date later = f.h->core().now().addingSeconds(600);
  install(f, p, fingerprint, later);
  const support::Uuid terminalID = support::Uuid::random();
  const auto grant = f.terminal->grant(terminalID, "relay-device", fingerprint);
  ASSERT_TRUE(grant);
  // The device derives the same key from its half of the pairing.
  const support::Bytes deviceKey =
      pairing::PairingCrypto::connectorSessionKey(p.device.privateKey, p.connector.publicKey, p.nonce);
  // The cipher is built from the connector, relay device, fingerprint and terminal IDs as well as
  // the key, so the device has to name the same ones as the grant.
  const relay::RelayTerminalCipher device(deviceKey, f.cloud->connectorID(), "relay-device", fingerprint, terminalID);
  // Sealed and opened with the same sequence number, 0, and the same direction.
  const support::Bytes sealed = grant->cipher->seal(support::Bytes{'h', 'i'}, 0,
                                                    relay::RelayTerminalCipher::Direction::response);
  EXPECT_EQ(device.open(sealed, 0, relay::RelayTerminalCipher::Direction::response), (support::Bytes{'h', 'i'}));
  EXPECT_TRUE(grant->isAuthorized());
  // The grant made earlier turns unauthorized too: it checks the pairing anew when asked and does
  // not keep the answer from when it was issued.
  f.h->slots.pairing->revoke(fingerprint);
  EXPECT_FALSE(grant->isAuthorized());
  EXPECT_FALSE(f.terminal->grant(terminalID, "relay-device", fingerprint));
  // A new authorization epoch ends the grant for good.
  f.h->slots.pairing->readmit(fingerprint);
  // Without the readmission before it, the revocation alone would keep the next check false and
  // the epoch would go untested.
  f.h->slots.pairing->advanceAuthEpoch();
  EXPECT_FALSE(grant->isAuthorized());
}

TEST(TerminalRequests, TheLedgerDecidesWhoGetsAGrant) {
  struct Case {
    std::string name;
    std::function<void(TerminalFixture&, const Pairing&)> setup;
  };
  // Each case spoils one condition of an otherwise good pairing. The expiry case sets the token to
  // end at the current instant: the end itself already counts as expired.
  const std::vector<Case> cases = {
      {"another fingerprint",
       [](TerminalFixture& f, const Pairing& p) { install(f, p, "other", f.h->core().now().addingSeconds(60)); }},
      {"revoked slot",
       [](TerminalFixture& f, const Pairing& p) {
         // The token still has 60 seconds to run, so only the revoked flag can refuse it.
         install(f, p, p.record.deviceID(), f.h->core().now().addingSeconds(60), true);
       }},
      {"token expired now",
       [](TerminalFixture& f, const Pairing& p) { install(f, p, p.record.deviceID(), f.h->core().now()); }},
      {"no nonce",
       [](TerminalFixture& f, const Pairing& p) {
         install(f, p, p.record.deviceID(), f.h->core().now().addingSeconds(60));
         // The session key is derived from the nonce, so the key pair and a valid slot are not
         // enough without it.
         f.h->keyStore->nonces.clear();
       }},
      {"hellos rejected",
       [](TerminalFixture& f, const Pairing& p) {
         install(f, p, p.record.deviceID(), f.h->core().now().addingSeconds(60));
         // Ledger, keys and nonce are all in order here; the refusal comes from the engine's own
         // state.
         engine_fakes::EngineProbe(f.h->core()).refuseHellos();
       }},
  };
  for (const auto& c : cases) {
    // A new engine, key store and pairing for each case, so no setup leaks into the next.
    TerminalFixture f;
    Pairing p;
    c.setup(f, p);
    EXPECT_FALSE(f.terminal->grant(support::Uuid::random(), "relay-device", p.record.deviceID())) << c.name;
  }
}

}  // namespace terminal_requests_test
