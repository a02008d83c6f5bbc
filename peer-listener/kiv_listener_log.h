#pragma once
// The Kiv listener's log records: the listener writes to its file log sink
// if it has one, otherwise to the process-wide log store;
// records its handlers write "through the process-wide logger" go there in
// every case. Fields are public text; no correlation key, event or duration.
//
// A value; copies share the sink. Any thread.

#include <memory>
#include <string>

#include "observability/log_record.h"
#include "support/clock.h"

namespace varn::observability {
class LogSink;
}

namespace varn::peer_listener {

class KivListenerLog {
 public:
  KivListenerLog(std::shared_ptr<observability::LogSink> sink, std::shared_ptr<support::Clock> clock);

  // To the sink, else the process-wide store.
  void write(observability::LogLevel level, std::string category, std::string message,
             observability::LogFields fields = {}) const;
  void info(std::string category, std::string message, observability::LogFields fields = {}) const {
    write(observability::LogLevel::info, std::move(category), std::move(message), std::move(fields));
  }
  // Through the process-wide logger, whatever the sink.
  void process(observability::LogLevel level, std::string category, std::string message,
               observability::LogFields fields = {}) const;

 private:
  observability::LogRecord record(observability::LogLevel level, std::string category, std::string message,
                                  observability::LogFields fields) const;
  std::shared_ptr<observability::LogSink> sink_;
  std::shared_ptr<support::Clock> clock_;
};

}  // namespace varn::peer_listener
