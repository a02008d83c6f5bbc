#pragma once
// The handler table that request routing calls into: one case per request
// that routing hands on rather than answering itself (`HandedRequest`, the
// handed-on cases of `RoutedRequest`, routed_request.h).
//
// Routing (connector/ingress/request_routing.cpp) decides which requests the
// table serves and awaits `serve` on the request's own task; a handler writes
// its own records and its own reply (through the response send or the service
// delivery of connector/ingress/response_send.h, passing `context.binding`),
// and returns when it is done. A handler never throws to routing: whatever it
// throws is caught there and dropped (nothing more is answered for it).
//
// The decoded cases come from the data-plane codec
// (connector/model/device_request.h); the plaintext cases carry the whole
// decrypted plaintext, which their handlers decode themselves. Implemented by
// connector/handlers/'s `DeviceRequestTable`, over the device request handlers
// and the lane reads (connector/requests/, connector/lane/), in one exhaustive
// visit; the ingress tests record the calls by entry name.

#include <string_view>
#include <variant>

#include "connector/ingress/request_context.h"
#include "connector/ingress/routed_request.h"
#include "support/task.h"

namespace varn::connector {

// The requests routing hands to the table. A command is "sendMessage",
// "interrupt" or "respondToPermission"; a plan-mode request is valid and not
// a duplicate frame; a cancel is one that reached routing rather than the
// cancel lane; a creation options read is never a duplicate frame; a provider
// status read is one of a session that negotiated provider status "1".
using HandedRequest =
    std::variant<DataPlaneCodec::request::Command, DataPlaneCodec::request::ThreadCreate,
                 DataPlaneCodec::request::ThreadLookup, DataPlaneCodec::request::ThreadCancel,
                 DataPlaneCodec::request::HistoryPage, DataPlaneCodec::request::PaneList,
                 DataPlaneCodec::request::PaneRead, DataPlaneCodec::request::PaneSendText,
                 DataPlaneCodec::request::PushCapability, DataPlaneCodec::request::Provisioning,
                 DataPlaneCodec::request::AuthDecision, DataPlaneCodec::request::AuthCredential,
                 DataPlaneCodec::request::PaseoPlanMode, DataPlaneCodec::request::ThreadCatalog, GitDiffPlaintext,
                 GitBranchCatalogPlaintext, GitFactsPlaintext, CreationOptionsPlaintext, ProviderStatusPlaintext>;

// The name of the handler entry that serves a case ("handleCommandRequest"):
// what the ingress tests' recording table records, so that it needs no copy
// of the production table.
std::string_view handlerEntryName(const HandedRequest& request);

class DeviceRequestHandlers {
 public:
  virtual ~DeviceRequestHandlers() = default;

  // Serves one request. A creation options read may return before it
  // answers (reads are coalesced per connection, generation and request id).
  virtual support::Task<void> serve(RequestContext context, HandedRequest request) = 0;
};

}  // namespace varn::connector
