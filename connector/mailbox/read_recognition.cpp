/*
 * Sorts an opened body into one tagged RecognizedRead, which the dispatcher's route then switches
 * on. Within a lane the forms are tried in a fixed order, and the first match sets the tag and its
 * payload; a body that matches nothing takes the lane's fallback kind or is thrown out through
 * invalid(). The order matters on the catalog lane, whose fallback takes whatever the earlier
 * forms left.
 */
#include "connector/mailbox/read_recognition.h"

#include <string>
#include <variant>

#include "connector/mailbox/read_checks.h"
#include "pairing/host_setup_wire.h"
#include "support/json_codec.h"

namespace varn::connector {

RecognizedRead recognizeRead(relay::RelayReadLane lane, support::ByteView body, const support::Uuid& operation) {
  using Lane = relay::RelayReadLane;
  using Kind = RecognizedRead::Kind;
  using mailbox_detail::invalid;
  RecognizedRead read;
  switch (lane) {
    case Lane::catalog:
    case Lane::home: {
      const bool home = lane == Lane::home;
      if (!home) {
        std::optional<pairing::HostSetupWire::Watch> watch;
        // A body that is no watch throws here, which on the catalog lane merely means that the
        // next form is tried.
        try {
          watch = support::decodeJsonText<pairing::HostSetupWire::Watch>(support::toString(body));
        } catch (const std::exception&) {
          watch.reset();
        }
        if (watch && watch->isValid() && watch->operation == operation) {
          read.kind = Kind::hostSetupWatch;
          return read;
        }
      }
      // A directory request for another operation does not match: the home lane refuses it below,
      // while the catalog lane goes on to treat it as a thread catalog read.
      if (auto directory = relay::RelayHostDirectoryRequest::decodeIfPresent(body);
          directory && directory->operation == operation) {
        using Mode = relay::RelayHostDirectoryRequest::Mode;
        if (!directory->mode) {
          if (home) invalid();
          read.kind = Kind::hostDirectory;
        } else if (*directory->mode == Mode::snapshot) {
          if (home) invalid();
          read.kind = Kind::homeSnapshot;
        } else {
          read.kind = *directory->mode == Mode::setupSnapshot ? Kind::setupSnapshot : Kind::homeWatch;
        }
        read.directory = std::move(directory);
        return read;
      }
      if (home) invalid();
      read.kind = Kind::threadCatalog;
      return read;
    }
    case Lane::transcript: {
      std::optional<domain::HostTranscriptRequest> transcript = domain::HostTranscriptRequest::decodeIfPresent(body);
      if (!transcript || transcript->operation != operation) invalid();
      read.kind = Kind::hostTranscript;
      read.transcript = std::move(transcript);
      return read;
    }
    case Lane::history:
    case Lane::live:
    case Lane::pages: {
      DataPlaneCodec::DeviceRequest decoded = DataPlaneCodec::decodeDeviceRequest(body);
      if (auto* page = std::get_if<DataPlaneCodec::request::HistoryPage>(&decoded)) {
        if (lane == Lane::live || !mailbox_detail::sameOperation(page->requestID, operation)) invalid();
        read.kind = Kind::historyPage;
        read.historyPage = std::move(*page);
        return read;
      }
      // The head's own request id is not compared here; timelineHeadReply does that.
      if (auto* head = std::get_if<DataPlaneCodec::request::TimelineHead>(&decoded)) {
        if (lane == Lane::pages) invalid();
        read.kind = Kind::timelineHead;
        read.timelineHead = std::move(*head);
        return read;
      }
      invalid();
    }
    case Lane::pairing:
      relay::raise(relay::RelayTransportError::invalidConfiguration);
    case Lane::foreground:
    case Lane::provider:
    case Lane::options:
    case Lane::projects:
      // The kind stays laneRead, so route picks the builder by lane.
      return read;
  }
  invalid();
}

}  // namespace varn::connector
