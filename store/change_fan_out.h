#pragma once
// The fan-out of the store's changes. Every change the store makes goes out
// once, through `publish`, to six kinds of consumer, in this order:
//
//   1. the persistence batch of the open step (`PersistenceBatcher`),
//   2. every store-wide `changes` subscriber (unbounded streams),
//   3. the per-conversation change batches: the changes of one conversation,
//      pulled 32 at a time after a coalesced wake-up (the store's
//      `conversations` route may hold replies back first),
//   4. the host transcript watches: per agent, with a rising revision,
//   5. the conversation directory followers and
//   6. the timeline subscriptions, both through the store's routes, since
//      what they receive is computed from the store's state.
//
// When `publish` returns, every consumer holds the change.
//
// Subscriptions end when their consumer stops; the removal runs later on the
// store's strand through the `later` route (never inside the terminating
// call). A host transcript watch that falls 128 updates behind, or a
// conversation batch whose consumer leaves 4,096 changes untaken, is ended
// rather than left with a gap: its stream finishes, and the consumer opens a
// new one.
//
// Confined to the store's strand: the store calls every member from there.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/host_transcript.h"
#include "domain/tolm_change.h"
#include "domain/value_semantics.h"
#include "store/domain_vocabulary.h"
#include "store/local_message_index.h"
#include "store/persistence_batcher.h"
#include "support/async_stream.h"
#include "support/uuid.h"

namespace varn::store {

class ChangeFanOut {
 public:
  static constexpr std::size_t kConversationChunk = 32;      // changes one take returns
  static constexpr std::size_t kHostTranscriptBuffer = 128;  // updates a transcript watch buffers
  static constexpr std::size_t kConversationBacklog = 4096;  // changes a conversation batch holds

  using Termination = std::function<void(support::StreamTermination)>;

  struct Routes {
    // Wraps a removal into a termination handler that runs it later on the
    // store's strand, unless the store is gone.
    std::function<Termination(std::function<void(ChangeFanOut&)> remove)> later;
    // Hands a change to the conversation batches (`enqueueConversationChange`),
    // holding back what it must; empty: every change as it is.
    std::function<void(const TolmChange& change, const CanonicalIDSet& holdingReplyIDs)> conversations;
    // The directory followers and the timeline subscriptions.
    std::function<void(const TolmChange& change)> directory;
    std::function<void(const TolmChange& change)> timelines;
  };

  ChangeFanOut(PersistenceBatcher& persistence, Routes routes);

  // Every consumer, in order. `holdingReplyIDs` names replies that open
  // presentation recoveries may hold back from the conversation batches.
  void publish(const TolmChange& change, const CanonicalIDSet& holdingReplyIDs = {});

  // --- 2. store-wide subscribers ---
  support::AsyncStream<TolmChange> subscribe();

  // --- 3. conversation change batches ---
  struct ConversationBatches {
    support::Uuid id;
    support::AsyncStream<std::monostate> ready;  // one signal whenever changes wait
  };
  // A batch of one conversation, starting with `initial` (signalled at once
  // when not empty).
  ConversationBatches openConversation(std::string agentID, std::vector<TolmChange> initial);
  // The next at most `kConversationChunk` changes of a batch, oldest first.
  std::vector<TolmChange> takeConversationChanges(const support::Uuid& id);
  // Hands a change, in each batch's form, to every batch it concerns.
  void enqueueConversationChange(const TolmChange& change);
  std::size_t conversationCount() const { return conversations_.size(); }

  // --- 4. host transcript ---
  struct HostTranscriptWatch {
    TextMap<HostTranscriptRevision> revisions;  // every agent asked for
    support::AsyncStream<HostTranscriptUpdate> updates;
  };
  HostTranscriptWatch watchHostTranscript(const std::vector<std::string>& agentIDs);
  HostTranscriptRevision hostTranscriptRevision(std::string_view agentID) const;
  // A new lineage: every revision restarts and every watch ends.
  void resetHostTranscript();

 private:
  struct ConversationBatch {
    std::string agentID;
    support::StreamContinuation<std::monostate> wake;
    std::deque<TolmChange> pending;
  };

  // The part of a change that concerns one conversation, if any.
  static std::optional<TolmChange> conversationForm(const TolmChange& change, std::string_view agentID);
  void publishHostTranscript(const TolmChange& change);
  void publishHostTranscript(const TolmChange& change, const std::string& agentID);

  PersistenceBatcher& persistence_;
  const Routes routes_;
  std::map<support::Uuid, support::StreamContinuation<TolmChange>> subscribers_;
  std::map<support::Uuid, ConversationBatch> conversations_;
  support::Uuid hostTranscriptSource_;
  CanonicalIDMap<std::uint64_t> hostTranscriptVersions_;
  std::map<support::Uuid, support::StreamContinuation<HostTranscriptUpdate>> hostTranscriptWatches_;
};

}  // namespace varn::store
