#pragma once
// The host transcript: the live feed of transcript changes of every bridged
// ecosystem. `open` opens each store's host-transcript feed, answers the
// stores' revisions by ecosystem name as the head, and merges their updates
// into one stream of events tagged with the ecosystem's name. At most 128
// events wait for the reader: the first one refused ends the transcript (the
// reader gets the buffered ones, then the end), as does the end of any one
// store's feed. The reader going away stops the forwarding. With no stores the
// stream yields nothing and stays open until its reader stops.

#include <map>
#include <memory>
#include <utility>

#include "connector/model/ecosystem.h"
#include "domain/host_transcript.h"
#include "support/async_stream.h"
#include "support/task.h"

namespace varn::store {
class TolmStore;
}

namespace varn::connector {

struct HostTranscriptFeed {
  static constexpr std::size_t buffer = 128;

  domain::HostTranscriptHead head;
  support::AsyncStream<domain::HostTranscriptEvent> events;

  static support::Task<HostTranscriptFeed> open(std::map<Ecosystem, std::shared_ptr<store::TolmStore>> stores);
};

}  // namespace varn::connector
