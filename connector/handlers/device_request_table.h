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

#include "connector/handlers/handler_services.h"
#include "connector/ingress/device_request_handlers.h"

namespace varn::connector {

class EngineCore;
class CreationOptionsReads;
class GitFactsPages;

class DeviceRequestTable final : public DeviceRequestHandlers {
 public:
  // `optionsReads` serves the creation options and provider status reads,
  // `gitPages` the git facts reads (both over the engine's host page cache);
  // made after the pairing book, the plan writes and the read budget.
  DeviceRequestTable(EngineCore& core, const HandlerServices& services,
                     std::shared_ptr<const CreationOptionsReads> optionsReads, std::shared_ptr<GitFactsPages> gitPages);
  ~DeviceRequestTable() override;
  DeviceRequestTable(const DeviceRequestTable&) = delete;
  DeviceRequestTable& operator=(const DeviceRequestTable&) = delete;

  support::Task<void> serve(RequestContext context, HandedRequest request) override;

 private:
  struct Handlers;
  std::unique_ptr<const Handlers> handlers_;
};

}  // namespace varn::connector
