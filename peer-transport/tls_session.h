#pragma once
// TLS 1.3 for QUIC with raw public keys (RFC 7250), inside the library.
//
// Both ends present their Ed25519 public key as a bare SubjectPublicKeyInfo and
// prove it with an Ed25519 CertificateVerify signature; there are no
// certificates, names or authorities. Authentication is mutual: a server
// requires the client's key, so it learns the client's endpoint id from the
// handshake. Each session offers and requires exactly one application protocol
// (ALPN). Resumption is off, so every connection authenticates both keys afresh.
//
// The peer check runs during the handshake, after the peer has proved
// possession of its key: returning false fails the handshake with the TLS alert
// bad_certificate, which QUIC carries as CRYPTO_ERROR 0x12a.
//
// A session is tied to one ngtcp2 connection through `connection`, which the
// ngtcp2 crypto helper calls to find it. Not thread-safe; used on the owning
// connection's executor only. GnuTLS and ngtcp2 types are only forward-declared
// here.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "peer-transport/endpoint_id.h"

struct gnutls_session_int;
struct gnutls_certificate_credentials_st;
struct ngtcp2_conn;
struct ngtcp2_callbacks;

namespace varn::peer_transport {

// The endpoint's key as GnuTLS credentials, shared by all its sessions.
class TlsCredentials {
 public:
  // Throws support::Error(QuicError::tlsFailure) when GnuTLS refuses the key.
  explicit TlsCredentials(const SecretKey& secret);
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  gnutls_certificate_credentials_st* native() const { return credentials_; }

 private:
  gnutls_certificate_credentials_st* credentials_ = nullptr;
};

enum class TlsRole { client, server };

class TlsSession {
 public:
  // Decides whether a peer that proved this key may proceed.
  using PeerCheck = std::function<bool(const EndpointId&)>;
  // Finds the ngtcp2 connection that the session belongs to.
  using ConnectionLookup = std::function<ngtcp2_conn*()>;

  // Throws support::Error(QuicError::tlsFailure) when GnuTLS cannot set the
  // session up, QuicError::invalidConfiguration for an unusable protocol id.
  TlsSession(TlsRole role, const TlsCredentials& credentials, std::string_view applicationProtocol,
             PeerCheck check, ConnectionLookup connection);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  gnutls_session_int* native() const;

  // The peer's id once it has proved its key and passed the check.
  std::optional<EndpointId> peer() const;
  // True when the peer presented a usable key that the check refused.
  bool peerRefused() const;
  // True when the negotiated application protocol is exactly ours; meaningful
  // once the handshake has completed.
  bool protocolAgreed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sets the callbacks through which ngtcp2 runs a connection's TLS and its
// packet protection with the GnuTLS helper (and draws random bytes), for a
// connection in `role`; the application's own callbacks are left alone.
void setCryptoCallbacks(ngtcp2_callbacks& callbacks, TlsRole role);

}  // namespace varn::peer_transport
