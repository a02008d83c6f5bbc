#pragma once
// The production handler table of request routing: every entry of
// `DeviceRequestHandlers` goes to the handler that serves it, commands,
// creations, history pages, panes, git diffs and branch catalogs, push
// capabilities, provisioning and authentication and Paseo plan modes to
// connector/requests/, thread catalog, git facts, creation options and
// provider status reads to the lane's reads (connector/lane/reads/), the git
// facts and the two options reads over the engine's own host page cache.
//
// The table holds no state of its own beyond the handlers; every entry may
// run on any task, concurrently with the others. Made once per engine by the
// frame ingress maker of connector/handlers/handler_parts.h.

#include <memory>

#include "connector/ingress/device_request_handlers.h"

namespace varn::connector {

class EngineCore;
class CreationOptionsReads;
class GitFactsPages;

class DeviceRequestTable final : public DeviceRequestHandlers {
 public:
  // `optionsReads` serves the creation options and provider status reads,
  // `gitPages` the git facts reads (both over the engine's host page cache).
  DeviceRequestTable(EngineCore& core, std::shared_ptr<const CreationOptionsReads> optionsReads,
                     std::shared_ptr<GitFactsPages> gitPages);
  ~DeviceRequestTable() override;
  DeviceRequestTable(const DeviceRequestTable&) = delete;
  DeviceRequestTable& operator=(const DeviceRequestTable&) = delete;

  support::Task<void> handleCommandRequest(RequestContext context, DataPlaneCodec::request::Command request) override;
  support::Task<void> handleCreationRequest(RequestContext context,
                                            DataPlaneCodec::request::ThreadCreate request) override;
  support::Task<void> handleLookupRequest(RequestContext context, DataPlaneCodec::request::ThreadLookup request) override;
  support::Task<void> handleCancelRequest(RequestContext context, DataPlaneCodec::request::ThreadCancel request) override;
  support::Task<void> handleHistoryPageRequest(RequestContext context,
                                               DataPlaneCodec::request::HistoryPage request) override;
  support::Task<void> handlePaneList(RequestContext context, DataPlaneCodec::request::PaneList request) override;
  support::Task<void> handlePaneRead(RequestContext context, DataPlaneCodec::request::PaneRead request) override;
  support::Task<void> handlePaneSendText(RequestContext context, DataPlaneCodec::request::PaneSendText request) override;
  support::Task<void> handlePushCapability(RequestContext context,
                                           DataPlaneCodec::request::PushCapability request) override;
  support::Task<void> handleProvisioningRequest(RequestContext context,
                                                DataPlaneCodec::request::Provisioning request) override;
  support::Task<void> handleAuthDecision(RequestContext context, DataPlaneCodec::request::AuthDecision request) override;
  support::Task<void> handleAuthCredential(RequestContext context,
                                           DataPlaneCodec::request::AuthCredential request) override;
  support::Task<void> dispatchPaseoPlanMode(RequestContext context, pairing::PaseoPlanModeWire::Request request) override;
  support::Task<void> handleCatalogRequest(RequestContext context,
                                           DataPlaneCodec::request::ThreadCatalog request) override;
  support::Task<void> handleGitDiffRequest(RequestContext context, support::Bytes payload) override;
  support::Task<void> handleGitBranchCatalogRequest(RequestContext context, support::Bytes payload) override;
  support::Task<void> handleGitFactsRequest(RequestContext context, support::Bytes payload) override;
  support::Task<void> dispatchCreationOptionsRead(RequestContext context, support::Bytes payload) override;
  support::Task<void> handleProviderStatusRequest(RequestContext context, support::Bytes payload) override;

 private:
  struct Handlers;
  std::unique_ptr<const Handlers> handlers_;
};

}  // namespace varn::connector
