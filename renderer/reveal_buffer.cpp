/*
 * Paces streamed text by keeping, per message and part, the text received and a cursor into it.
 * Updates replace the text and flags, `tick` moves the cursors, and readers cut the text at the
 * cursor. Finishing only sets a flag; the track stays readable until the next `tick` erases it.
 * All of this state is shared under one mutex.
 */
#include "renderer/reveal_buffer.h"

#include <cmath>
#include <functional>
#include <utility>

#include "renderer/text_prefix.h"

namespace varn::renderer {

namespace {
// The first tick has no earlier time to subtract, so it counts as this long: 2 code units at a
// rate of 120.
constexpr double kFirstFrameSeconds = 1.0 / 60.0;
}

std::size_t RevealKeyHash::operator()(const RevealKey& key) const {
  const std::size_t a = std::hash<std::string>{}(key.messageID);
  const std::size_t b = std::hash<std::int64_t>{}(key.partIndex);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

bool operator==(const FrameBatch&, const FrameBatch&) = default;

RevealBuffer::RevealBuffer(RevealPolicy policy) : policy_(policy) {}
RevealBuffer::~RevealBuffer() = default;

// Runs with `lock_` already held and must not take it again, as a `std::mutex` is not recursive.
// `start` is called only for a new track, so an existing one does not pay for building a text. An
// existing track keeps its `lastAdvancedAt`, so lag is measured from the last cursor move and not
// from the last update.
template <class Start>
RevealBuffer::Track* RevealBuffer::place(const std::string& messageID, std::int64_t partIndex, std::int64_t length,
                                         bool visible, bool replace, bool followsInput, double now,
                                         const Start& start) {
  RevealKey key{messageID, partIndex};
  if (const auto found = tracks_.find(key); found != tracks_.end()) {
    Track& track = found->second;
    track.followsInput = followsInput;
    track.visible = visible;
    if (replace) track.revealCursor = length;
    return &track;
  }
  Track track;
  track.realTail = start();
  track.revealCursor = replace ? length : 0;
  track.followsInput = followsInput;
  track.visible = visible;
  track.lastAdvancedAt = now;
  tracks_.emplace(std::move(key), std::move(track));
  return nullptr;
}

void RevealBuffer::update(const std::string& messageID, std::int64_t partIndex, std::string_view fullTail,
                          bool visible, bool replace, bool followsInput, double now) {
  const std::scoped_lock guard(lock_);
  const auto length = static_cast<std::int64_t>(fullTail.size());
  // Room to grow: the text is likely to be extended.
  const auto start = [&] { return support::SharedText().appending(fullTail); };
  if (Track* track = place(messageID, partIndex, length, visible, replace, followsInput, now, start)) {
    track->realTail = track->realTail.extendedTo(fullTail);
  }
}

void RevealBuffer::updateShared(const std::string& messageID, std::int64_t partIndex,
                                const support::SharedText& fullTail, bool visible, bool replace, bool followsInput,
                                double now) {
  const std::scoped_lock guard(lock_);
  const auto length = static_cast<std::int64_t>(fullTail.size());
  const auto start = [&] { return fullTail; };
  if (Track* track = place(messageID, partIndex, length, visible, replace, followsInput, now, start)) {
    track->realTail = fullTail;
  }
}

void RevealBuffer::finish(const std::string& messageID) {
  const std::scoped_lock guard(lock_);
  // The map is keyed by message and part together, so finding all parts of one message takes a
  // full scan.
  for (auto& [key, track] : tracks_) {
    if (key.messageID == messageID) track.finished = true;
  }
}

std::string RevealBuffer::revealed(const std::string& messageID, std::int64_t partIndex) const {
  // Leaves the locking to `revealedText`; holding the lock here as well would deadlock.
  return revealedText(messageID, partIndex).str();
}

support::SharedText RevealBuffer::revealedText(const std::string& messageID, std::int64_t partIndex) const {
  const std::scoped_lock guard(lock_);
  const auto found = tracks_.find(RevealKey{messageID, partIndex});
  if (found == tracks_.end()) return {};
  const Track& track = found->second;
  return utf8Prefix(track.realTail, static_cast<std::size_t>(track.revealCursor));
}

support::SharedText RevealBuffer::text(const std::string& messageID, std::int64_t partIndex) const {
  const std::scoped_lock guard(lock_);
  const auto found = tracks_.find(RevealKey{messageID, partIndex});
  return found == tracks_.end() ? support::SharedText() : found->second.realTail;
}

FrameBatch RevealBuffer::tick(double now) {
  const std::scoped_lock guard(lock_);
  FrameBatch batch;
  batch.frameVersion = ++frameVersion_;
  double dt = kFirstFrameSeconds;
  if (lastTickAt_) {
    dt = now - *lastTickAt_;
    // A clock reading earlier than the last one reveals nothing by rate, and the next frame is
    // measured from that earlier reading.
    if (dt < 0) dt = 0;
  }
  lastTickAt_ = now;

  for (auto it = tracks_.begin(); it != tracks_.end();) {
    Track& track = it->second;
    if (track.finished) {
      // Reported as changed although no cursor moved, so the caller learns that the track is gone.
      // It does not make the batch busy.
      batch.changedMessageIDs.insert(it->first.messageID);
      it = tracks_.erase(it);
      continue;
    }
    const auto count = static_cast<std::int64_t>(track.realTail.size());
    // Negative when a shorter text arrived behind the cursor; nothing moves until the text
    // outgrows the cursor again.
    const std::int64_t pending = count - track.revealCursor;
    std::optional<std::int64_t> cursor;
    if (pending >= 1) {
      // The threshold itself still steps: by default a backlog of 512 is paced and 513 is shown at
      // once.
      const bool snaps = now - track.lastAdvancedAt >= policy_.catchUpLagSeconds || track.followsInput ||
                         !track.visible || pending > policy_.catchUpThreshold;
      if (snaps) {
        cursor = count;
      } else {
        // Set even if the step rounds to 0, since text is still waiting and more frames are
        // needed.
        batch.isIdle = false;
        // Rounded half away from zero; a step that does not fit the backlog
        // reveals the rest (also for an absurd frame time).
        const double step = std::round(dt * policy_.baseRate);
        // At 120 units per second a frame of 1/60 s steps 2, while one of 0.004 s gives 0.48,
        // rounds to 0 and leaves the cursor and `lastAdvancedAt` alone, so the lag keeps growing
        // towards a snap.
        if (step >= 1) {
          // Compared as doubles before the cast, so only a step smaller than the backlog is
          // converted and it fits the integer. With 5 units pending, a step of 6 goes straight to
          // the end.
          const std::int64_t next =
              step >= static_cast<double>(pending) ? count : track.revealCursor + static_cast<std::int64_t>(step);
          if (next > track.revealCursor) cursor = next;
        }
      }
    }
    if (cursor) {
      track.revealCursor = *cursor;
      track.lastAdvancedAt = now;
      batch.changedMessageIDs.insert(it->first.messageID);
      // Covers snaps too: the frame that shows the last text is still busy, and a later one
      // without backlog reports idle.
      batch.isIdle = false;
    }
    ++it;
  }
  return batch;
}

}  // namespace varn::renderer
