// Data frames: classification, the sealed box, the replay window, the sequence
// check, the move of the charge, semantic responses and admission.

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/engine_queries.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/ingress/nonce_window.h"
#include "connector/ingress/response_send.h"
#include "connector/ingress/routed_request.h"
#include "connector/ingress/semantic_response.h"
#include "connector/scheduling/transport_scheduler.h"
#include "connector/transport/relay_signal.h"
#include "connector/transport/session_crypto.h"
#include "crypto/key_agreement.h"
#include "support/json_library.h"
#include "support/visit.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace ingress_detail;

// Nonces of accepted boxes per session key (by the key's SHA-256, never the
// key itself), oldest forgotten first.
struct EngineFrameIngress::ReplayWindow {
  static_assert(NonceWindow::nonceBytes == SessionCrypto::nonceBytes);
  std::mutex mutex;
  std::unordered_map<std::string, NonceWindow> byKey;  // guarded by mutex
  std::deque<std::string> keys;                   // guarded by mutex; in the order first seen
  // The key digests of the latest sessions, by generation (a session's key
  // is fixed with its generation), so that a frame does not hash its key
  // again; as many as there are keys, oldest forgotten first.
  std::unordered_map<support::Uuid, std::string> digests;  // guarded by mutex
  std::deque<support::Uuid> generations;                  // guarded by mutex; in the order first seen
  // The window of the last frame's session, for the next frame of the same
  // session (the common case) without hashing the generation and the digest
  // again; replaced on every other lookup, the only time a window is dropped.
  std::optional<support::Uuid> lastGeneration;  // guarded by mutex
  NonceWindow* lastWindow = nullptr;            // guarded by mutex

  const std::string& digestOf(const support::Uuid& generation, support::ByteView key) {
    auto [it, inserted] = digests.try_emplace(generation);
    if (inserted) {
      const support::Bytes digest = crypto::sha256(key);
      it->second.assign(digest.begin(), digest.end());
      generations.push_back(generation);
      if (generations.size() > replayWindowKeys) {
        digests.erase(generations.front());
        generations.pop_front();
      }
    }
    return it->second;
  }

  // Remembers the nonce under the key of the session `generation`; false
  // when it was already there.
  bool admit(const support::Uuid& generation, support::ByteView key, const NonceWindow::Nonce& nonce) {
    std::lock_guard lock(mutex);
    if (lastGeneration != generation) {
      const std::string& keyDigest = digestOf(generation, key);
      auto [it, inserted] = byKey.try_emplace(keyDigest, replayWindowNonces);
      if (inserted) {
        keys.push_back(keyDigest);
        if (keys.size() > replayWindowKeys) {
          byKey.erase(keys.front());
          keys.pop_front();
        }
      }
      lastGeneration = generation;
      lastWindow = &it->second;
    }
    return lastWindow->admit(nonce);
  }
};

EngineFrameIngress::EngineFrameIngress(std::unique_ptr<IngressEngine> engine, PairingBook& book,
                                       std::unique_ptr<DeviceRequestHandlers> handlers)
    : engine_(std::move(engine)),
      book_(book),
      handlers_(std::move(handlers)),
      replay_(std::make_unique<ReplayWindow>()) {}

EngineFrameIngress::~EngineFrameIngress() = default;

EngineParts::Make<FrameIngress> EngineFrameIngress::maker(ServiceSlot<PairingBook> book,
                                                          DeviceRequestHandlersMaker handlers) {
  return [book = std::move(book), handlers = std::move(handlers)](EngineCore& core) -> std::unique_ptr<FrameIngress> {
    return std::make_unique<EngineFrameIngress>(ingressEngine(core), *book, handlers(core));
  };
}

namespace {

// What one bad frame may still cause: its lines (with the number left out
// before them) and the key-mismatch feedback (likewise); none when the
// session's budget is spent.
struct BadFrameVerdict {
  std::optional<std::int64_t> lines;
  std::optional<std::int64_t> feedback;
};

// What a replayed box may still cause: served again (a read within the
// session's budget), else a line (with the number left out before it) or
// nothing.
struct ReplayVerdict {
  bool serve = false;
  std::optional<std::int64_t> line;
};

struct Classified {
  enum class Verdict { accept, revoked, unknownSession } verdict = Verdict::unknownSession;
  std::string deviceID;
  SessionKeyCopy key;
  support::Uuid generation;
};

}  // namespace

support::Task<void> EngineFrameIngress::handleData(pairing::RelayFrameHeader header, support::Bytes payload,
                                                   support::Instant enqueuedAt, std::uint64_t legGeneration,
                                                   std::shared_ptr<RawHold> hold) {
  handleDataNow(header, payload, enqueuedAt, legGeneration, hold);
  co_return;
}

bool EngineFrameIngress::handleDataNow(const pairing::RelayFrameHeader& header, support::Bytes& payload,
                                       support::Instant enqueuedAt, std::uint64_t legGeneration,
                                       const std::shared_ptr<RawHold>& hold) {
  const support::Uuid connID = header.connID;
  // The connection's text only for the records of the ways out below: a
  // frame that reaches admission writes none here.
  const auto connText = [&connID] { return connID.text(); };
  IngressEngine& engine = *engine_;
  Classified found = engine.sessions().withSession(connID, std::nullopt, [&](SessionSection& section) {
    Classified out;
    if (section.tombstoned()) {
      out.verdict = Classified::Verdict::revoked;
      section.stats().revokedFrameDrops += 1;
      return out;
    }
    const Session* session = section.session();
    if (!session) {
      section.stats().unknownSessionDrops += 1;
      return out;
    }
    out.verdict = Classified::Verdict::accept;
    out.deviceID = session->deviceID;
    out.key = SessionKeyCopy(session->key);
    out.generation = session->generation;
    return out;
  });
  if (found.verdict == Classified::Verdict::revoked) {
    engine.log(LogLevel::warning, "relay.data", "data frame from revoked device dropped", std::string("revokedDrop"),
               {{"connID", public_(connText())}}, connText());
    return true;
  }
  if (found.verdict == Classified::Verdict::unknownSession) return true;

  const support::Date started = engine.now();
  // A box that does not open under the key is a bad frame (below).
  std::optional<support::Bytes> opened =
      support::tryDecode([&] { return SessionCrypto::open(payload, found.key.bytes()); });
  if (!opened) {
    // Every bad frame is counted; its lines and the feedback frame are held
    // to the session's budgets, since a peer can send bad frames at will.
    const std::chrono::nanoseconds now = engine.clock().monotonicNow().time_since_epoch();
    const BadFrameVerdict verdict = engine.sessions().withSession(connID, std::nullopt, [&](SessionSection& section) {
      section.stats().badFrames += 1;
      BadFrameVerdict out;
      Session* session = section.session();
      if (!session) return out;
      if (session->badFrameLines.admit(now)) out.lines = session->badFrameLines.takeHeldBack();
      if (session->noteDecryptFailure() && session->keyMismatchFeedback.admit(now)) {
        out.feedback = session->keyMismatchFeedback.takeHeldBack();
      }
      return out;
    });
    if (verdict.lines) {
      observability::LogFields fields;
      if (*verdict.lines > 0) fields.insert_or_assign("suppressed", public_(std::to_string(*verdict.lines)));
      engine.log(LogLevel::warning, "relay.data", "decrypt failed", std::string("badFrame"), std::move(fields),
                 connText());
      completeService(engine.replying(), ServiceCompletion{"frame", "badRequest", started, std::nullopt, std::nullopt,
                                               std::nullopt, connID, LogLevel::warning});
    }
    if (verdict.feedback) {
      observability::LogFields fields{{"connID", public_(connText())}, {"deviceID", public_(found.deviceID)}};
      if (*verdict.feedback > 0) fields.insert_or_assign("suppressed", public_(std::to_string(*verdict.feedback)));
      engine.log(LogLevel::warning, "relay.data", "consecutive decrypt failures reached threshold; feedback frame sent",
                 std::string("sessionKeyMismatch"), std::move(fields), connText());
      engine.transports().submitControl(pairing::RelayFrameHeader::control(connID),
                                       RelaySignal::sessionKeyMismatchPayload(), legGeneration, nullptr);
    }
    return true;  // the hold still carries the payload's bytes
  }
  // The box opened: the session's run of decrypt failures ends, counted in
  // the next section under the state lock (the replay verdict's, or the
  // sequence detector's).
  support::Bytes plaintext = std::move(*opened);

  // The kind peek, once for the replay test and the semantic diversion. The
  // common command frame is decoded in the same pass (it has no kind); any
  // other plaintext is parsed, and read from the document later.
  std::shared_ptr<const support::Json> document;
  std::shared_ptr<void> decoded = readCommandFrame(plaintext);
  if (!decoded) document = parseShared(plaintext);
  const support::Json* object = objectOf(document);
  const std::optional<std::string> kind = object ? stringMember(*object, "kind") : std::nullopt;

  // A box seen before under this key is a replay. A read may be served
  // again (the same box can arrive on two roads), within the session's budget,
  // since a relay could otherwise replay it at will.
  static_assert(BoxNonce::size == SessionCrypto::nonceBytes);
  const BoxNonce boxNonce(support::ByteView(payload).first(SessionCrypto::nonceBytes));
  NonceWindow::Nonce nonce;
  std::copy_n(payload.begin(), SessionCrypto::nonceBytes, nonce.begin());
  if (!replay_->admit(found.generation, found.key.bytes(), nonce)) {
    const bool read = EngineQueries::admissionKey(object, connID).key.starts_with("read:");
    const std::chrono::nanoseconds now = engine.clock().monotonicNow().time_since_epoch();
    const ReplayVerdict verdict = engine.sessions().withSession(connID, std::nullopt, [&](SessionSection& section) {
      ReplayVerdict out;
      Session* session = section.session();
      if (!session) return out;
      session->noteDecryptSuccess();
      out.serve = read && session->replayedReads.admit(now);
      if (!out.serve && session->badFrameLines.admit(now)) out.line = session->badFrameLines.takeHeldBack();
      return out;
    });
    if (!verdict.serve) {
      if (verdict.line) {
        observability::LogFields fields{{"connID", public_(connText())},
                                        {"deviceID", public_(found.deviceID)},
                                        {"seq", public_(std::to_string(header.seq))},
                                        {"kind", public_(kind.value_or("other"))}};
        if (*verdict.line > 0) fields.insert_or_assign("suppressed", public_(std::to_string(*verdict.line)));
        engine.log(LogLevel::warning, "relay.data", "replayed data frame dropped", std::string("replayDrop"),
                   std::move(fields), connText());
      }
      return true;
    }
  }

  // A device whose hello took the open pairing code without naming it has
  // now shown that it holds the code's nonce.
  engine.pairing().noteSessionProven(connID, found.generation);

  // Only a box that opened and is no replay moves the sequence detector; the
  // frame is counted in the same section, which also tells admission
  // whether the session it opened under is still the connection's (then it
  // does not look again).
  pairing::SeqGapEvent gap = pairing::SeqGapEventInOrder{};
  bool sessionCurrent = false;
  engine.sessions().withSession(connID, std::nullopt, [&](SessionSection& section) {
    if (Session* session = section.session()) {
      session->noteDecryptSuccess();
      sessionCurrent = session->generation == found.generation;
      if (sessionCurrent) gap = session->detector.observe(header.seq);
    }
    ConnectorStats& stats = section.stats();
    if (std::holds_alternative<pairing::SeqGapEventGap>(gap)) {
      stats.seqGapsDetected += 1;
      stats.resyncSignalsEmitted += 1;
    }
    stats.framesDecrypted += 1;
  });
  if (const auto* missing = std::get_if<pairing::SeqGapEventGap>(&gap)) {
    engine.log(LogLevel::warning, "relay.data", "seq gap detected; snapshot resync requested (SyncFeed.resync semantics)",
               std::string("seqGap"),
               {{"connID", public_(connText())},
                {"deviceID", public_(found.deviceID)},
                {"gapFirst", public_(std::to_string(missing->first))},
                {"gapLast", public_(std::to_string(missing->last))}},
               connText());
    engine.publishResync(ResyncSignal::seqGap(connID, *missing));
    engine.transports().scheduleControlReprojection(connID, "seqGap", false);
  }

  // The charge moves from the sealed payload to the plaintext.
  const auto sealedBytes = static_cast<std::int64_t>(payload.size());
  const auto plainBytes = static_cast<std::int64_t>(plaintext.size());
  std::optional<RetainFault> fault;
  engine.scheduler().withLock([&](TransportScheduler::Locked& locked) {
    fault = locked.moveCharge(connID, sealedBytes, found.generation, legGeneration, plainBytes);
    if (fault) locked.release(connID, plainBytes, false);
  });
  hold->bytes = 0;
  if (fault) {
    engine.transports().applyRetainFault(*fault);
    return true;
  }
  if (kind == "semanticResponse") {
    engine.scheduler().release(connID, plainBytes, true);
    resolveSemanticResponse(connID, plaintext);
    return true;
  }
  admitDecrypted(header, std::move(plaintext), found.generation, legGeneration, gap, enqueuedAt,
                 std::move(document), boxNonce, std::move(decoded), sessionCurrent);
  return true;
}

void EngineFrameIngress::admitDecrypted(const pairing::RelayFrameHeader& header, support::Bytes plaintext,
                                        const support::Uuid& generation, std::uint64_t legGeneration,
                                        pairing::SeqGapEvent gap, support::Instant enqueuedAt,
                                        std::shared_ptr<const support::Json> document, BoxNonce boxNonce,
                                        std::shared_ptr<void> decoded, bool sessionSeenCurrent) {
  const support::Uuid connID = header.connID;
  const auto bytes = static_cast<std::int64_t>(plaintext.size());
  const bool gone =
      !sessionSeenCurrent &&
      engine_->sessions().withSession(connID, generation, [](SessionSection& section) { return !section.session(); });
  if (gone) {
    engine_->scheduler().release(connID, bytes, true);
    engine_->sessions().withEngine([](SessionSection& section) { section.stats().unknownSessionDrops += 1; });
    return;
  }
  ScheduledIngress item;
  item.header = header;
  item.plaintext = std::move(plaintext);
  item.connID = connID;
  item.sessionGeneration = generation;
  item.legGeneration = legGeneration;
  item.gap = gap;
  item.enqueuedAt = enqueuedAt;
  item.bytes = bytes;
  item.document = std::move(document);
  item.decoded = std::move(decoded);
  item.boxNonce = boxNonce;
  // Its pass runs in this turn (no lock is held here): the frame's turn
  // goes on into admission rather than posting a pass of its own.
  engine_->scheduler().enqueueIngressNow(std::move(item));
}

void EngineFrameIngress::resolveSemanticResponse(const support::Uuid& connID, support::ByteView data) {
  const std::string connText = connID.text();
  std::variant<SemanticResponse, SemanticResponseRefusal> parsed = parseSemanticResponse(data);
  if (const auto* refusal = std::get_if<SemanticResponseRefusal>(&parsed)) {
    engine_->log(LogLevel::warning, "relay.data", refusal->message, std::string("badFrame"), {}, connText);
    return;
  }
  const std::string& key = std::get<SemanticResponse>(parsed).idempotencyKey;
  engine_->log(LogLevel::info, "relay.data", "semantic response has no pending entry; dropped (late or unknown correlation)",
               std::string("semanticResponseUnmatched"), {{"idempotencyKey", public_(key)}}, connText);
}

}  // namespace varn::connector
