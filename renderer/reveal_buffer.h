#pragma once
// The pacing of streamed text. For every text part still streaming the buffer
// keeps the whole text received so far and a reveal cursor; each display
// frame, `tick` advances the cursors at a fixed rate and the shown text
// grows smoothly, not in bursts. A large backlog, a part that lagged too long, a
// part off screen and a part that follows its input directly are shown whole
// at once. Cursors, thresholds and steps count UTF-8 code units.
//
// Times: seconds, all from one clock the caller picks; the buffer just takes
// differences. Every operation holds the buffer's lock for its whole body,
// so it may be called from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/shared_text.h"

namespace varn::renderer {

struct RevealPolicy {
  double baseRate = 120.0;             // code units per second
  std::int64_t catchUpThreshold = 512;  // a larger backlog shows at once
  double catchUpLagSeconds = 2.0;      // a cursor still this long shows at once
  friend bool operator==(const RevealPolicy&, const RevealPolicy&) = default;
};

struct RevealKey {
  std::string messageID;
  std::int64_t partIndex = 0;
  friend bool operator==(const RevealKey&, const RevealKey&) = default;
};

struct RevealKeyHash {
  std::size_t operator()(const RevealKey& key) const;
};

// The result of one tick.
struct FrameBatch {
  std::set<std::string> changedMessageIDs;  // a track moved or was dropped
  std::int64_t frameVersion = 0;            // the buffer's counter after the tick
  bool isIdle = true;  // no unfinished track had text left to reveal
  friend bool operator==(const FrameBatch&, const FrameBatch&);
};

class RevealBuffer {
 public:
  explicit RevealBuffer(RevealPolicy policy = {});
  RevealBuffer(const RevealBuffer&) = delete;
  RevealBuffer& operator=(const RevealBuffer&) = delete;
  ~RevealBuffer();

  const RevealPolicy& policy() const { return policy_; }

  // Takes the part's whole text so far. A new track starts at cursor 0; an
  // existing one keeps its cursor (also past a shorter text, which then shows
  // whole). `replace` shows the text whole at once: it does not continue what
  // was shown. A text that extends the track's shares its bytes: only what
  // was added is copied.
  void update(const std::string& messageID, std::int64_t partIndex, std::string_view fullTail, bool visible,
              bool replace, bool followsInput, double now);
  // `update` with the caller's shared text, which the track then holds: a
  // text that grows in its buffer costs nothing per update, however long.
  void updateShared(const std::string& messageID, std::int64_t partIndex, const support::SharedText& fullTail,
                    bool visible, bool replace, bool followsInput, double now);
  // Marks every track of the message finished; the next tick drops them.
  void finish(const std::string& messageID);
  // The revealed prefix (a cut inside a multi-byte character ends in one
  // U+FFFD); the empty text without a track.
  std::string revealed(const std::string& messageID, std::int64_t partIndex) const;
  // `revealed` without a copy: a prefix of the track's text unless the cut
  // falls inside a character.
  support::SharedText revealedText(const std::string& messageID, std::int64_t partIndex) const;
  // The track's whole text as last received; the empty text without a track.
  support::SharedText text(const std::string& messageID, std::int64_t partIndex) const;
  // One display frame: raises the frame counter, drops finished tracks, snaps
  // or steps the others.
  FrameBatch tick(double now);

 private:
  struct Track {
    support::SharedText realTail;
    std::int64_t revealCursor = 0;
    bool followsInput = false;
    bool visible = true;
    double lastAdvancedAt = 0;
    bool finished = false;
  };

  // Sets the flags of the part's track, or starts it holding `start()`;
  // returns the existing track, or null when it started one.
  template <class Start>
  Track* place(const std::string& messageID, std::int64_t partIndex, std::int64_t length, bool visible,
               bool replace, bool followsInput, double now, const Start& start);

  const RevealPolicy policy_;
  mutable std::mutex lock_;
  std::unordered_map<RevealKey, Track, RevealKeyHash> tracks_;
  std::int64_t frameVersion_ = 0;
  std::optional<double> lastTickAt_;
};

}  // namespace varn::renderer
