#pragma once
// The views the store's open operations answer: each holds the view as it
// stands and the stream of its later changes (store/tolm_store.h says how
// each stream buffers and when it ends).

#include <vector>

#include "domain/conversation_head.h"
#include "domain/conversation_update.h"
#include "domain/history_replacement.h"
#include "domain/host_conversation_directory.h"
#include "domain/host_transcript.h"
#include "domain/tolm_snapshot.h"
#include "store/tolm_store.h"
#include "support/async_stream.h"

namespace varn::store {

struct TolmStore::PresentationState {
  TolmSnapshot snapshot;
  std::vector<TranscriptHistoryReplacement> historyReplacements;
};

struct TolmStore::HostTranscriptWatch {
  TextMap<HostTranscriptRevision> revisions;  // every listed agent
  support::AsyncStream<HostTranscriptUpdate> updates;
};

struct TolmStore::DirectoryWatch {
  HostConversationDirectory::Group head;
  support::AsyncStream<HostConversationDirectory::Group> changes;
};

struct TolmStore::TimelineWatch {
  ConversationHead head;
  support::AsyncStream<ConversationUpdate> changes;
};

}  // namespace varn::store
