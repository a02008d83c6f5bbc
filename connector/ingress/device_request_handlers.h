#pragma once
// The handler table that request routing calls into: one entry per request
// that routing hands on rather than answering itself.
//
// Routing (connector/ingress/request_routing.cpp) decides which entry serves a
// request and awaits it on the request's own task; a handler writes its own
// records and its own reply (through the response send or the service
// delivery of connector/ingress/response_send.h, passing `context.binding`),
// and returns when it is done. A handler never throws to routing: whatever it
// throws is caught there and dropped (nothing more is answered for it).
//
// Entries that take a decoded request get it from the data-plane codec
// (connector/model/device_request.h); those that take `payload` get the whole
// decrypted plaintext and decode it themselves. Implemented by the device
// request handlers and the lane reads (connector/requests/, connector/lane/);
// tests record the calls.

#include "connector/ingress/request_context.h"
#include "connector/model/device_request.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::connector {

class DeviceRequestHandlers {
 public:
  virtual ~DeviceRequestHandlers() = default;

  // --- decoded requests ---------------------------------------------------------------
  // A device command ("sendMessage", "interrupt", "respondToPermission").
  virtual support::Task<void> handleCommandRequest(RequestContext context, DataPlaneCodec::request::Command request) = 0;
  virtual support::Task<void> handleCreationRequest(RequestContext context,
                                                    DataPlaneCodec::request::ThreadCreate request) = 0;
  virtual support::Task<void> handleLookupRequest(RequestContext context,
                                                  DataPlaneCodec::request::ThreadLookup request) = 0;
  // Only a cancel that reached routing rather than the cancel lane.
  virtual support::Task<void> handleCancelRequest(RequestContext context,
                                                  DataPlaneCodec::request::ThreadCancel request) = 0;
  virtual support::Task<void> handleHistoryPageRequest(RequestContext context,
                                                       DataPlaneCodec::request::HistoryPage request) = 0;
  virtual support::Task<void> handlePaneList(RequestContext context, DataPlaneCodec::request::PaneList request) = 0;
  virtual support::Task<void> handlePaneRead(RequestContext context, DataPlaneCodec::request::PaneRead request) = 0;
  virtual support::Task<void> handlePaneSendText(RequestContext context,
                                                 DataPlaneCodec::request::PaneSendText request) = 0;
  virtual support::Task<void> handlePushCapability(RequestContext context,
                                                   DataPlaneCodec::request::PushCapability request) = 0;
  virtual support::Task<void> handleProvisioningRequest(RequestContext context,
                                                        DataPlaneCodec::request::Provisioning request) = 0;
  virtual support::Task<void> handleAuthDecision(RequestContext context,
                                                 DataPlaneCodec::request::AuthDecision request) = 0;
  virtual support::Task<void> handleAuthCredential(RequestContext context,
                                                   DataPlaneCodec::request::AuthCredential request) = 0;
  // A valid plan-mode request that was not a duplicate frame.
  virtual support::Task<void> dispatchPaseoPlanMode(RequestContext context,
                                                    pairing::PaseoPlanModeWire::Request request) = 0;
  // A thread catalog read (no lane reply hook: it answers on the main leg).
  virtual support::Task<void> handleCatalogRequest(RequestContext context,
                                                   DataPlaneCodec::request::ThreadCatalog request) = 0;

  // --- whole plaintexts ----------------------------------------------------------------------
  virtual support::Task<void> handleGitDiffRequest(RequestContext context, support::Bytes payload) = 0;
  virtual support::Task<void> handleGitBranchCatalogRequest(RequestContext context, support::Bytes payload) = 0;
  // A git facts read; no lane reply, cutoff, notice order or detached authorization.
  virtual support::Task<void> handleGitFactsRequest(RequestContext context, support::Bytes payload) = 0;
  // Starts a creation options read (coalesced per connection, generation and
  // request id) and may return before it answers. Never called for a
  // duplicate frame.
  virtual support::Task<void> dispatchCreationOptionsRead(RequestContext context, support::Bytes payload) = 0;
  // A provider status read of a session that negotiated provider status "1".
  virtual support::Task<void> handleProviderStatusRequest(RequestContext context, support::Bytes payload) = 0;
};

}  // namespace varn::connector
