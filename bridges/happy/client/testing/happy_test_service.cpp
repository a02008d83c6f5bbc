/*
 * Runs a TLS server on a loopback port and answers Happy requests from in-memory state.
 * `acceptLoop` starts one `serve` coroutine per connection, which records each request and then
 * either passes it to `route` or, for the update socket, hands the connection to `serveSocket` for
 * good. The public methods read and change the same `State` that the coroutines use, with no
 * locking, so all of them must run on the thread that runs the io_context. The coroutines share
 * ownership of `State`, which can therefore outlive the `HappyTestService` that created it.
 */
#include "bridges/happy/client/testing/happy_test_service.h"
#include "support/json_library.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <list>

#include "crypto/signatures.h"
#include "crypto/tls_identity.h"
#include "support/async_stream.h"
#include "support/base64.h"
#include "support/json_fwd.h"
#include "support/task_handle.h"
#include "support/text.h"
#include "support/url.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::happy::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using support::Json;
using support::Task;
using websocket_stream::ErrorCode;
using websocket_stream::WebSocketStream;

namespace happy_test_service {

ServiceReply json(int status, const Json& body) {
  return ServiceReply{status, {{"Content-Type", "application/json"}}, support::writeJson(body)};
}

ServiceReply unauthorized() { return json(401, Json{{"error", "unauthorized"}}); }

// A missing, unreadable or out-of-range value all give none, so callers fall back to their
// default: `limit=abc` acts like no limit at all. `stoll` stops at the first non-digit, so `12abc`
// reads as 12.
std::optional<std::int64_t> queryInteger(const support::Url& url, std::string_view name) {
  const std::optional<std::string> value = url.queryValue(name);
  if (!value) return std::nullopt;
  try {
    return std::stoll(*value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The decoded segments of a request target's path (split before decoding, so
// an encoded slash stays inside its segment).
std::vector<std::string> segmentsOf(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::vector<std::string> out;
  for (const std::string_view segment : support::splitOn(target, '/')) {
    // Leading, doubled and trailing slashes leave no empty segments, so `/v1/sessions/s2` gives
    // `v1`, `sessions`, `s2` and `route` can rely on fixed indexes.
    if (segment.empty()) continue;
    // A segment that cannot be decoded is kept as it was sent.
    out.push_back(support::percentDecode(segment).value_or(std::string(segment)));
  }
  return out;
}

}  // namespace happy_test_service

using namespace happy_test_service;

// One upgraded connection: a writer task takes frames from its outbox, so
// writes never overlap the reads.
struct SocketPeer {
  std::shared_ptr<WebSocketStream> stream;
  support::StreamContinuation<std::string> outbox;
  // Cleared when the read loop in `serveSocket` ends. Peers stay in `State::peers` after that, so
  // code that walks the list must test this flag.
  bool open = true;
  // Only queues the frame; the writer task sends the frames in the order they were queued.
  void send(std::string frame) { outbox.yield(std::move(frame)); }
};

// Everything the service remembers, plus the coroutines that serve it. It must be owned by a
// `shared_ptr`, because `acceptLoop` calls `shared_from_this`; that is why the loop is started by
// the `HappyTestService` constructor and not by this one.
struct HappyTestService::State : std::enable_shared_from_this<HappyTestService::State> {
  // Port 0 lets the system choose a free port, so several services can run side by side. The
  // acceptor is bound and listening once this returns, so the port is known before the io_context
  // runs.
  explicit State(asio::io_context& ioc)
      : ioc(ioc),
        identity(crypto::makeSelfSignedIdentity({"127.0.0.1", "localhost"})),
        tls(asio::ssl::context::tls_server),
        acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    tls.use_certificate_chain(asio::buffer(identity.certificatePem));
    tls.use_private_key(asio::buffer(identity.privateKeyPem), asio::ssl::context::pem);
  }

  asio::io_context& ioc;
  crypto::TlsIdentity identity;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  bool stopping = false;
  // Weak, so the list does not keep finished connections alive; `closeAll` skips the expired
  // entries.
  std::list<std::weak_ptr<WebSocketStream>> streams;

  std::vector<ServiceRequest> requests;
  Override override;
  // The tokens that open the routes. `issued` lists, in order, only those handed out by `login`;
  // tokens a test adds appear here alone.
  std::set<std::string> tokens;
  std::vector<std::string> issued;
  // One counter feeds tokens, sessions, messages and storage keys, so numbers have gaps within
  // each kind: a login followed by a new session gives `token-1` and `s2`.
  int counter = 0;
  std::vector<Json> sessions;
  std::map<std::string, std::vector<Json>> messages;
  std::vector<Json> machines;
  std::string uploadMethod = "PUT";
  // When none, an upload grant has no `formFields` member at all.
  std::optional<std::map<std::string, std::string>> formFields;
  std::map<std::string, support::Bytes> blobs;      // by ref
  // Several keys may lead to one ref. URLs carry the key, while the blob itself is stored under
  // the ref.
  std::map<std::string, std::string> storageRefs;  // storage key to ref
  std::map<std::string, Json> links;               // public key to its answer
  std::vector<std::string> linkOrder;
  std::vector<std::pair<std::string, std::string>> approvals;
  // Kept apart from `tokens`: it opens the replay bootstrap and the socket connect, but not the
  // account routes.
  std::optional<std::string> replayToken;
  std::vector<Json> replayEnvelopes;
  std::vector<std::string> frames;
  std::vector<std::shared_ptr<SocketPeer>> peers;
  int socketConnections = 0;
  RpcHandler rpcHandler;

  bool authorized(const ServiceRequest& request) const {
    const std::optional<std::string_view> header = request.headers.find("Authorization");
    if (!header || !header->starts_with("Bearer ")) return false;
    // Skips the seven characters of `Bearer `; the scheme is matched with exact case.
    return tokens.contains(std::string(header->substr(7)));
  }

  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::string storageURL(const std::string& key) const {
    return "https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/storage/" + key;
  }

  // --- REST --------------------------------------------------------------------------------------

  ServiceReply route(const ServiceRequest& request) {
    // The override comes before any parsing or authorization, so it can replace every answer given
    // here, refusals included. No value from it means the normal answer. Socket upgrades never
    // reach `route`, so it does not see them.
    if (override) {
      if (std::optional<ServiceReply> reply = override(request)) return *reply;
    }
    // The parser is given an absolute URL, so a fixed scheme and host are put before the target;
    // only the path and the query are used afterwards.
    const std::optional<support::Url> url = support::Url::parse("https://127.0.0.1" + request.target);
    if (!url) return json(400, Json{{"error", "bad target"}});
    const std::string& path = url->path;
    // Must come before the body is parsed, because uploads are raw bytes and not JSON. It also
    // precedes the token check: knowing the key in the URL is enough, and `/storage/4` passes on
    // `4`.
    if (path.starts_with("/storage/")) return storage(request, path.substr(9));
    // Stays null when the request has no body, as with a plain GET.
    Json body;
    try {
      if (!request.body.empty()) body = support::parseJson(request.body);
    } catch (const support::Error&) {
      return json(400, Json{{"error", "bad body"}});
    }

    if (request.method == "POST" && path == "/v1/auth") return login(body);
    // Both link paths share one table and need no token, since the caller is still waiting to be
    // given one.
    if (path == "/v1/auth/account/request" || path == "/v1/auth/request") return linkRequest(body);
    if (request.method == "POST" && path == "/v1/auth/account/response") {
      if (!authorized(request)) return unauthorized();
      approvals.emplace_back(body.value("publicKey", ""), body.value("response", ""));
      return json(200, Json::object());
    }
    // Has to stand above the general token check, which would refuse the replay token because it
    // is not in `tokens`.
    if (request.method == "GET" && path == "/__replay/bootstrap") {
      const std::optional<std::string_view> header = request.headers.find("Authorization");
      if (!replayToken || !header || *header != "Bearer " + *replayToken) return unauthorized();
      return json(200, Json(replayEnvelopes));
    }
    // Every route below this line needs an account token.
    if (!authorized(request)) return unauthorized();

    const std::vector<std::string> segments = segmentsOf(request.target);
    if (path == "/v1/sessions" && request.method == "GET") return json(200, Json{{"sessions", sessions}});
    if (path == "/v1/sessions" && request.method == "POST") {
      // The client's fields are stored as sent, and those it left out become null. The same record
      // is returned here and listed by later GETs.
      Json session = {{"id", "s" + std::to_string(++counter)},
                      {"seq", 0},
                      {"active", true},
                      {"metadata", body.value("metadata", Json())},
                      {"agentState", body.value("agentState", Json())},
                      {"dataEncryptionKey", body.value("dataEncryptionKey", Json())},
                      {"createdAt", nowMs()},
                      {"updatedAt", nowMs()}};
      sessions.push_back(session);
      return json(200, Json{{"session", session}});
    }
    if (segments.size() == 3 && segments[0] == "v1" && segments[1] == "sessions" && request.method == "DELETE") {
      // Deleting an unknown id also reports success. Messages of the session are kept, so
      // `messagesOf` still returns them.
      std::erase_if(sessions, [&](const Json& s) { return s.value("id", "") == segments[2]; });
      return json(200, Json{{"success", true}});
    }
    if (segments.size() == 4 && segments[0] == "v3" && segments[1] == "sessions" && segments[3] == "messages") {
      // Any method other than GET appends.
      return request.method == "GET" ? messagePage(std::string(segments[2]), *url)
                                     : appendMessages(std::string(segments[2]), body);
    }
    if (path == "/v1/machines" && request.method == "GET") return json(200, Json(machines));
    if (path == "/v1/machines" && request.method == "POST") {
      Json machine = {{"id", body.value("id", "")}, {"active", true}, {"metadata", body.value("metadata", "")}};
      // The member is copied only when sent, so a machine without a daemon state has no such key
      // instead of a null one.
      if (body.contains("daemonState")) machine["daemonState"] = body["daemonState"];
      machines.push_back(machine);
      return json(200, Json{{"machine", machine}});
    }
    if (segments.size() == 5 && segments[0] == "v1" && segments[1] == "sessions" && segments[3] == "attachments") {
      if (segments[4] == "request-upload") {
        // With counter value 5 and session `s2`, the ref is `sessions/s2/attachments/5` and the
        // upload URL ends in `/storage/5`. The key is registered before any bytes arrive; until
        // then a GET on it answers 404.
        const std::string key = std::to_string(++counter);
        const std::string ref = "sessions/" + std::string(segments[2]) + "/attachments/" + key;
        storageRefs[key] = ref;
        Json grant = {{"ref", ref}, {"uploadUrl", storageURL(key)}, {"method", uploadMethod}};
        if (formFields) grant["formFields"] = *formFields;
        return json(200, grant);
      }
      if (segments[4] == "request-download") {
        const std::string ref = body.value("ref", "");
        // Searches from ref back to key. A ref is answered once it has been granted, even if
        // nothing has been uploaded to it yet.
        for (const auto& [key, known] : storageRefs) {
          if (known == ref) return json(200, Json{{"downloadUrl", storageURL(key)}});
        }
        return json(404, Json{{"error", "no such attachment"}});
      }
    }
    return json(404, Json{{"error", "not found"}});
  }

  // Issues a token to any key pair that signs its own challenge; no account has to exist first.
  // Each login adds a new token and leaves the earlier ones valid.
  ServiceReply login(const Json& body) {
    const auto field = [&](const char* name) { return support::base64Decode(body.value(name, "")); };
    const std::optional<support::Bytes> publicKey = field("publicKey");
    const std::optional<support::Bytes> challenge = field("challenge");
    const std::optional<support::Bytes> signature = field("signature");
    // The order matters: the optionals are dereferenced only after they are known to hold values,
    // and the lengths are checked before the signature.
    if (!publicKey || !challenge || !signature || publicKey->size() != 32 || challenge->size() != 32 ||
        !crypto::detachedVerify(*signature, *challenge, *publicKey)) {
      return unauthorized();
    }
    const std::string token = "token-" + std::to_string(++counter);
    tokens.insert(token);
    issued.push_back(token);
    return json(200, Json{{"success", true}, {"token", token}});
  }

  // The first call for a key registers it as `requested`; later calls work as polls and return
  // whatever is stored, which `authorizeLink` may have replaced by then. Repeated calls add the
  // key to `linkOrder` just once.
  ServiceReply linkRequest(const Json& body) {
    const std::string key = body.value("publicKey", "");
    if (!links.contains(key)) {
      links[key] = Json{{"state", "requested"}};
      linkOrder.push_back(key);
    }
    return json(200, links[key]);
  }

  ServiceReply messagePage(const std::string& sessionID, const support::Url& url) {
    // Works on a sorted copy, because `addMessage` may add records in any order and the stored
    // order should stay as it is.
    std::vector<Json> all = messages[sessionID];
    std::sort(all.begin(), all.end(), [](const Json& a, const Json& b) { return a["seq"] < b["seq"]; });
    const std::int64_t limit = queryInteger(url, "limit").value_or(100);
    std::vector<Json> page;
    // `before_seq` wins over `after_seq` and pages backwards: the newest of the older messages, in
    // ascending order. With seqs 1 to 5, `before_seq=5` and `limit=2`, the older ones are 1 to 4,
    // the page is 3 and 4, and `hasMore` is true.
    if (const auto before = queryInteger(url, "before_seq")) {
      std::vector<Json> older;
      for (const Json& message : all) {
        if (message["seq"].get<std::int64_t>() < *before) older.push_back(message);
      }
      // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
      // count.
      const std::size_t take = std::min<std::size_t>(older.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
      page.assign(older.end() - static_cast<std::ptrdiff_t>(take), older.end());
      return json(200, Json{{"messages", page}, {"hasMore", older.size() > take}});
    }
    // Pages forwards from the oldest match: seqs 1 to 5 with `after_seq=2` and `limit=2` give 3
    // and 4. Without the parameter the page starts at the first message. This form carries no
    // `hasMore`.
    const std::int64_t after = queryInteger(url, "after_seq").value_or(std::numeric_limits<std::int64_t>::min());
    for (const Json& message : all) {
      if (static_cast<std::int64_t>(page.size()) >= limit) break;
      if (message["seq"].get<std::int64_t>() > after) page.push_back(message);
    }
    return json(200, Json{{"messages", page}});
  }

  ServiceReply appendMessages(const std::string& sessionID, const Json& body) {
    Json sent = Json::array();
    std::vector<Json>& list = messages[sessionID];
    for (const Json& element : body.value("messages", Json::array())) {
      // Numbered by position, starting at 1: with three messages stored, the next two get 4 and 5.
      const std::int64_t seq = static_cast<std::int64_t>(list.size()) + 1;
      const std::string id = "msg" + std::to_string(++counter);
      list.push_back(Json{{"id", id},
                          {"seq", seq},
                          {"content", {{"t", "encrypted"}, {"c", element.value("content", "")}}},
                          {"createdAt", nowMs()},
                          {"localId", element.value("localId", "")}});
      // The reply pairs each new id with the sender's `localId`, so a client can match its own
      // messages.
      sent.push_back(Json{{"id", id}, {"localId", element.value("localId", "")}});
    }
    return json(200, Json{{"messages", sent}});
  }

  // Serves the URLs that the grants hand out. GET returns the stored bytes, PUT replaces them with
  // the raw body, and any other method is read as a multipart form, whichever method the grant
  // named.
  ServiceReply storage(const ServiceRequest& request, const std::string& key) {
    const auto ref = storageRefs.find(key);
    if (ref == storageRefs.end()) return json(404, Json{{"error", "no such object"}});
    if (request.method == "GET") {
      const auto blob = blobs.find(ref->second);
      if (blob == blobs.end()) return json(404, Json{{"error", "empty"}});
      return ServiceReply{200, {{"Content-Type", "application/octet-stream"}}, support::toString(blob->second)};
    }
    if (request.method == "PUT") {
      blobs[ref->second] = support::toBytes(request.body);
      return ServiceReply{200, {}, ""};
    }
    // A multipart form: the file part's bytes lie between its blank line and
    // the closing boundary.
    const std::string_view contentType = request.headers.find("Content-Type").value_or("");
    // Everything after `boundary=` is taken as the boundary, so it has to be the last parameter
    // and unquoted.
    const std::size_t marker = contentType.find("boundary=");
    if (marker == std::string_view::npos) return json(400, Json{{"error", "no boundary"}});
    const std::string boundary = std::string(contentType.substr(marker + 9));
    const std::size_t file = request.body.find("name=\"file\"");
    // Searching from the file part's name skips the blank lines of form fields that come before
    // it. If the name was not found, this search finds nothing either, and the check below catches
    // both.
    const std::size_t start = request.body.find("\r\n\r\n", file);
    // Searches from the end, so bytes inside the file that resemble the closing boundary do not
    // cut it short. The file has to be the last part of the form.
    const std::size_t end = request.body.rfind("\r\n--" + boundary + "--");
    // The last test keeps the length below from wrapping around. With `start` at 100 and `end` at
    // 110, the content begins at 104 and is 6 bytes long.
    if (file == std::string::npos || start == std::string::npos || end == std::string::npos || end < start + 4) {
      return json(400, Json{{"error", "no file part"}});
    }
    blobs[ref->second] = support::toBytes(std::string_view(request.body).substr(start + 4, end - start - 4));
    return ServiceReply{204, {}, ""};
  }

  // --- connections ----------------------------------------------------------------------------------

  Task<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Closing the acceptor arrives here as an error and ends the loop; `stopping` covers a
      // connection whose accept had already completed by then.
      if (ec || stopping) co_return;
      // The stream holds a pointer to `tls`, so `State` has to live as long as the connection; the
      // `self` captured below sees to that.
      auto stream = std::make_shared<WebSocketStream>(std::move(socket), &tls);
      streams.push_back(stream);
      support::spawn(ioc.get_executor(), [self = shared_from_this(), stream]() -> Task<void> {
        try {
          co_await self->serve(stream);
        } catch (...) {
          // A client that went away.
        }
      });
    }
  }

  // Handles one connection from the TLS handshake on, answering requests one after another until
  // an error, a request without keep-alive, or an upgrade.
  Task<void> serve(std::shared_ptr<WebSocketStream> stream) {
    const ErrorCode handshake = co_await stream->tlsHandshake(websocket_stream::TlsRole::server);
    if (handshake) co_return;
    for (;;) {
      const websocket_stream::HttpRequest message = co_await stream->readRequest(64 * 1024, 64 * 1024 * 1024);
      if (message.error) co_return;
      ServiceRequest request{message.method, message.target, message.target.substr(0, message.target.find('?')), {},
                             support::toString(message.body)};
      for (const auto& [name, value] : message.fields) request.headers.add(name, value);
      // Recorded before it is answered, so refused, overridden and upgrade requests show up in
      // `requests()` too.
      requests.push_back(request);
      // The path must match exactly, with its trailing slash; any other upgrade request is
      // answered by `route` like a plain one.
      if (message.isUpgrade && request.path == "/v1/updates/") {
        co_await serveSocket(stream);
        // The connection no longer speaks HTTP once the socket is done, so the request loop must
        // not go on.
        co_return;
      }
      const ServiceReply reply = route(request);
      const ErrorCode written = co_await stream->writeResponse(static_cast<unsigned>(reply.status), 11, reply.headers,
                                                               support::asBytes(reply.body), message.keepAlive);
      if (written || !message.keepAlive) co_return;
    }
  }

  // Runs one update socket: this coroutine reads, while a second one writes what is queued in the
  // outbox. It counts only connections whose upgrade succeeded.
  Task<void> serveSocket(std::shared_ptr<WebSocketStream> stream) {
    const ErrorCode accepted = co_await stream->accept({});
    if (accepted) co_return;
    ++socketConnections;
    // The reading end goes to the writer task and the queueing end, `in`, to the peer.
    auto [outbox, in] = support::makeAsyncStream<std::string>();
    auto peer = std::make_shared<SocketPeer>(SocketPeer{stream, in});
    peers.push_back(peer);
    auto frames = std::make_shared<support::AsyncStream<std::string>>(std::move(outbox));
    support::spawn(ioc.get_executor(), [stream, frames]() -> Task<void> {
      // Each write is awaited before the next frame is taken. The task ends when the outbox is
      // finished or a write fails.
      while (std::optional<std::string> frame = co_await frames->next()) {
        const ErrorCode error = co_await stream->write(support::asBytes(*frame), true);
        if (error) co_return;
      }
    });
    // Queued before the first read, so the engine.io open packet precedes every reply. The first
    // connection gets `sid-1`, the second `sid-2`.
    peer->send(R"(0{"sid":"sid-)" + std::to_string(socketConnections) +
               R"(","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
    for (;;) {
      const ErrorCode error = co_await stream->read();
      if (error) break;
      if (!stream->gotText()) continue;
      const std::string frame = support::toString(stream->message());
      // `this->` is needed: the local `frames` is the outbox stream, while the member is the
      // record that `socketFrames()` returns.
      this->frames.push_back(frame);
      onFrame(*peer, frame);
    }
    // From here on `sendToSockets` passes over this peer, and finishing the outbox lets the writer
    // task end.
    peer->open = false;
    peer->outbox.finish();
  }

  // Answers a socket.io connect and an RPC call that carries an id. Other frames, pings among
  // them, are recorded by the caller but get no reply.
  void onFrame(SocketPeer& peer, const std::string& frame) {
    if (frame.starts_with("40")) {
      Json auth;
      try {
        auth = support::parseJson(frame.substr(2));
      } catch (const support::Error&) {
        // Unreadable authentication is refused like an unknown token.
      }
      const bool known = auth.is_object() && auth.contains("token") && auth["token"].is_string() &&
                         (tokens.contains(auth["token"].get<std::string>()) ||
                          (replayToken && auth["token"] == *replayToken));
      // A refused connect gets an error packet, but the socket stays open.
      peer.send(known ? R"(40{"sid":"io-1"})" : R"(44{"message":"unauthorized"})");
      return;
    }
    if (frame.starts_with("42")) {
      const std::size_t bracket = frame.find('[');
      // A bracket at 2 means there is no id between the type and the array, so the caller expects
      // no acknowledgement.
      if (bracket == std::string::npos || bracket == 2 || !rpcHandler) return;
      // For `427["rpc-call",{...}]` the bracket is at 3 and the id is `7`, so the reply starts
      // with `437[`. The id is sent back as text and never converted to a number.
      const std::string id = frame.substr(2, bracket - 2);
      Json call;
      try {
        call = support::parseJson(frame.substr(bracket));
      } catch (const support::Error&) {
        return;
      }
      if (!call.is_array() || call.size() < 2 || call[0] != "rpc-call" || !call[1].is_object()) return;
      // The handler runs inside the read loop, so the next frame of this socket is not read until
      // it returns.
      const Json result = rpcHandler(call[1].value("method", ""), call[1].value("params", ""));
      peer.send("43" + id + support::writeJson(Json::array({result})));
    }
  }

  void closeAll() {
    for (auto& weak : streams) {
      if (auto stream = weak.lock()) stream->closeSocket();
    }
    streams.clear();
  }
};

HappyTestService::HappyTestService(asio::io_context& ioc) : state_(std::make_shared<State>(ioc)) {
  // Captures the state and not `this`, so the loop can still finish after the service object is
  // gone.
  support::spawn(ioc.get_executor(), [state = state_]() -> Task<void> { co_await state->acceptLoop(); });
}

// Sets `stopping` before closing, so that a connection accepted at the last moment is dropped. The
// coroutines are not awaited; they end as the io_context runs on, and the last of them releases
// the state.
HappyTestService::~HappyTestService() {
  state_->stopping = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  state_->closeAll();
}

std::uint16_t HappyTestService::port() const { return state_->acceptor.local_endpoint().port(); }
std::string HappyTestService::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
std::string HappyTestService::socketOrigin() const { return "wss://127.0.0.1:" + std::to_string(port()); }
// The self-signed certificate is itself the trust anchor, so a client with this trust accepts this
// service instance.
net::TlsTrust HappyTestService::trust() const { return net::TlsTrust{{state_->identity.certificatePem}}; }
std::vector<ServiceRequest> HappyTestService::requests() const { return state_->requests; }
void HappyTestService::setOverride(Override override) { state_->override = std::move(override); }
std::vector<std::string> HappyTestService::issuedTokens() const { return state_->issued; }
void HappyTestService::acceptToken(std::string token) { state_->tokens.insert(std::move(token)); }
void HappyTestService::addSession(Json session) { state_->sessions.push_back(std::move(session)); }
// The message needs an integer `seq`, because `messagePage` sorts and filters by it.
void HappyTestService::addMessage(const std::string& sessionID, Json message) {
  state_->messages[sessionID].push_back(std::move(message));
}
std::vector<Json> HappyTestService::messagesOf(const std::string& sessionID) const {
  // Uses `find` so that asking about an unknown session does not create an entry for it.
  const auto found = state_->messages.find(sessionID);
  return found == state_->messages.end() ? std::vector<Json>{} : found->second;
}
std::vector<Json> HappyTestService::sessions() const { return state_->sessions; }
void HappyTestService::addMachine(Json machine) { state_->machines.push_back(std::move(machine)); }
// Affects later grants only; those already handed out keep working.
void HappyTestService::setUploadGrant(std::string method, std::optional<std::map<std::string, std::string>> fields) {
  state_->uploadMethod = std::move(method);
  state_->formFields = std::move(fields);
}
std::map<std::string, support::Bytes> HappyTestService::blobs() const { return state_->blobs; }
void HappyTestService::putBlob(std::string ref, support::Bytes bytes) {
  const std::string key = std::to_string(++state_->counter);
  // The ref is copied here before the next line moves it. Registering a key makes the blob
  // downloadable just like an uploaded one.
  state_->storageRefs[key] = ref;
  state_->blobs[std::move(ref)] = std::move(bytes);
}
std::vector<std::string> HappyTestService::linkRequests() const { return state_->linkOrder; }
// Replaces the stored answer, so the next poll for this key receives the token and the sealed
// response.
void HappyTestService::authorizeLink(const std::string& publicKeyBase64, std::string sealedBase64, std::string token) {
  state_->links[publicKeyBase64] = Json{{"state", "authorized"}, {"token", std::move(token)}, {"response", std::move(sealedBase64)}};
}
std::vector<std::pair<std::string, std::string>> HappyTestService::linkApprovals() const { return state_->approvals; }
void HappyTestService::setReplay(std::string token, std::vector<Json> envelopes) {
  state_->replayToken = std::move(token);
  state_->replayEnvelopes = std::move(envelopes);
}
std::vector<std::string> HappyTestService::socketFrames() const { return state_->frames; }
int HappyTestService::socketConnections() const { return state_->socketConnections; }
int HappyTestService::openSockets() const {
  return static_cast<int>(std::count_if(state_->peers.begin(), state_->peers.end(), [](const auto& p) { return p->open; }));
}
// Reaches every open socket, including one that has not sent its socket.io connect yet. The frames
// are queued and leave once the io_context runs.
void HappyTestService::sendToSockets(const std::string& frame) {
  for (const auto& peer : state_->peers) {
    if (peer->open) peer->send(frame);
  }
}
// Leaves the `open` flags alone: each is cleared when that socket's read loop ends, so
// `openSockets()` can still count a socket until the io_context has run.
void HappyTestService::closeSockets() {
  for (const auto& peer : state_->peers) {
    if (peer->open) peer->stream->closeSocket();
  }
}
// With an empty handler, RPC calls are recorded but not answered.
void HappyTestService::setRpcHandler(RpcHandler handler) { state_->rpcHandler = std::move(handler); }

}  // namespace varn::happy::testing
