#include "connector/handlers/device_request_table.h"

#include <utility>

#include "connector/lane/reads/catalog_reads.h"
#include "connector/lane/reads/git_facts_reads.h"
#include "connector/lane/reads/options_read_requests.h"
#include "connector/requests/command_requests.h"
#include "connector/requests/creation_requests.h"
#include "connector/requests/git_requests.h"
#include "connector/requests/history_requests.h"
#include "connector/requests/pane_requests.h"
#include "connector/requests/paseo_plan_requests.h"
#include "connector/requests/provisioning_requests.h"
#include "connector/requests/push_requests.h"

namespace varn::connector {

namespace request = DataPlaneCodec::request;

struct DeviceRequestTable::Handlers {
  Handlers(EngineCore& core, std::shared_ptr<const CreationOptionsReads> optionsReads,
           std::shared_ptr<GitFactsPages> gitPages)
      : commands(core),
        creations(core),
        history(core),
        panes(core),
        git(core),
        provisioning(core),
        push(core),
        plans(core),
        catalogs(core),
        options(core, std::move(optionsReads)),
        gitFacts(core, std::move(gitPages)) {}

  CommandRequests commands;
  CreationRequests creations;
  HistoryRequests history;
  PaneRequests panes;
  GitRequests git;
  ProvisioningRequests provisioning;
  PushRequests push;
  PaseoPlanRequests plans;
  CatalogReads catalogs;
  OptionsReadRequests options;
  GitFactsReads gitFacts;
};

namespace {

// An options read as the main leg hands it over: no lane reply operation.
OptionsRead mainLegOptionsRead(RequestContext&& context, support::Bytes&& payload) {
  OptionsRead read;
  read.payload = std::move(payload);
  read.connID = context.connID;
  read.generation = context.generation;
  read.enqueuedAt = context.enqueuedAt;
  read.binding = std::move(context.binding);
  return read;
}

}  // namespace

DeviceRequestTable::DeviceRequestTable(EngineCore& core, std::shared_ptr<const CreationOptionsReads> optionsReads,
                                       std::shared_ptr<GitFactsPages> gitPages)
    : handlers_(std::make_unique<const Handlers>(core, std::move(optionsReads), std::move(gitPages))) {}

DeviceRequestTable::~DeviceRequestTable() = default;

support::Task<void> DeviceRequestTable::handleCommandRequest(RequestContext context, request::Command r) {
  return handlers_->commands.handleCommandRequest(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handleCreationRequest(RequestContext context, request::ThreadCreate r) {
  return handlers_->creations.handleCreationRequest(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handleLookupRequest(RequestContext context, request::ThreadLookup r) {
  return handlers_->creations.handleLookupRequest(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handleCancelRequest(RequestContext context, request::ThreadCancel r) {
  return handlers_->creations.handleCancelRequest(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handleHistoryPageRequest(RequestContext context, request::HistoryPage r) {
  return handlers_->history.handleHistoryPageRequest(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handlePaneList(RequestContext context, request::PaneList r) {
  return handlers_->panes.handlePaneList(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handlePaneRead(RequestContext context, request::PaneRead r) {
  return handlers_->panes.handlePaneRead(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handlePaneSendText(RequestContext context, request::PaneSendText r) {
  return handlers_->panes.handlePaneSendText(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handlePushCapability(RequestContext context, request::PushCapability r) {
  return handlers_->push.handlePushCapability(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handleProvisioningRequest(RequestContext context, request::Provisioning r) {
  return handlers_->provisioning.handleProvisioningRequest(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handleAuthDecision(RequestContext context, request::AuthDecision r) {
  return handlers_->provisioning.handleAuthDecision(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handleAuthCredential(RequestContext context, request::AuthCredential r) {
  return handlers_->provisioning.handleAuthCredential(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::dispatchPaseoPlanMode(RequestContext context,
                                                              pairing::PaseoPlanModeWire::Request r) {
  return handlers_->plans.dispatchPaseoPlanMode(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handleCatalogRequest(RequestContext context, request::ThreadCatalog r) {
  return handlers_->catalogs.handleCatalogRequest(std::move(context), std::move(r));
}
support::Task<void> DeviceRequestTable::handleGitDiffRequest(RequestContext context, support::Bytes payload) {
  return handlers_->git.handleGitDiffRequest(std::move(context), std::move(payload));
}
support::Task<void> DeviceRequestTable::handleGitBranchCatalogRequest(RequestContext context,
                                                                      support::Bytes payload) {
  return handlers_->git.handleGitBranchCatalogRequest(std::move(context), std::move(payload));
}
support::Task<void> DeviceRequestTable::handleGitFactsRequest(RequestContext context, support::Bytes payload) {
  return handlers_->gitFacts.handleGitFactsRequest(std::move(context), std::move(payload));
}
support::Task<void> DeviceRequestTable::dispatchCreationOptionsRead(RequestContext context, support::Bytes payload) {
  return handlers_->options.dispatchCreationOptionsRead(mainLegOptionsRead(std::move(context), std::move(payload)));
}
support::Task<void> DeviceRequestTable::handleProviderStatusRequest(RequestContext context, support::Bytes payload) {
  return handlers_->options.handleProviderStatusRequest(mainLegOptionsRead(std::move(context), std::move(payload)));
}

}  // namespace varn::connector
