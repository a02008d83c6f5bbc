/*
 * Turns plain strings into one structured log record and passes it to the sink the caller names.
 */
#include "app/shell/shell_log.h"

#include "observability/log_record.h"
#include "observability/log_store.h"
#include "support/clock.h"

namespace varn::app {

void writeShellRecord(observability::LogSink* sink, ShellLogLevel level, std::string category, std::string message,
                      std::string event, std::map<std::string, std::string> fields) {
  if (!sink) return;
  observability::LogRecord record;
  record.ts = support::systemClock()->now();
  record.level = level == ShellLogLevel::warning ? observability::LogLevel::warning : observability::LogLevel::info;
  record.category = std::move(category);
  record.message = std::move(message);
  record.event = std::move(event);
  // The map was taken by value, so its values can be moved out; its keys are const and are copied.
  for (auto& [key, value] : fields) record.fields.emplace(key, observability::public_(std::move(value)));
  sink->write(record);
}

}  // namespace varn::app
