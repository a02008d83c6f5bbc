/*
 * Builds a logger for the fixed category on each call and hands the error on, with
 * RelayNetConnectLog::transportCode passed as a callback.
 */
#include "net/caught_error_log.h"

#include "net/relay_net_connect_log.h"
#include "observability/caught_error.h"
#include "observability/logger.h"

namespace varn::net {

void logCaughtError(std::string_view where, const std::exception_ptr& error) {
  const observability::Logger logger{std::string(caughtErrorCategory)};
  observability::logCaughtError(logger, "net.caughtError", where, error, &RelayNetConnectLog::transportCode);
}

}  // namespace varn::net
