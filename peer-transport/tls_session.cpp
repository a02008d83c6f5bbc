/*
 * Sets up TLS 1.3 for QUIC connections whose two sides prove Ed25519 keys instead of showing
 * certificate chains. The credentials hand the local key pair to GnuTLS, and each session built on
 * them checks the peer's raw key during the handshake, turns it into an endpoint id and lets the
 * caller's check admit or refuse it. GnuTLS and ngtcp2 find their way back through the session's
 * user pointer, so the state behind it lives on the heap at a fixed address. The last function
 * gives ngtcp2 the matching crypto callbacks.
 */
#include "peer-transport/tls_session.h"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "peer-transport/quic_error.h"
#include "support/error.h"

namespace varn::peer_transport {
namespace {

using support::raise;

// DER prefixes of an Ed25519 SubjectPublicKeyInfo (RFC 8410) and of a PKCS #8
// private key holding an Ed25519 seed; the 32 key bytes follow each.
constexpr std::array<std::uint8_t, 12> kSpkiPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                      0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::array<std::uint8_t, 16> kPkcs8Prefix = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                       0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// TLS 1.3 only, the AEADs that QUIC's GnuTLS helper supports, raw public keys
// only in both directions, Ed25519 signatures only, no middlebox compatibility.
constexpr const char* kPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK:-SIGN-ALL:+SIGN-EDDSA-ED25519:"
    "%DISABLE_TLS13_COMPAT_MODE";

constexpr std::size_t kMaxProtocolIdBytes = 255;  // an ALPN entry's length is one byte

// The array sizes are part of the types, so just a 32-byte key fits. The results are 44 bytes for
// the public key and 48 for the private one.
template <std::size_t N>
std::vector<std::uint8_t> der(const std::array<std::uint8_t, N>& prefix, const std::array<std::uint8_t, 32>& key) {
  std::vector<std::uint8_t> out(prefix.begin(), prefix.end());
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

}  // namespace

TlsCredentials::TlsCredentials(const SecretKey& secret) {
  if (gnutls_certificate_allocate_credentials(&credentials_) != GNUTLS_E_SUCCESS) {
    raise(QuicError::tlsFailure, "cannot allocate credentials");
  }
  auto spki = der(kSpkiPrefix, secret.endpointId().bytes());
  auto pkcs8 = der(kPkcs8Prefix, secret.bytes());
  // The datums point into the two vectors, which therefore have to live until the call below
  // returns.
  gnutls_datum_t publicKey{spki.data(), static_cast<unsigned>(spki.size())};
  gnutls_datum_t privateKey{pkcs8.data(), static_cast<unsigned>(pkcs8.size())};
  const int rv = gnutls_certificate_set_rawpk_key_mem(credentials_, &publicKey, &privateKey, GNUTLS_X509_FMT_DER,
                                                      nullptr, 0, nullptr, 0, 0);
  std::fill(pkcs8.begin(), pkcs8.end(), 0);
  if (rv != GNUTLS_E_SUCCESS) {
    // A constructor that throws never gets its destructor run, so the credentials are freed by
    // hand.
    gnutls_certificate_free_credentials(credentials_);
    raise(QuicError::tlsFailure, gnutls_strerror(rv));
  }
}

TlsCredentials::~TlsCredentials() { gnutls_certificate_free_credentials(credentials_); }

struct TlsSession::State {
  // Must stay the object that the session's user pointer names: the ngtcp2
  // crypto helper reads it to find the connection.
  ngtcp2_crypto_conn_ref ref{};
  // Null until gnutls_init succeeds and again after a failed setup.
  gnutls_session_t session = nullptr;
  // A copy of the caller's text, kept for comparing with the protocol that the handshake selects.
  std::string protocol;
  PeerCheck check;
  // Asked anew at each callback instead of storing a pointer, so the connection may be created
  // after the session.
  ConnectionLookup connection;
  // Set as the last step of a successful verify(), so a key that was turned away never appears
  // here.
  std::optional<EndpointId> peer;
  // Tells a refusal by the caller's check apart from a key that was malformed or of the wrong
  // type, which leaves this false.
  bool refused = false;

  static ngtcp2_conn* lookup(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<State*>(ref->user_data)->connection();
  }

  // GnuTLS calls this once the peer's key and its CertificateVerify signature
  // have been checked; anything but 0 fails the handshake.
  static int verify(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto* self = static_cast<State*>(ref->user_data);
    // With another certificate type the bytes below would not be a bare public key, so the type is
    // settled first.
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) {
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    unsigned count = 0;
    const gnutls_datum_t* keys = gnutls_certificate_get_peers(session, &count);
    // The order matters: the size, 12 + 32 = 44 bytes, is known to be right before the prefix is
    // compared and the key is cut out behind it.
    if (keys == nullptr || count != 1 || keys[0].size != kSpkiPrefix.size() + kEndpointIdBytes ||
        !std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), keys[0].data)) {
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    auto id = EndpointId::fromBytes(std::span(keys[0].data + kSpkiPrefix.size(), kEndpointIdBytes));
    if (!id) return GNUTLS_E_CERTIFICATE_ERROR;
    bool admitted = true;
    // Without a check, any well-formed key is admitted.
    if (self->check) {
      // Nothing may unwind through GnuTLS: a check that throws refuses.
      try {
        admitted = self->check(*id);
      } catch (...) {
        admitted = false;
      }
    }
    if (!admitted) {
      self->refused = true;
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    self->peer = *id;
    return 0;
  }
};

TlsSession::TlsSession(TlsRole role, const TlsCredentials& credentials, std::string_view applicationProtocol,
                       PeerCheck check, ConnectionLookup connection)
    : state_(std::make_unique<State>()) {
  // Checked before anything is allocated in GnuTLS, so raising here leaves nothing to release.
  if (applicationProtocol.empty() || applicationProtocol.size() > kMaxProtocolIdBytes) {
    raise(QuicError::invalidConfiguration, "application protocol id must be 1 to 255 bytes");
  }
  State& s = *state_;
  s.protocol = std::string(applicationProtocol);
  s.check = std::move(check);
  s.connection = std::move(connection);
  s.ref.get_conn = &State::lookup;
  s.ref.user_data = &s;

  // Raw public keys have to be enabled here as well as in the priorities. QUIC does not use TLS's
  // EndOfEarlyData message, and without tickets no session is resumed, so each connection goes
  // through a full handshake with the peer's key.
  const unsigned flags = (role == TlsRole::server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_RAWPK |
                         GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS;
  if (gnutls_init(&s.session, flags) != GNUTLS_E_SUCCESS) raise(QuicError::tlsFailure, "gnutls_init");
  // The destructor does not run when the constructor throws, so every later failure has to come
  // through here to release the session before raising.
  auto fail = [&](const char* what, int rv) {
    gnutls_deinit(s.session);
    s.session = nullptr;
    raise(QuicError::tlsFailure, std::string(what) + ": " + gnutls_strerror(rv));
  };
  int rv = role == TlsRole::server ? ngtcp2_crypto_gnutls_configure_server_session(s.session)
                                   : ngtcp2_crypto_gnutls_configure_client_session(s.session);
  // The ngtcp2 helper's result is not a GnuTLS error code, so a general one stands in for the
  // message.
  if (rv != 0) fail("ngtcp2 session setup", GNUTLS_E_INTERNAL_ERROR);
  if ((rv = gnutls_priority_set_direct(s.session, kPriorities, nullptr)) != GNUTLS_E_SUCCESS) fail("priorities", rv);
  if ((rv = gnutls_credentials_set(s.session, GNUTLS_CRD_CERTIFICATE, credentials.native())) != GNUTLS_E_SUCCESS) {
    fail("credentials", rv);
  }
  // A server does not ask for the client's key by default. Requiring it makes a client without one
  // fail the handshake, instead of leaving peer() empty on a finished connection.
  if (role == TlsRole::server) gnutls_certificate_server_set_request(s.session, GNUTLS_CERT_REQUIRE);
  // Points at the copy in the state, not at the caller's view.
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(s.protocol.data()), static_cast<unsigned>(s.protocol.size())};
  if ((rv = gnutls_alpn_set_protocols(s.session, &alpn, 1, GNUTLS_ALPN_MANDATORY)) != GNUTLS_E_SUCCESS) {
    fail("application protocol", rv);
  }
  gnutls_session_set_verify_function(s.session, &State::verify);
  // The pointer names `ref`, not the state itself, because the ngtcp2 helper expects that type;
  // verify() takes the same path and reaches the state through user_data.
  gnutls_session_set_ptr(s.session, &s.ref);
}

TlsSession::~TlsSession() {
  // Runs while the state still exists, so the session's user pointer is valid to the end.
  if (state_->session != nullptr) gnutls_deinit(state_->session);
}

gnutls_session_int* TlsSession::native() const { return state_->session; }

std::optional<EndpointId> TlsSession::peer() const { return state_->peer; }

bool TlsSession::peerRefused() const { return state_->refused; }

// False as well while nothing has been selected, such as before the handshake or when the peer's
// answer names no protocol.
bool TlsSession::protocolAgreed() const {
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(state_->session, &selected) != GNUTLS_E_SUCCESS) return false;
  return std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) == state_->protocol;
}

// The roles differ at the start: a client derives its initial keys by itself and may receive a
// Retry, while a server derives them from the client's first packet. The remaining callbacks serve
// both.
void setCryptoCallbacks(ngtcp2_callbacks& c, TlsRole role) {
  if (role == TlsRole::client) {
    c.client_initial = ngtcp2_crypto_client_initial_cb;
    c.recv_retry = ngtcp2_crypto_recv_retry_cb;
  } else {
    c.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  }
  c.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  c.encrypt = ngtcp2_crypto_encrypt_cb;
  c.decrypt = ngtcp2_crypto_decrypt_cb;
  c.hp_mask = ngtcp2_crypto_hp_mask_cb;
  c.update_key = ngtcp2_crypto_update_key_cb;
  c.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  c.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  c.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  c.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  // Has no captures, so it converts to the plain function pointer that ngtcp2 stores; the bytes
  // come from libsodium.
  c.rand = [](std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) { randombytes_buf(dest, length); };
}

}  // namespace varn::peer_transport
