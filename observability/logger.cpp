#include "observability/logger.h"

#include "observability/log_store.h"

namespace varn::observability {

void Logger::log(LogLevel level, std::string_view message, std::optional<std::string> corr,
                 LogFields fields) const {
  // The store would drop the record anyway; skip building it. One atomic
  // load decides for most records that nobody keeps.
  if (!LogStore::defaultAccepts(level)) return;
  const LogStore::DefaultPin store;
  if (!store->accepts(level)) return;
  LogRecord record{store->now(),      level,        category, std::string(message), std::move(corr),
                   std::nullopt,      std::nullopt, std::move(fields)};
  store->write(record);
}

void Logger::log(LogLevel level, std::string_view message, std::optional<std::string> corr, FieldList fields) const {
  if (!LogStore::defaultAccepts(level)) return;
  log(level, message, std::move(corr), LogFields(fields));
}

}  // namespace varn::observability
