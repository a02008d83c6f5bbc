#pragma once
// herdr's terminal panes on the relay data path: list the panes, read a
// pane's last lines, type text into a pane, through the app's pane server
// (`HerdrPaneServing`), answering "paneListResponse", "paneReadResponse" and
// "paneSendTextResponse" through the service delivery.
//
// Bounds the device cannot lift (as on the relay terminal channel): a read
// asks for 1 to 2,000 lines ("invalid_lines" otherwise, without calling the
// pane server), and a list or read reply longer than 1,048,576 bytes is
// replaced by "result_too_large".
//
// Text is typed at most once per device and request id: with the engine's
// delivery journal a repeat of a send (a frame replayed after the ingress
// nonce window) is answered with the stored reply and never reaches the pane
// server; a repeat while the first still runs is answered "unavailable"
// "input_outcome_unknown". Never throws; a cancellation of the request's task
// ends a handler without a reply.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "connector/ingress/request_context.h"
#include "connector/model/device_request.h"
#include "support/task.h"

namespace varn::connector {

class DeviceReplies;
class EngineLogging;
class EngineSessions;
class HerdrPaneServing;
class MessageDeliveryJournal;

class PaneRequests {
 public:
  static constexpr std::int64_t minimumLines = 1;
  static constexpr std::int64_t maximumLines = 2000;
  static constexpr std::size_t replyCapBytes = 1'048'576;

  // The pane server the application installed, read at each request; none
  // without one.
  using PaneServerOf = std::function<std::shared_ptr<HerdrPaneServing>()>;

  // The log, the replies and the sessions are the engine's and outlive the
  // requests; `journal` is the engine's delivery journal (none without one).
  PaneRequests(EngineLogging& log, DeviceReplies& replies, EngineSessions& sessions,
               std::shared_ptr<MessageDeliveryJournal> journal, PaneServerOf paneServer)
      : log_(log),
        replies_(replies),
        sessions_(sessions),
        journal_(std::move(journal)),
        paneServer_(std::move(paneServer)) {}

  support::Task<void> handlePaneList(RequestContext context, DataPlaneCodec::request::PaneList request) const;
  support::Task<void> handlePaneRead(RequestContext context, DataPlaneCodec::request::PaneRead request) const;
  support::Task<void> handlePaneSendText(RequestContext context, DataPlaneCodec::request::PaneSendText request) const;

  // The journal key of a send from one device: "pane-text:relay-" and the hex
  // SHA-256 of device, ":" and request id.
  static std::string sendTextKey(std::string_view deviceID, std::string_view requestID);

 private:
  std::shared_ptr<HerdrPaneServing> paneServer() const;

  EngineLogging& log_;
  DeviceReplies& replies_;
  EngineSessions& sessions_;
  std::shared_ptr<MessageDeliveryJournal> journal_;
  PaneServerOf paneServer_;
};

}  // namespace varn::connector
