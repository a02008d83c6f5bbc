#pragma once
// herdr's panes for the devices: list them, read a pane's last lines, type
// into a pane. Every call opens its own short-lived client on herdr's local
// socket and closes it after its one request, whether the request succeeded
// or not; the client's errors pass to the caller. Calls may run at once.

#include <memory>
#include <string>

#include "connector/engine/contracts/app_services.h"
#include "support/clock.h"

namespace varn::app {

class HerdrPaneServer final : public connector::HerdrPaneServing {
 public:
  HerdrPaneServer(support::Executor executor, std::shared_ptr<support::Clock> clock, std::string socketPath);
  support::Task<std::vector<domain::HerdrPaneListing>> listPanes() override;
  support::Task<std::string> readPane(std::string paneID, std::int64_t lines) override;
  support::Task<void> sendText(std::string paneID, std::string text) override;
  const std::string& socketPath() const { return socketPath_; }

 private:
  support::Executor executor_;
  std::shared_ptr<support::Clock> clock_;
  std::string socketPath_;
};

}  // namespace varn::app
