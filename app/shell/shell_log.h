#pragma once
// The shell's own log records: written straight to a sink, stamped now, all
// fields public (the shell logs no secret). A null sink writes nothing.

#include <map>
#include <string>

namespace varn::observability {
class LogSink;
}

namespace varn::app {

enum class ShellLogLevel { info, warning };

void writeShellRecord(observability::LogSink* sink, ShellLogLevel level, std::string category, std::string message,
                      std::string event, std::map<std::string, std::string> fields = {});

// An info record of "app.lifecycle".
inline void logLifecycle(observability::LogSink* sink, std::string message, std::string event) {
  writeShellRecord(sink, ShellLogLevel::info, "app.lifecycle", std::move(message), std::move(event));
}

}  // namespace varn::app
