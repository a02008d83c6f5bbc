// The QUIC handshake itself, driven straight through ngtcp2 and its GnuTLS
// helper on loopback UDP: both ends present raw Ed25519 public keys (RFC 7250)
// under TLS 1.3, each learns and checks the other's key, and one stream
// carries bytes both ways. This pins what the connection layer stands on.

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "peer-transport/quic_endpoint.h"
#include "peer-transport/tls_session.h"

namespace varn::peer_transport {
namespace rawpk_handshake_test {

// Nanoseconds on the steady clock, the unit ngtcp2 expects for its timestamps. The initial
// timestamp and each later read and write take their time from here, so they share one clock that
// never runs backwards.
std::uint64_t now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The same fill gives the same key, so the tests can name fixed identities: 1 is the server, 2 the
// client and 9 a key that neither end holds.
SecretKey keyFrom(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(fill);
  return *SecretKey::fromBytes(seed);
}

// One end: a UDP socket on 127.0.0.1, an ngtcp2 connection and a TLS session.
struct Side {
  // ngtcp2 and the TLS session's lambda keep the address of this object, so a Side has to stay
  // where it was built for as long as its connection exists.
  const bool server;
  SecretKey key;
  // Handed to the TLS session as its peer check. It may be null: the first test leaves the server
  // without one, and the handshake still completes with the client's key known.
  std::function<bool(const EndpointId&)> check;
  // Built from the key, which must stay declared above it: members are initialised in declaration
  // order, so the other order would read a key that does not exist yet.
  TlsCredentials credentials{key};
  int socket = -1;
  sockaddr_in local{};
  sockaddr_in remote{};
  // Null until dial() creates it on the client or the first datagram does on the server. flush()
  // and drain() both test for this.
  ngtcp2_conn* conn = nullptr;
  std::unique_ptr<TlsSession> tls;
  bool handshakeDone = false;
  // The client sets this when it opens the stream; the server learns it from the first data that
  // arrives, and can then reply on the same stream.
  std::int64_t stream = -1;
  std::string received;
  bool fin = false;
  // The first error from reading a packet, kept for good. Once it is set, flush() writes nothing
  // more and drain() only empties the socket.
  int readError = 0;
  std::optional<ngtcp2_connection_close_error> peerClose;
  std::string peerReason;

  Side(bool isServer, SecretKey secret, std::function<bool(const EndpointId&)> peerCheck)
      : server(isServer), key(std::move(secret)), check(std::move(peerCheck)) {
    // Non-blocking, because drain() reads until recvfrom has nothing left; a blocking socket would
    // hang there.
    socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
    // The port was left at zero for the kernel to choose, so the real one is read back here.
    // dial() copies it from the server's local address.
    socklen_t length = sizeof local;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
  }
  ~Side() {
    // The destructor body runs before the members are destroyed, so the connection goes while the
    // TLS session set as its native handle still exists. A server that was never contacted has no
    // connection to delete.
    if (conn != nullptr) ngtcp2_conn_del(conn);
    ::close(socket);
  }

  // The path holds pointers into this object, not copies, and `remote` must already be filled in:
  // dial() and drain() set it before they get here.
  ngtcp2_path path() {
    ngtcp2_path p{};
    p.local = {reinterpret_cast<sockaddr*>(&local), sizeof local};
    p.remote = {reinterpret_cast<sockaddr*>(&remote), sizeof remote};
    return p;
  }

  static ngtcp2_callbacks callbacks(bool server) {
    ngtcp2_callbacks c{};
    // Installs the TLS side of the callbacks first; the ones below add what this test needs on
    // top. Their last `self` argument is the Side given when the connection was created.
    setCryptoCallbacks(c, server ? TlsRole::server : TlsRole::client);
    c.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void*) {
      randombytes_buf(cid->data, length);
      cid->datalen = length;
      randombytes_buf(token, NGTCP2_STATELESS_RESET_TOKENLEN);
      return 0;
    };
    c.handshake_completed = [](ngtcp2_conn*, void* self) {
      static_cast<Side*>(self)->handshakeDone = true;
      return 0;
    };
    c.recv_stream_data = [](ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
                            const std::uint8_t* data, std::size_t length, void* self, void*) {
      auto* side = static_cast<Side*>(self);
      side->stream = id;
      side->received.append(reinterpret_cast<const char*>(data), length);
      if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) side->fin = true;
      // Returns the credit just used, for the stream and for the whole connection. ngtcp2 does not
      // widen these windows by itself, so without this a peer would stall after 65536 bytes on one
      // stream.
      ngtcp2_conn_extend_max_stream_offset(conn, id, length);
      ngtcp2_conn_extend_max_offset(conn, length);
      return 0;
    };
    return c;
  }

  static void parameters(ngtcp2_settings& settings, ngtcp2_transport_params& params) {
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now();
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = 4;
    // The "local" limit covers streams this side opens and the "remote" one those the peer opens.
    // Here the client receives the reply under the first, and the server receives the request
    // under the second.
    params.initial_max_stream_data_bidi_local = 1 << 16;
    params.initial_max_stream_data_bidi_remote = 1 << 16;
    params.initial_max_data = 1 << 20;
    params.max_idle_timeout = 10 * NGTCP2_SECONDS;
  }

  // Called last in dial() and accept(), once the connection exists and before any packet is read
  // or written. The lambda looks `conn` up when it is called, not when the session is built.
  void makeTls() {
    tls = std::make_unique<TlsSession>(server ? TlsRole::server : TlsRole::client, credentials, kApplicationProtocol,
                                       check, [this] { return conn; });
    ngtcp2_conn_set_tls_native_handle(conn, tls->native());
  }

  // Prepares the connection but sends nothing; the first flush() writes the opening packet. The
  // server's socket is already bound by its constructor, so its address is known.
  void dial(const Side& server) {
    remote = server.local;
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    parameters(settings, params);
    ngtcp2_cid dcid{}, scid{};
    dcid.datalen = scid.datalen = 16;
    // The client has to invent the server's first connection id. QUIC wants it unpredictable and
    // at least 8 bytes long; 16 are used here.
    randombytes_buf(dcid.data, 16);
    randombytes_buf(scid.data, 16);
    const auto cb = callbacks(false);
    auto p = path();
    ASSERT_EQ(ngtcp2_conn_client_new(&conn, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                     this),
              0);
    makeTls();
  }

  void accept(const std::uint8_t* data, std::size_t length) {
    ngtcp2_pkt_hd header{};
    ASSERT_EQ(ngtcp2_accept(&header, data, length), 0);
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    parameters(settings, params);
    // QUIC has the server repeat the destination id of the client's first packet in its transport
    // parameters. The client compares it with the one it sent, so leaving this out would fail the
    // handshake.
    params.original_dcid = header.dcid;
    ngtcp2_cid scid{};
    scid.datalen = 16;
    randombytes_buf(scid.data, 16);
    const auto cb = callbacks(true);
    auto p = path();
    // The client's source id becomes the id this side sends to, while the fresh `scid` is the one
    // the client will use from now on.
    ASSERT_EQ(ngtcp2_conn_server_new(&conn, &header.scid, &scid, &p, header.version, &cb, &settings, &params, nullptr,
                                     this),
              0);
    makeTls();
  }

  // Writes every packet ngtcp2 has, with `data` (and a FIN) on `stream` when given.
  void flush(const std::string* data = nullptr) {
    // run() flushes both ends in its first round, when the server has no connection yet, so that
    // call has to be harmless.
    if (conn == nullptr || readError != 0) return;
    std::uint8_t buffer[1500];
    bool pending = data != nullptr;
    for (;;) {
      ngtcp2_path_storage storage;
      ngtcp2_path_storage_zero(&storage);
      ngtcp2_pkt_info info{};
      // ngtcp2 leaves this at -1 when a packet carries no stream data. Zero or more means the data
      // went in, and `pending` is then cleared, so `data` must fit into one packet, as the 23-byte
      // request does.
      ngtcp2_ssize accepted = -1;
      ngtcp2_vec vec{pending ? reinterpret_cast<std::uint8_t*>(const_cast<char*>(data->data())) : nullptr,
                     pending ? data->size() : 0};
      // Each call produces at most one packet. Without pending data the stream is -1 and the
      // vector count 0, which still lets out handshake messages and acknowledgements.
      const auto written =
          ngtcp2_conn_writev_stream(conn, &storage.path, &info, buffer, sizeof buffer, &accepted,
                                    pending ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0, pending ? stream : -1, &vec,
                                    pending ? 1 : 0, now());
      ASSERT_GE(written, 0) << ngtcp2_strerror(static_cast<int>(written));
      if (accepted >= 0) pending = false;
      if (written == 0) return;
      ::sendto(socket, buffer, static_cast<std::size_t>(written), 0, reinterpret_cast<sockaddr*>(&remote),
               sizeof remote);
    }
  }

  // Feeds every waiting datagram to ngtcp2; returns how many there were.
  int drain() {
    int count = 0;
    std::uint8_t buffer[65536];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const auto n = ::recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) return count;
      ++count;
      // The first datagram creates the server's connection. `remote` is set before accept(), which
      // needs it for the path, and the same datagram then goes on to be read below.
      if (conn == nullptr) {
        remote = from;
        accept(buffer, static_cast<std::size_t>(n));
      }
      if (readError != 0) continue;
      auto p = path();
      ngtcp2_pkt_info info{};
      const int rv = ngtcp2_conn_read_pkt(conn, &p, &info, buffer, static_cast<std::size_t>(n), now());
      if (rv == 0) continue;
      readError = rv;
      // The peer has closed the connection. Its error code is kept so that a test can see why.
      if (rv == NGTCP2_ERR_DRAINING) {
        ngtcp2_connection_close_error close;
        ngtcp2_conn_get_connection_close_error(conn, &close);
        peerClose = close;
      } else if (rv == NGTCP2_ERR_CRYPTO) {
        // Tell the peer, as a real endpoint does, with the TLS alert.
        ngtcp2_connection_close_error close;
        ngtcp2_connection_close_error_default(&close);
        // Turns the TLS alert into a transport error: alert 42, bad certificate, is sent as 0x100
        // | 42 = 298.
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&close, ngtcp2_conn_get_tls_alert(conn), nullptr,
                                                                    0);
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        std::uint8_t out[1500];
        ngtcp2_pkt_info outInfo{};
        // Written and sent from here because flush() does nothing once `readError` is set, and the
        // peer would otherwise never hear of the refusal.
        const auto written =
            ngtcp2_conn_write_connection_close(conn, &storage.path, &outInfo, out, sizeof out, &close, now());
        if (written > 0) {
          ::sendto(socket, out, static_cast<std::size_t>(written), 0, reinterpret_cast<sockaddr*>(&remote),
                   sizeof remote);
        }
      }
    }
  }
};

// Shuttles datagrams between the two sides until `done` holds, or for 120 s
// at most (a hang). Loopback delivers at once, so this normally never waits.
template <class Done>
void run(Side& client, Side& server, Done done) {
  // Reaching the deadline is not reported here: run() just returns, so each caller asserts
  // afterwards on the state it was waiting for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    client.flush();
    server.flush();
    // Waits at most 50 ms, so `done` and the deadline are looked at again even when no datagram
    // comes. Answers to what is drained below go out in the next round.
    pollfd fds[2] = {{client.socket, POLLIN, 0}, {server.socket, POLLIN, 0}};
    ::poll(fds, 2, 50);
    server.drain();
    client.drain();
  }
}

TEST(RawPublicKeyHandshake, BothEndsProveTheirEd25519KeysAndAStreamCarriesBytesBothWays) {
  Side server(true, keyFrom(1), nullptr);
  // The lambda refers to `server`, which is declared first and therefore outlives the client.
  Side client(false, keyFrom(2), [&](const EndpointId& id) { return id == server.key.endpointId(); });
  client.dial(server);

  // Both flags are awaited because the ends do not finish together: in TLS 1.3 the client
  // completes first, and the server only after the client's last message.
  run(client, server, [&] { return client.handshakeDone && server.handshakeDone; });
  ASSERT_TRUE(client.handshakeDone);
  ASSERT_TRUE(server.handshakeDone);

  // Each side knows the other by its key, as proven in the handshake.
  EXPECT_EQ(server.tls->peer(), client.key.endpointId());
  EXPECT_EQ(client.tls->peer(), server.key.endpointId());
  EXPECT_TRUE(server.tls->protocolAgreed());
  EXPECT_TRUE(client.tls->protocolAgreed());
  for (Side* side : {&client, &server}) {
    gnutls_session_t session = side->tls->native();
    EXPECT_EQ(gnutls_protocol_get_version(session), GNUTLS_TLS1_3);
    // The certificate type is negotiated separately for each direction, so both are checked on
    // both ends.
    EXPECT_EQ(gnutls_certificate_type_get2(session, GNUTLS_CTYPE_OURS), GNUTLS_CRT_RAWPK);
    EXPECT_EQ(gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS), GNUTLS_CRT_RAWPK);
    EXPECT_EQ(gnutls_sign_algorithm_get(session), GNUTLS_SIGN_EDDSA_ED25519);
  }

  // One bidirectional stream: a request with FIN, then a reply with FIN.
  ASSERT_EQ(ngtcp2_conn_open_bidi_stream(client.conn, &client.stream, nullptr), 0);
  const std::string request = "request from the client";
  const std::string reply = "reply from the server";
  client.flush(&request);
  run(client, server, [&] { return server.fin; });
  ASSERT_TRUE(server.fin);
  EXPECT_EQ(server.received, request);
  server.flush(&reply);
  run(client, server, [&] { return client.fin; });
  ASSERT_TRUE(client.fin);
  EXPECT_EQ(client.received, reply);
  // The server's id came in with the data, so equality shows that the request and the reply shared
  // one stream.
  EXPECT_EQ(client.stream, server.stream);
}

TEST(RawPublicKeyHandshake, KeysThatFailTheCheckEndTheHandshakeWithBadCertificate) {
  struct Case {
    const char* name;
    bool serverRefuses;   // the server's check refuses the client's key
    bool clientRefuses;   // the client expects another server key
  };
  const Case cases[] = {{"server refuses client", true, false}, {"client refuses server", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid key that the server does not hold. When the client expects it, the server's proof is
    // sound and only the comparison of identities fails.
    const SecretKey stranger = keyFrom(9);
    Side server(true, keyFrom(1), [&](const EndpointId&) { return !c.serverRefuses; });
    const EndpointId expected = c.clientRefuses ? stranger.endpointId() : server.key.endpointId();
    Side client(false, keyFrom(2), [expected](const EndpointId& id) { return id == expected; });
    client.dial(server);
    Side& refuser = c.serverRefuses ? server : client;
    Side& refused = c.serverRefuses ? client : server;
    // Both errors are awaited: the refuser fails first and sends its close, and the other end
    // fails only when it reads that.
    run(client, server, [&] { return refuser.readError != 0 && refused.readError != 0; });

    EXPECT_EQ(refuser.readError, NGTCP2_ERR_CRYPTO);
    EXPECT_EQ(ngtcp2_conn_get_tls_alert(refuser.conn), GNUTLS_A_BAD_CERTIFICATE);
    EXPECT_TRUE(refuser.tls->peerRefused());
    EXPECT_FALSE(refuser.tls->peer().has_value());
    // The refused side hears why: CRYPTO_ERROR carrying the alert.
    ASSERT_TRUE(refused.peerClose.has_value());
    EXPECT_EQ(refused.peerClose->type, NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT);
    EXPECT_EQ(refused.peerClose->error_code, NGTCP2_CRYPTO_ERROR | GNUTLS_A_BAD_CERTIFICATE);
    // Only the server is checked. When it refuses, the client may already count its handshake as
    // done, since it completes before the server has judged its key.
    EXPECT_FALSE(server.handshakeDone);
  }
}

TEST(RawPublicKeyHandshake, AClientThatPresentsNoKeyIsRefused) {
  Side server(true, keyFrom(1), nullptr);
  Side client(false, keyFrom(2), nullptr);
  // The client's credentials lose their key: it can only answer the server's
  // request for one with an empty certificate.
  gnutls_certificate_free_keys(client.credentials.native());
  // Comes after the keys are freed, so that the TLS session is created from credentials that are
  // already empty.
  client.dial(server);
  run(client, server, [&] { return server.readError != 0; });
  EXPECT_EQ(server.readError, NGTCP2_ERR_CRYPTO);
  EXPECT_FALSE(server.handshakeDone);
  EXPECT_FALSE(server.tls->peer().has_value());
}

}  // namespace rawpk_handshake_test
}  // namespace varn::peer_transport
