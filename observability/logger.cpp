#include "observability/logger.h"

#include "observability/log_store.h"

namespace varn::observability {

namespace {

// A record of a level the default store was just seen to accept: written
// unless the store, pinned now, drops it after all (it may have been
// replaced since).
void writeToDefault(const std::string& category, LogLevel level, std::string_view message,
                    std::optional<std::string> corr, LogFields fields) {
  const LogStore::DefaultPin store;
  if (!store->accepts(level)) return;
  LogRecord record{store->now(),      level,        category, std::string(message), std::move(corr),
                   std::nullopt,      std::nullopt, std::move(fields)};
  store->write(record);
}

}  // namespace

// The store would drop the record anyway; skip building it. One atomic load
// decides for most records that nobody keeps, before a braced list of fields
// is made into the record's.
void Logger::log(LogLevel level, std::string_view message, std::optional<std::string> corr,
                 LogFields fields) const {
  if (!LogStore::defaultAccepts(level)) return;
  writeToDefault(category, level, message, std::move(corr), std::move(fields));
}

void Logger::log(LogLevel level, std::string_view message, std::optional<std::string> corr, FieldList fields) const {
  if (!LogStore::defaultAccepts(level)) return;
  writeToDefault(category, level, message, std::move(corr), LogFields(fields));
}

}  // namespace varn::observability
