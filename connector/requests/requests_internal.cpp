#include "connector/requests/requests_internal.h"

#include <cmath>

#include "connector/engine/engine_service.h"
#include "support/error_description.h"
#include "support/enum_names.h"

namespace varn::connector::requests_detail {

using observability::LogLevel;
using observability::public_;

std::string errorDescription(const std::exception_ptr& error) { return support::describeError(error); }

std::int64_t wholeMilliseconds(support::Date from, support::Date to) {
  const auto micros = static_cast<std::int64_t>(std::llround(to.secondsSince(from) * 1e6));
  return micros / 1000;
}

support::Date engineNow(const EngineLogging& engine) { return engine.now(); }

void writeCreationError(const EngineLogging& engine, Ecosystem eco, std::string_view kind,
                        const support::Uuid& connID, const std::exception_ptr& error) {
  engine.log(LogLevel::error, "relay.data", "creation sourcing failed: " + errorDescription(error), "creationError",
           {{"eco", public_(std::string(support::rawValue(eco)))}, {"kind", public_(std::string(kind))}},
           connID.text());
}

}  // namespace varn::connector::requests_detail
