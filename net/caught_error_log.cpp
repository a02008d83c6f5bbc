#include "net/caught_error_log.h"

#include "net/relay_net_connect_log.h"
#include "observability/logger.h"
#include "support/task.h"

namespace varn::net {

void logCaughtError(std::string_view where, const std::exception_ptr& error) {
  if (!error || support::isCancellation(error)) return;
  std::string code;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    code = RelayNetConnectLog::transportCode(e);
  } catch (...) {
    code = "unknown";
  }
  const observability::Logger logger{std::string(caughtErrorCategory)};
  logger.warning("net.caughtError", std::nullopt,
                 {{"where", observability::public_(std::string(where))}, {"err", observability::public_(std::move(code))}});
}

}  // namespace varn::net
