#pragma once
// The REST client of the Happy service, one per account and server: the
// challenge-signature login, sessions and their messages, machines and
// attachments, with everything stored on the service sealed here first
// (`SessionEncryption`, the content key pair, blob keys).
//
//   auto client = HappyClient::make("https://api.happy.example", secret, std::nullopt, session);
//   co_await client->authenticate();
//   std::vector<HappyMessage> messages = co_await client->allMessages(sessionID);
//
// Requests: the URL is the server text followed by the path; GET and DELETE
// carry "X-Happy-Client: varntolm-cli/0.1" and the bearer token when one is
// held; a POST carries "Content-Type: application/json" and the token only
// when authorized. Each exchange has an idle time-out of 60 s and reads at
// most `kMaxResponseBytes`. A status outside 200 to 299 fails with
// `HappyError::http`; a 2xx answer that does not decode fails with the
// decoder's error; a URL that does not parse fails with `HappyError::malformed`
// ("invalid server URL", for the message pages "invalid request URL") before
// anything is sent. Nothing retries.
//
// Capture: a hook, when set, receives a `HappyTransportFrame` of every request
// and every response that arrives (before its status is judged), on the
// requesting task; credential-bearing traffic (the login, any request with a
// bearer token, the answers that carry tokens, data keys or attachment
// grants) is reduced to metadata. The rules judge the endpoint's path below
// the server's own path (with the server "https://h/api", "/api/v1/auth" is
// the login). The hook's answer to a message page's response is the wire
// reference of the messages of that page.
//
// Thread-safety: any number of operations may run at once from any task; the
// token, the hook and the lineage session are read and written under a lock,
// so a request sees either the old or the new value. The secret never
// changes after construction and is never logged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/client/happy_error.h"
#include "bridges/happy/client/happy_records.h"
#include "bridges/happy/types/happy_types.h"
#include "crypto/box.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/json_fwd.h"
#include "support/task.h"

namespace varn::net {
class HTTPSession;
struct HTTPSessionConfiguration;
}  // namespace varn::net

namespace varn::happy {

class HappyClient : public std::enable_shared_from_this<HappyClient> {
 public:
  using TransportFrameHook = std::function<std::optional<HappyWireReference>(const HappyTransportFrame&)>;

  static constexpr std::string_view kClientHeader = "varntolm-cli/0.1";
  static constexpr support::Duration kRequestTimeout = std::chrono::seconds(60);
  // The largest answer of the service read (a page of 500 messages fits).
  static constexpr std::size_t kMaxResponseBytes = 32 * 1024 * 1024;
  // The largest attachment callers should send (not checked here).
  static constexpr std::size_t kMaxAttachmentBytes = 10 * 1024 * 1024;
  // The largest sealed blob fetched.
  static constexpr std::size_t kMaxBlobBytes = 16 * 1024 * 1024;
  // The error texts this client reports itself (not those of the URL layer).
  static constexpr std::string_view kUnwrapFailure = "DEK unwrap（boxSealOpen）失败——content 密钥不匹配？";

  // The server without one trailing "/"; nothing about the secret is checked.
  static std::shared_ptr<HappyClient> make(std::string server, support::Bytes secret, std::optional<std::string> token,
                                           std::shared_ptr<net::HTTPSession> session,
                                           std::shared_ptr<support::Clock> clock = {});
  // From stored credentials, over a new session of its own; fails with
  // `malformed` "invalid credential secret" for a secret that is not strict
  // standard base64 of 32 bytes. An empty token gives a client without one.
  static std::shared_ptr<HappyClient> fromCredentials(const HappyCredentials& credentials,
                                                      const support::Executor& executor,
                                                      const net::HTTPSessionConfiguration& configuration);

  HappyClient(std::string server, support::Bytes secret, std::optional<std::string> token,
              std::shared_ptr<net::HTTPSession> session, std::shared_ptr<support::Clock> clock);

  const std::string& server() const noexcept { return server_; }
  const support::Bytes& secret() const noexcept { return secret_; }
  const std::shared_ptr<net::HTTPSession>& session() const noexcept { return session_; }
  std::optional<std::string> token() const;
  TransportFrameHook onTransportFrame() const;
  void setOnTransportFrame(TransportFrameHook hook);
  std::optional<std::string> captureLineageSessionID() const;
  void setCaptureLineageSessionID(std::optional<std::string> sessionID);
  HappyCredentials credentials() const;

  // --- authentication ---
  // Proves the secret with an Ed25519 signature over a fresh challenge and
  // keeps the token the service answers; fails with `malformed` "empty token"
  // for an empty one (the token held stays as it was).
  support::Task<void> authenticate();

  // --- sessions and messages ---
  support::Task<std::vector<HappySession>> sessions();
  // Metadata (and agent state) sealed under the legacy variant.
  support::Task<HappySession> createSession(std::string tag, support::Json metadata,
                                            std::optional<support::Json> agentState);
  support::Task<void> deleteSession(std::string sessionID);
  // One page after `afterSeq`; each message carries the page's wire reference.
  support::Task<std::vector<HappyMessage>> messages(std::string sessionID, std::optional<std::int64_t> afterSeq,
                                                    std::int64_t limit);
  // All messages, 100 per page; a full page that leaves the highest sequence
  // number where it was fails with `malformed` "message page did not advance".
  support::Task<std::vector<HappyMessage>> allMessages(std::string sessionID);
  struct MessagesPage {
    std::vector<HappyMessage> messages;
    bool hasMore = false;
  };
  // One page before `beforeSeq`; the limit kept between 1 and 500.
  support::Task<MessagesPage> messagesBefore(std::string sessionID, std::int64_t beforeSeq, std::int64_t limit);
  // Seals and sends one user text; answers the text.
  support::Task<std::string> send(std::string sessionID, std::string text, SessionEncryption encryption);
  // Seals each record with a fresh nonce and sends them in one request.
  support::Task<void> sendBatch(std::string sessionID, std::vector<support::Json> records,
                                SessionEncryption encryption);

  // --- machines and attachments ---
  support::Task<std::vector<HappyMachine>> machines();
  support::Task<HappyMachine> registerMachine(std::string id, support::Json metadata,
                                              std::optional<support::Json> daemonState);
  // The machine's data key, or the legacy variant whenever it does not unwrap.
  SessionEncryption machineEncryption(const HappyMachine& machine) const;
  support::Task<HappyAttachmentUploadGrant> requestAttachmentUpload(std::string sessionID, std::string filename,
                                                                   std::int64_t size);
  // Uploads already sealed bytes as the grant says: "POST" as a multipart
  // form (boundary "varntolm-" and a fresh UUID; a form field name holding a
  // CR, an LF or a double quote is refused with `malformed` "form field
  // name"), anything else as a PUT, with the token only when the address lies
  // on this client's server. Not captured.
  support::Task<void> uploadEncryptedBlob(HappyAttachmentUploadGrant grant, support::Bytes bytes);
  support::Task<std::string> requestAttachmentDownload(std::string sessionID, std::string ref);
  // The sealed bytes of an attachment, through its download grant.
  support::Task<support::Bytes> fetchAttachmentBlob(std::string sessionID, std::string ref);

  // --- content cryptography ---
  crypto::BoxKeyPair contentKeypair() const;
  // A session's data key unwrapped with the content key pair; legacy without
  // one, or with one that is not base64.
  SessionEncryption encryption(const HappySession& session) const;
  support::Bytes blobKey(const SessionEncryption& encryption) const;
  // Opens base64 text and parses it as a JSON object.
  support::Json decryptJSON(std::string_view base64, const SessionEncryption& encryption) const;
  // The JSON object of opened content; `malformed` "JSON after decrypt" for
  // any other text.
  static support::Json openedObject(std::string_view plaintext);

  // --- the transport's rules, for capture ---
  static std::string outboundRoute(std::string_view path, std::string_view method);
  static bool isCredentialResponse(std::string_view path);
  static std::optional<std::string> messagesSessionID(std::string_view path);
  static std::vector<std::string> messageCorrelations(std::string_view body);
  // The session token of a login answer body. Throws support::DecodeError
  // for a body that is not the answer, HappyError::malformed for an empty
  // token.
  static std::string authToken(std::string_view body);
  // The address of an attachment download grant's answer body. Throws
  // support::DecodeError for a body that is not a grant.
  static std::string downloadUrlOf(std::string_view body);
  // A session or machine id as one path segment.
  static std::string pathSegment(std::string_view id);

  struct Exchange {
    int status = 0;
    support::Bytes body;
    std::optional<HappyWireReference> wire;
  };

 private:
  enum class Method { get, getWithWire, post, remove };
  // One request to the service: built, recorded, sent, its response recorded
  // and its status checked.
  support::Task<Exchange> request(Method method, std::string path, std::optional<support::Json> body,
                                  bool authorized);
  support::Task<support::Bytes> rawGet(std::string url);
  void recordRequest(std::string_view path, std::string_view method, bool credentialBearing);
  std::uint64_t monotonicNs() const;

  const std::string server_;
  const support::Bytes secret_;
  const std::shared_ptr<net::HTTPSession> session_;
  const std::shared_ptr<support::Clock> clock_;
  mutable std::mutex mutex_;  // guards the three fields below
  std::optional<std::string> token_;
  TransportFrameHook onTransportFrame_;
  std::optional<std::string> captureLineageSessionID_;
};

}  // namespace varn::happy
