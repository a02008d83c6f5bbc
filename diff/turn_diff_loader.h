#pragma once
// Reads the diffs of the turns on screen into one conversation's cache.
//
// The timeline hosts one loader: it hands it the source of the embedding
// screen and, after each layout, the lookups of the (at most two) turns on
// screen. Every change of the batch (the source's identity, the visible
// lookups, the retry counter) cancels the running pass and starts another on
// the main executor. A pass activates the cache for the source, then reads
// each visible lookup not answered yet, one after another, and stores the
// answer (the whole patch split into files on the background executor), a
// no-diff projection or a failure. Scope, connection and cancellation are
// checked again after every suspension, so a slow answer never lands in a
// cache that has moved to another conversation or connection, and a
// cancelled pass stores nothing more.
//
// Main executor only, except the split, which runs on the background one.
// The pass holds the loader's state weakly: a destroyed loader ends it.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "diff/turn_diff.h"
#include "support/task.h"

namespace varn::diff {

class TurnDiffLoader {
 public:
  struct Hooks {
    // Keeps the reader's anchor before a row grows above it: called before an
    // answer or a failure is stored and before a retry. May be empty.
    std::function<void()> preserveAnchor;
    // The cache changed; the rows should be projected again. May be empty.
    std::function<void()> cacheChanged;
  };

  TurnDiffLoader(support::Executor main, support::Executor background, Hooks hooks);
  ~TurnDiffLoader();
  TurnDiffLoader(const TurnDiffLoader&) = delete;
  TurnDiffLoader& operator=(const TurnDiffLoader&) = delete;

  // The embedding screen's source, or none. A new identity starts a pass; a
  // new read operation under the same identity serves the next pass.
  void setSource(std::optional<TimelineTurnDiffSource> source);

  // The lookups of the turns on screen, bottom-most first; kept only when
  // they differ from the stored ones.
  void setVisible(std::vector<TimelineTurnDiffLookup> visible);

  // The retry of a row whose read failed: with a source and a connection,
  // removes the failed projection, keeps the reader's anchor and starts a
  // pass that reads it again. True when it did.
  bool retry(const TimelineTurnDiffLookup& lookup);

  // The shared state the running pass reaches weakly (defined in the .cpp).
  struct State;

  const TimelineTurnDiffCache& cache() const;
  const std::vector<TimelineTurnDiffLookup>& visible() const;
  const std::optional<TimelineTurnDiffSource>& source() const;
  // The key of the pass that runs, or ran last.
  TimelineTurnDiffBatch batch() const;

 private:
  void restart();
  std::shared_ptr<State> state_;
};

}  // namespace varn::diff
