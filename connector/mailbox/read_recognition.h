#pragma once
// Which read an opened read body is, by its lane and its bytes: the kind
// decides within a lane only, so a body valid on another lane is not served
// on this one.
//
//   catalog     a host-setup watch of the read's operation; a host-directory
//               request of the read's operation (no mode: the directory
//               stream; snapshot; setup snapshot; home watch); else a thread
//               catalog read
//   home        a host-directory request of the read's operation of mode
//               setup snapshot or home watch; nothing else
//   transcript  a host transcript request of the read's operation
//   history     a history page of the read's operation, or a timeline head
//   live        a timeline head
//   pages       a history page of the read's operation
//   foreground, provider, options, projects: the lane's own read, which its
//               reply decodes
//   pairing     never served here (`invalidConfiguration`)
//
// Throws `RelayTransportError.invalidResponse` for a body its lane does not
// serve and the device-request codec's `DataPlaneCodecError` for a body of the history, live
// and pages lanes that is no device request. Pure; thread-safe.

#include <optional>

#include "connector/model/data_plane_codec.h"
#include "domain/host_transcript.h"
#include "relay/relay_host_directory.h"
#include "relay/relay_read_lane.h"
#include "support/bytes.h"
#include "support/uuid.h"

namespace varn::connector {

struct RecognizedRead {
  enum class Kind {
    hostSetupWatch,
    hostDirectory,
    homeSnapshot,
    setupSnapshot,
    homeWatch,
    threadCatalog,
    hostTranscript,
    historyPage,
    timelineHead,
    laneRead,
  };
  Kind kind = Kind::laneRead;
  std::optional<relay::RelayHostDirectoryRequest> directory;
  std::optional<domain::HostTranscriptRequest> transcript;
  std::optional<DataPlaneCodec::request::HistoryPage> historyPage;
  std::optional<DataPlaneCodec::request::TimelineHead> timelineHead;
};

RecognizedRead recognizeRead(relay::RelayReadLane lane, support::ByteView body, const support::Uuid& operation);

}  // namespace varn::connector
