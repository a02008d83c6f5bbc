// The peer server loop: starts the RPC server for any phone and routes every
// unary request, subscription and duplex stream, each call authorised by the
// calling phone's grant.

#include "history-images/image_archive.h"
#include "peer-bindings/iroh_server.h"
#include "peer-listener/kiv_case_decoding.h"
#include "peer-listener/kiv_pairing_session.h"
#include "peer-listener/kiv_session_state.h"
#include "peer-protocol/chunked_read.h"
#include "peer-protocol/message_json_impl.h"
#include "support/visit_every.h"

namespace varn::peer_listener {

using namespace peer_protocol;
using peer_bindings::IrohServerReply;
using session_detail::refuse;

namespace {

// The outer limit, applied before the method is known; after the method is read, every method but
// the workspace files read is held to the smaller kMaximumRequestBytes.
constexpr std::size_t kSubscriptionBodyBytes = 32'768;
constexpr std::size_t kChunkedReplyBytes = 1'048'576;

// An undecodable body gives nullopt instead of an exception, so the unary route passes it on to
// the ordinary dispatcher rather than failing here.
std::optional<std::string> peekMethod(support::ByteView body) {
  try {
    return decodeMessage<session_detail::MethodOnly>(body).method;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// A chunked reply: at most 1 MiB in 32,768-byte frames, the grant checked
// before every frame.
static Task<void> sendChunked(const KivPairingSession& session, const std::string& peer, const std::string& grant,
                              const Output& output, Bytes body) {
  // Checked before the first send, so a reply that is too large fails with no frame written. A
  // body of exactly 1,048,576 bytes still passes and makes 32 full frames.
  if (body.size() > kChunkedReplyBytes) support::raise(ChunkedReadFailure::resultTooLarge, "a reply over 1 MiB");
  std::vector<Bytes> frames = replySlices(body, kReplySliceBytes);
  for (Bytes& frame : frames) {
    co_await support::checkCancellation();
    // A grant that changes during the reply ends it with invalidProof at the next frame; frames
    // already sent are not recalled.
    co_await session_detail::requireSameGrant(session, peer, grant);
    co_await output->send(std::move(frame));
  }
}

// The cheap checks come first: size, then grant, then the method alone, then the tighter size, and
// only then the full decode. Any refusal leaves before a row runs or the business gate is waited
// on.
Task<void> KivPairingSession::serveSubscription(std::string peer, Bytes body, Output output,
                                                std::shared_ptr<const KivHandlerContext> handlers) const {
  auto shared = shared_;
  if (body.size() > kSubscriptionBodyBytes) refuse("a subscription body over 32,768 bytes");
  // The grant's text is kept, not just its presence, because the rows later compare the current
  // grant with this exact string.
  const std::optional<std::string> granted = co_await grant(peer);
  if (!granted) refuse("the phone holds no grant");
  const std::string method = decodeMessage<session_detail::MethodOnly>(body).method;
  // For example, a 10,000-byte body goes on only if its method is the workspace files read; under
  // any other method it is refused here.
  if (body.size() > kMaximumRequestBytes && method != WorkspaceFilesReadRPC::kMethod) {
    refuse("a subscription body over 8,192 bytes");
  }
  const KivSubscription subscription = decodeKivSubscription(method, body);
  // The rows hold references to this coroutine's locals and parameters, so the visit must be
  // awaited here and not handed to a task that outlives this frame.
  const session_detail::SubscriptionRows rows{*this, *shared, handlers, peer, *granted, output};
  co_await support::visitEvery(rows, subscription);
}

namespace kiv_decoding {

// Wraps the same request type that the unary dispatcher takes for session creation; the wrapper
// gives the watch its own row in SubscriptionRows.
kiv_subscription::OperationWatch KivCase<kiv_subscription::OperationWatch>::decode(const Body& body) {
  return kiv_subscription::OperationWatch{support::decodeJson<SessionCreationRPC>(body.json)};
}
// The download reads its body itself.
kiv_subscription::Download KivCase<kiv_subscription::Download>::decode(const Body& body) {
  return kiv_subscription::Download{Bytes(body.bytes.begin(), body.bytes.end())};
}

}  // namespace kiv_decoding

// The body is parsed once, and each case gets both the raw bytes and the parsed JSON. Even a
// download, which keeps only the bytes, must therefore parse as JSON. A method that matches no
// case is refused as invalidProof.
KivSubscription decodeKivSubscription(std::string_view method, support::ByteView body) {
  const support::Json json = support::parseJson(support::toString(body));
  std::optional<KivSubscription> subscription = kiv_decoding::decodeByMethod<KivSubscription>(method, {body, json});
  if (!subscription) refuse("no such subscription method");
  return std::move(*subscription);
}

namespace session_detail {

// Waits on the business gate, so rows that can judge their request without the engine do so before
// calling this.
Task<SharedPeerEngine> SubscriptionRows::business() const { co_return co_await awaitBusiness(*handlers); }

// Captures a copy of `output`, not the row object, so a handler may keep the function without
// depending on the rows.
FrameSend SubscriptionRows::send() const {
  return [output = output](Bytes frame) -> Task<void> { co_await output->send(std::move(frame)); };
}

Task<void> SubscriptionRows::operator()(const HomeWatchRequest& request) const {
  const SharedPeerEngine engine = co_await business();
  co_await kiv_handlers::homeWatch(handlers, engine, request, send());
}

Task<void> SubscriptionRows::operator()(const ProjectCatalogWatchRequest& request) const {
  const SharedPeerEngine engine = co_await business();
  co_await kiv_handlers::projectCatalogWatch(handlers, engine, request, send());
}

Task<void> SubscriptionRows::operator()(const TimelineWatchRequest& request) const {
  if (request.agentID.empty()) refuse("a timeline watch of no agent");
  const SharedPeerEngine engine = co_await business();
  co_await kiv_handlers::timelineWatch(handlers, engine, request, send());
}

Task<void> SubscriptionRows::operator()(const GitDiffReadRPC& request) const {
  if (!request.isValid()) refuse("the git diff request is not valid");
  const SharedPeerEngine engine = co_await business();
  co_await kiv_handlers::gitDiff(handlers, engine, request, peer, send());
}

// Turns expected failures into an ordinary reply: an unavailable engine becomes `busy`, and a
// TurnDiffFailure is passed on under its own code. Any other exception is rethrown and no reply is
// sent.
Task<void> SubscriptionRows::operator()(const TurnDiffReadRPC& request) const {
  if (!request.isValid()) refuse("the turn diff request is not valid");
  TurnDiffReply reply;
  // Set before the engine is asked for, so a failure reply also names its attempt.
  reply.attemptID = request.attemptID;
  std::exception_ptr failure;
  try {
    const SharedPeerEngine engine = co_await business();
    reply.snapshot = co_await kiv_handlers::turnDiff(handlers, engine, request);
  } catch (const support::Error& e) {
    if (e.is(KivServiceError::businessUnavailable)) {
      reply.failure = TurnDiffFailure::busy;
    } else if (auto code = e.as<TurnDiffFailure>()) {
      reply.failure = *code;
    } else {
      failure = std::current_exception();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  // A reply that carries a failure carries no snapshot.
  if (reply.failure) reply.snapshot.reset();
  // Slashes stay unescaped here, while the skill catalog below escapes them. An escaped slash
  // takes two bytes, and the 1 MiB limit counts the encoded size.
  Bytes encoded = encodeMessageBytes(reply, Slashes::unescaped);
  co_await sendChunked(session, peer, granted, output, std::move(encoded));
}

Task<void> SubscriptionRows::operator()(const SkillCatalogRequest& request) const {
  const SharedPeerEngine engine = co_await business();
  const SkillCatalogReply reply = co_await kiv_handlers::skills(handlers, engine, request);
  Bytes encoded = encodeMessageBytes(reply, Slashes::escaped);
  co_await sendChunked(session, peer, granted, output, std::move(encoded));
}

Task<void> SubscriptionRows::operator()(const WorkspaceFilesReadRPC& request) const {
  const SharedPeerEngine engine = co_await business();
  std::vector<Bytes> frames = co_await kiv_handlers::workspaceFiles(handlers, engine, request, peer);
  // Checked after the handler has returned, so a grant that changed while the files were being
  // read stops the reply before its first frame.
  co_await requireSameGrant(session, peer, granted);
  for (Bytes& frame : frames) {
    co_await support::checkCancellation();
    co_await output->send(std::move(frame));
  }
}

// This row does not wait for the engine; it passes the raw body, the grant found earlier and the
// image archive to the session's download path.
Task<void> SubscriptionRows::operator()(const kiv_subscription::Download& download) const {
  co_await session.serveDownload(peer, download.body, output, granted, handlers->imageArchive);
}

Task<void> SubscriptionRows::operator()(const kiv_subscription::OperationWatch& watch) const {
  if (!watch.request.isValid()) refuse("the creation watch is not valid");
  const SharedPeerEngine engine = co_await business();
  co_await kiv_handlers::creationWatch(handlers, engine, watch.request, peer, send());
}

}  // namespace session_detail

Task<peer_bindings::IRPCServer> KivPairingSession::listen(Bytes secret, std::string relay,
                                                          std::shared_ptr<const KivHandlerContext> handlers) const {
  // The callbacks hold copies of the session, which share its state, so they do not depend on the
  // object `listen` was called on.
  const KivPairingSession session = *this;
  peer_bindings::IrohServer::RequestFunction unary = [session, handlers, secret](std::string peer,
                                                                                 Bytes body) -> Task<IrohServerReply> {
    // Image access is picked out ahead of the dispatcher because it also needs the secret and the
    // archive. The size test comes first so that a larger body is not decoded just to learn its
    // method; such a body goes to `handle`.
    if (body.size() <= kMaximumRequestBytes && peekMethod(body) == std::optional<std::string>(HistoryImageAccessRPC::kMethod)) {
      const auto request = decodeMessage<HistoryImageAccessRPC>(body);
      co_return co_await session.historyImageAccess(request, peer, secret, handlers->imageArchive);
    }
    co_return co_await session.handle(peer, std::move(body), handlers, true);
  };
  peer_bindings::IrohServer::SubscriptionFunction subscribe = [session, handlers](std::string peer, Bytes body,
                                                                                  Output output) -> Task<void> {
    co_await session.serveSubscription(peer, std::move(body), output, handlers);
  };
  peer_bindings::IrohServer::StreamFunction bidi =
      [session, handlers](std::string peer, Bytes body, std::shared_ptr<peer_bindings::IrohDuplex> stream) -> Task<void> {
    co_await session.serveDuplex(peer, std::move(body), stream, handlers);
  };
  peer_bindings::IrohServer::WriteTimingFunction reportWrite =
      [handlers](const peer_bindings::IrohResponseWrite& write) { kiv_handlers::reportWrite(*handlers, write); };
  // Moving `secret` is fine at this point because the unary callback captured its own copy above.
  co_return co_await peer_bindings::IRPCServer::start(std::move(secret), std::move(relay), std::move(subscribe),
                                                      std::move(bidi), std::move(reportWrite), std::move(unary));
}

}  // namespace varn::peer_listener
