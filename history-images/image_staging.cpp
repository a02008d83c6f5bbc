/*
 * Takes picture uploads from a duplex stream and holds the verified bytes in memory until they are
 * read or released. An upload moves through one entry in `entries_`: a reservation claims room at
 * the announced size, a commit fills in the bytes and starts a lease, and a release removes both.
 * Each reservation gets a random ticket, and commit and release act only when the ticket still
 * matches, so a late call cannot disturb a newer entry under the same key. The `...Now` functions
 * never suspend, so on the strand each is one indivisible step; the public methods are wrappers
 * that put them there.
 */
#include "history-images/image_staging.h"

#include <algorithm>

#include "crypto/key_agreement.h"
#include "history-images/image_codec.h"
#include "peer-bindings/iroh_server.h"
#include "support/error.h"

namespace varn::history_images {

namespace {

using peer_protocol::AttachmentUploadAcknowledgement;
using support::Bytes;
using support::Task;

// The length prefix keeps neighbouring fields apart whatever they contain: "ab", "c" gives
// "2:ab1:c" while "a", "bc" gives "1:a2:bc". Plain joining would make both "abc" and let two
// different keys share an entry.
void appendField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

Bytes acknowledgement(std::int64_t offset, bool complete) {
  return peer_protocol::encodeMessageBytes(AttachmentUploadAcknowledgement{offset, complete});
}

}  // namespace

IrohImageStaging::IrohImageStaging(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                                   support::Duration lifetime)
    : Actor(executor), clock_(std::move(clock)), lifetime_(lifetime) {}

IrohImageStaging::~IrohImageStaging() {
  // A lease task owns its clock and holds this object only weakly, so an uncancelled one would
  // wait out its lifetime just to find nothing to release.
  for (auto& [key, lease] : leases_) lease.cancel();
}

std::string IrohImageStaging::scopeText(const Scope& scope) {
  std::string text;
  appendField(text, scope.tolm);
  appendField(text, scope.claim);
  appendField(text, scope.agentID);
  appendField(text, scope.messageID);
  return text;
}

std::string IrohImageStaging::keyText(const Key& key) {
  std::string text = scopeText(key.scope);
  appendField(text, key.reference.id);
  appendField(text, support::toString(key.reference.sha256));
  return text;
}

// For "image/heic" this opens the image through libvips rather than comparing a prefix, and
// `receiveOnStrand` runs it on the strand, where other operations wait for it.
bool IrohImageStaging::matchesImageSignature(support::ByteView bytes, std::string_view mimeType) {
  return image_codec::matchesMimeType(bytes, mimeType);
}

std::optional<support::Uuid> IrohImageStaging::reserveNow(const Key& key,
                                                          const peer_protocol::AttachmentUploadRPC& request) {
  if (!request.isValid()) support::raise(IrohImageUploadError::invalidFrame, "the upload request is not valid");
  // `receiveOnStrand` builds its key from the request's own image, so there only the agent and
  // message can differ; a caller of `reserve` can get all three wrong.
  if (!(key.reference == request.image) || key.scope.agentID != request.agentID ||
      key.scope.messageID != request.messageID) {
    support::raise(IrohImageUploadError::invalidFrame, "the upload request does not match its scope");
  }
  const std::string text = keyText(key);
  if (const auto found = entries_.find(text); found != entries_.end()) {
    const Entry& entry = found->second;
    // A repeat succeeds only once the bytes are committed. While the first upload is still running
    // `image` is empty, so a second upload of the same picture is refused instead of sharing the
    // reservation.
    if (entry.image && entry.size == request.byteCount && entry.mime == request.mimeType) return std::nullopt;
    support::raise(IrohImageUploadError::capacity, "the picture is being uploaded or staged differently");
  }
  if (entries_.size() >= maximumEntries) support::raise(IrohImageUploadError::capacity, "the staging area is full");
  // Reservations count at their announced size before any byte arrives, so uploads running side by
  // side cannot together outgrow the limit.
  std::int64_t total = request.byteCount;
  const std::string scope = scopeText(key.scope);
  std::size_t sameMessage = 0;
  for (const auto& [other, entry] : entries_) {
    total += entry.size;
    if (scopeText(entry.key.scope) == scope) ++sameMessage;
  }
  if (total > maximumTotalBytes) support::raise(IrohImageUploadError::capacity, "the staging area holds too many bytes");
  if (sameMessage >= maximumPerMessage) {
    support::raise(IrohImageUploadError::capacity, "the message has four pictures staged");
  }
  const support::Uuid ticket = support::Uuid::random();
  entries_.emplace(text, Entry{key, ticket, request.byteCount, request.mimeType, std::nullopt});
  return ticket;
}

void IrohImageStaging::commitNow(Bytes data, const Key& key, const support::Uuid& ticket) {
  const std::string text = keyText(key);
  const auto found = entries_.find(text);
  // The caller may have been suspended since it reserved, and the entry released or reserved anew
  // meanwhile; the ticket detects both. The size must equal the reserved one because the totals
  // were counted with it.
  if (found == entries_.end() || !(found->second.ticket == ticket) ||
      static_cast<std::int64_t>(data.size()) != found->second.size) {
    support::raise(IrohImageUploadError::invalidImage, "the commit does not match its reservation");
  }
  Entry& entry = found->second;
  entry.image = IrohUploadedImage{key.reference.id, entry.mime, std::move(data)};
  // The lease: release this reservation when its lifetime ends, unless the
  // staging area is gone or the lease was cancelled.
  std::weak_ptr<IrohImageStaging> weak = weak_from_this();
  auto clock = clock_;
  const auto lifetime = lifetime_;
  leases_[text] = support::spawn(executor(), [weak, clock, lifetime, key, ticket]() -> Task<void> {
    const bool reached = co_await clock->reached(lifetime);
    if (!reached) co_return;
    if (auto self = weak.lock()) self->releaseNow(key, ticket);
  });
}

void IrohImageStaging::releaseNow(const Key& key, const support::Uuid& ticket) {
  const std::string text = keyText(key);
  const auto found = entries_.find(text);
  if (found == entries_.end() || !(found->second.ticket == ticket)) return;
  entries_.erase(found);
  // An entry that was never committed has no lease. When the lease itself calls this, it cancels
  // its own handle, with nothing left to do afterwards.
  if (const auto lease = leases_.find(text); lease != leases_.end()) {
    lease->second.cancel();
    leases_.erase(lease);
  }
}

Task<std::optional<support::Uuid>> IrohImageStaging::reserve(Key key, peer_protocol::AttachmentUploadRPC request) {
  return onStrandSync([this, key = std::move(key), request = std::move(request)] { return reserveNow(key, request); });
}

Task<void> IrohImageStaging::commit(Bytes data, Key key, support::Uuid ticket) {
  return onStrandSync([this, data = std::move(data), key = std::move(key), ticket]() mutable {
    commitNow(std::move(data), key, ticket);
  });
}

Task<void> IrohImageStaging::release(Key key, support::Uuid ticket) {
  return onStrandSync([this, key = std::move(key), ticket] { releaseNow(key, ticket); });
}

Task<std::size_t> IrohImageStaging::entryCount() {
  return onStrandSync([this] { return entries_.size(); });
}

Task<std::vector<IrohUploadedImage>> IrohImageStaging::images(
    std::vector<peer_protocol::UploadedImageReference> references, Scope scope) {
  // The whole lookup is one strand step, so no lease can end halfway through. One missing picture
  // fails the call, and the pictures returned are copies whose entries stay until released.
  return onStrandSync([this, references = std::move(references), scope = std::move(scope)] {
    std::vector<IrohUploadedImage> found;
    for (const auto& reference : references) {
      const auto entry = entries_.find(keyText(Key{scope, reference}));
      if (entry == entries_.end() || !entry->second.image) {
        support::raise(IrohImageUploadError::missingUpload, "a picture of the message is not staged");
      }
      found.push_back(*entry->second.image);
    }
    return found;
  });
}

Task<void> IrohImageStaging::receive(peer_protocol::AttachmentUploadRPC request, Scope scope,
                                     std::shared_ptr<peer_bindings::IrohDuplex> stream,
                                     StillAuthorized stillAuthorized) {
  return onStrand([this, request = std::move(request), scope = std::move(scope), stream = std::move(stream),
                   stillAuthorized = std::move(stillAuthorized)]() -> Task<void> {
    return receiveOnStrand(request, scope, stream, stillAuthorized);
  });
}

Task<void> IrohImageStaging::receiveOnStrand(peer_protocol::AttachmentUploadRPC request, Scope scope,
                                             std::shared_ptr<peer_bindings::IrohDuplex> stream,
                                             StillAuthorized stillAuthorized) {
  const Key key{scope, request.image};
  // Outside the `try` because a refused request has no ticket, hence nothing to give back.
  const std::optional<support::Uuid> reserved = reserveNow(key, request);
  if (!reserved) {
    Bytes done = acknowledgement(request.byteCount, true);
    co_await stream->send(std::move(done), acknowledgementTimeoutMs);
    co_return;
  }
  const support::Uuid ticket = *reserved;
  std::exception_ptr failure;
  try {
    Bytes first = acknowledgement(0, false);
    co_await stream->send(std::move(first), acknowledgementTimeoutMs);
    const support::Instant deadline = support::addSaturating(clock_->monotonicNow(), uploadDeadline);
    const auto expected = static_cast<std::size_t>(request.byteCount);
    Bytes buffer;
    buffer.reserve(expected);
    for (;;) {
      // The cast drops fractions: with 0.6 ms left the count is 0 and the deadline has passed.
      // With 20,000 ms left the wait is 15,000, with 4,200 it is 4,200.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_->monotonicNow());
      if (left.count() <= 0) support::raise(IrohImageUploadError::deadline, "the upload ran past its deadline");
      const auto wait = static_cast<std::uint64_t>(std::clamp<std::int64_t>(left.count(), 1, frameWaitCapMs));
      std::optional<Bytes> frame = co_await stream->next(wait);
      if (!frame) break;
      // `buffer` never exceeds `expected`, so the unsigned subtraction cannot wrap. With 1,000
      // bytes announced and 900 held, a frame of 100 passes and one of 101 fails; once all have
      // arrived, any further frame fails.
      if (frame->empty() || frame->size() > expected - buffer.size()) {
        support::raise(IrohImageUploadError::invalidFrame, "an upload frame is empty or too long");
      }
      buffer.insert(buffer.end(), frame->begin(), frame->end());
      Bytes progress = acknowledgement(static_cast<std::int64_t>(buffer.size()), false);
      co_await stream->send(std::move(progress), acknowledgementTimeoutMs);
    }
    co_await support::checkCancellation();
    // The order matters: the image check, which may open the file, runs only on bytes whose length
    // and hash already match.
    if (buffer.size() != expected || crypto::sha256(buffer) != request.image.sha256 ||
        !matchesImageSignature(buffer, request.mimeType)) {
      support::raise(IrohImageUploadError::invalidImage, "the uploaded bytes are not the announced picture");
    }
    // Asked after the last frame, so a grant lost during the transfer still stops the commit. This
    // wait suspends too, which is why `commitNow` looks the entry up again.
    const bool authorized = co_await stillAuthorized();
    if (!authorized) support::raise(IrohImageUploadError::invalidImage, "the phone's grant changed during the upload");
    // Read before the move, which leaves `buffer` without a dependable size for the final
    // acknowledgement.
    const std::size_t length = buffer.size();
    commitNow(std::move(buffer), key, ticket);
    Bytes complete = acknowledgement(static_cast<std::int64_t>(length), true);
    co_await stream->send(std::move(complete), acknowledgementTimeoutMs);
  } catch (...) {
    failure = std::current_exception();
  }
  // This also covers a failure to send the final acknowledgement: the picture just committed is
  // dropped and its lease cancelled, leaving the key free for a new upload.
  if (failure) {
    releaseNow(key, ticket);
    std::rethrow_exception(failure);
  }
}

}  // namespace varn::history_images
