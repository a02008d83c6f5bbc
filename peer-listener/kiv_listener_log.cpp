/*
 * Builds log records stamped with the clock's current time and hands each to a sink or to the
 * process-wide store. Both routes go through the same private builder, so a line has the same form
 * wherever it ends up.
 */
#include "peer-listener/kiv_listener_log.h"

#include "observability/log_store.h"

namespace varn::peer_listener {

KivListenerLog::KivListenerLog(std::shared_ptr<observability::LogSink> sink, std::shared_ptr<support::Clock> clock)
    : sink_(std::move(sink)), clock_(std::move(clock)) {}

observability::LogRecord KivListenerLog::record(observability::LogLevel level, std::string category,
                                                std::string message, observability::LogFields fields) const {
  observability::LogRecord record;
  // The time is taken when the record is built, not when it is stored. The clock must not be null;
  // only the sink may be absent.
  record.ts = clock_->now();
  record.level = level;
  record.category = std::move(category);
  record.message = std::move(message);
  record.fields = std::move(fields);
  return record;
}

void KivListenerLog::write(observability::LogLevel level, std::string category, std::string message,
                           observability::LogFields fields) const {
  const auto line = record(level, std::move(category), std::move(message), std::move(fields));
  if (sink_) {
    sink_->write(line);
  } else {
    // The store is looked up on each call, not held, so the line goes to whichever store is
    // current at that moment.
    observability::LogStore::current()->write(line);
  }
}

void KivListenerLog::process(observability::LogLevel level, std::string category, std::string message,
                             observability::LogFields fields) const {
  observability::LogStore::current()->write(record(level, std::move(category), std::move(message), std::move(fields)));
}

}  // namespace varn::peer_listener
