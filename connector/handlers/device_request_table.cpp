/*
 * Takes a decoded request and passes it, with its context, to the one handler that serves its
 * type. All handlers are built together when the table is constructed and are held as one const
 * object, so serving a request only selects among them and never creates or replaces one. Many of
 * them share a single reply object, and they reach the engine through references to the same core,
 * which must therefore outlive the table. The handler's own task is returned to the caller, so
 * completion and failure are the handler's.
 */
#include "connector/handlers/device_request_table.h"

#include <utility>

#include "connector/engine/engine_core.h"
#include "connector/handlers/handler_parts.h"
#include "connector/ingress/response_send.h"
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
#include "support/visit.h"

namespace varn::connector {

namespace request = DataPlaneCodec::request;

// Members are initialised in the order they are declared, whatever the order of the initialiser
// list, and destroyed in reverse. A new handler that needs replies must therefore be declared
// below it.
struct DeviceRequestTable::Handlers {
  // The push, plan and git handlers take parts straight from the core, but paseoPlanWrites,
  // pairing and readBudget come from services and are dereferenced here, so those three must be
  // set before the table is made.
  Handlers(EngineCore& core, const HandlerServices& services, std::shared_ptr<const CreationOptionsReads> optionsReads,
           std::shared_ptr<GitFactsPages> gitPages)
      : replies(core),
        commands(CommandRequests::Faces{core, replies, core, core.bridges(), core.messageDeliveryJournal()}),
        creations(core, replies, core.creation()),
        history(core, replies, installedHistorySources(core)),
        panes(core, replies, core, core.messageDeliveryJournal(), installedPaneServer(core)),
        git(core, replies, core.creation(), core.hostCache(), core.sharedClock()),
        provisioning(replies, core, installedProvisioning(core)),
        push(core, replies, core.push(), core.sharedClock()),
        plans(PaseoPlanRequests::Faces{{core, core, core.bridges()},
                                       core,
                                       [&core](std::function<support::Task<void>()> body) {
                                         // Work started by the plan handler is launched on the
                                         // engine core. The lambda keeps only a reference to the
                                         // core.
                                         return core.launch(std::move(body));
                                       }},
              *services.paseoPlanWrites, *services.pairing),
        catalogs(catalogReadFaces(core.lane(), replies)),
        options(core.lane(), *services.readBudget, std::move(optionsReads)),
        gitFacts(gitFactsReadFaces(core.lane(), replies), std::move(gitPages)) {}

  // Stays first: the handlers below are given a reference to it in their constructors, and it must
  // be destroyed after them.
  EngineReplies replies;
  CommandRequests commands;
  CreationRequests creations;
  HistoryRequests history;
  PaneRequests panes;
  GitRequests git;
  ProvisioningRequests provisioning;
  PushRequests push;
  PaseoPlanRequests plans;
  CatalogReads catalogs;
  // Unlike its neighbours it is not given replies; it works from the lane, the read budget and the
  // options source.
  OptionsReadRequests options;
  GitFactsReads gitFacts;
};

namespace {

// An options read as the main leg hands it over: no lane reply operation.
OptionsRead mainLegOptionsRead(RequestContext&& context, support::Bytes&& payload) {
  // Only the four context fields named below travel on with the payload. Others, such as the
  // context's started time, are dropped here, and fields of the read that are not set keep their
  // defaults.
  OptionsRead read;
  read.payload = std::move(payload);
  read.connID = context.connID;
  read.generation = context.generation;
  read.enqueuedAt = context.enqueuedAt;
  read.binding = std::move(context.binding);
  return read;
}

}  // namespace

DeviceRequestTable::DeviceRequestTable(EngineCore& core, const HandlerServices& services,
                                       std::shared_ptr<const CreationOptionsReads> optionsReads,
                                       std::shared_ptr<GitFactsPages> gitPages)
    : handlers_(std::make_unique<const Handlers>(core, services, std::move(optionsReads), std::move(gitPages))) {}

// Defaulted here rather than in the header, because the unique_ptr can only delete Handlers where
// that type is complete.
DeviceRequestTable::~DeviceRequestTable() = default;

// The static type held in the variant picks the overload, so a new alternative in HandedRequest
// does not compile until a handler is added for it. Each overload moves from the same context,
// which works because visit calls exactly one of them. For example, a PaneRead moves context and
// request into handlePaneRead and leaves the other lambdas unrun.
support::Task<void> DeviceRequestTable::serve(RequestContext context, HandedRequest handed) {
  const Handlers& h = *handlers_;
  return std::visit(
      support::Overloaded{
          [&](request::Command& r) { return h.commands.handleCommandRequest(std::move(context), std::move(r)); },
          [&](request::ThreadCreate& r) { return h.creations.handleCreationRequest(std::move(context), std::move(r)); },
          [&](request::ThreadLookup& r) { return h.creations.handleLookupRequest(std::move(context), std::move(r)); },
          [&](request::ThreadCancel& r) { return h.creations.handleCancelRequest(std::move(context), std::move(r)); },
          [&](request::HistoryPage& r) {
            return h.history.handleHistoryPageRequest(std::move(context), std::move(r));
          },
          [&](request::PaneList& r) { return h.panes.handlePaneList(std::move(context), std::move(r)); },
          [&](request::PaneRead& r) { return h.panes.handlePaneRead(std::move(context), std::move(r)); },
          [&](request::PaneSendText& r) { return h.panes.handlePaneSendText(std::move(context), std::move(r)); },
          [&](request::PushCapability& r) { return h.push.handlePushCapability(std::move(context), std::move(r)); },
          [&](request::Provisioning& r) {
            return h.provisioning.handleProvisioningRequest(std::move(context), std::move(r));
          },
          [&](request::AuthDecision& r) {
            // Authentication decisions and credentials share the provisioning handler, and so its
            // installed provisioning.
            return h.provisioning.handleAuthDecision(std::move(context), std::move(r));
          },
          [&](request::AuthCredential& r) {
            return h.provisioning.handleAuthCredential(std::move(context), std::move(r));
          },
          [&](request::PaseoPlanMode& r) {
            // Only the inner request is passed on, not the wrapper that routing matched.
            return h.plans.dispatchPaseoPlanMode(std::move(context), std::move(r.request));
          },
          [&](request::ThreadCatalog& r) { return h.catalogs.handleCatalogRequest(std::move(context), std::move(r)); },
          [&](GitDiffPlaintext& r) { return h.git.handleGitDiffRequest(std::move(context), std::move(r.payload)); },
          [&](GitBranchCatalogPlaintext& r) {
            // The Plaintext alternatives serve as type tags for routing: the handler gets just the
            // payload.
            return h.git.handleGitBranchCatalogRequest(std::move(context), std::move(r.payload));
          },
          [&](GitFactsPlaintext& r) {
            return h.gitFacts.handleGitFactsRequest(std::move(context), std::move(r.payload));
          },
          [&](CreationOptionsPlaintext& r) {
            // Both options reads are first repacked as an OptionsRead, since their handler does
            // not take a RequestContext.
            return h.options.dispatchCreationOptionsRead(mainLegOptionsRead(std::move(context), std::move(r.payload)));
          },
          [&](ProviderStatusPlaintext& r) {
            return h.options.handleProviderStatusRequest(mainLegOptionsRead(std::move(context), std::move(r.payload)));
          },
      },
      handed);
}

}  // namespace varn::connector
