// Test helper: one process that writes numbered records into a log directory
// through its own file sink, so a test can run two of them at once.
//
//   observability_log_writer <directory> <tag> <count> <maxFileBytes>
//
// Each record has the tag as category and "<n> " plus padding as message.

#include <cstdlib>
#include <string>

#include "observability/file_log_sink.h"

int main(int argc, char** argv) {
  using namespace varn::observability;
  if (argc != 5) return 2;
  const std::string directory = argv[1];
  const std::string tag = argv[2];
  const int count = std::atoi(argv[3]);
  const std::int64_t maxFileBytes = std::atoll(argv[4]);
  FileLogSink sink(directory, maxFileBytes, 100000);
  for (int i = 0; i < count; ++i) {
    sink.write(LogRecord{systemNow(), LogLevel::info, tag, std::to_string(i) + " " + std::string(64, 'p'),
                         std::nullopt, std::nullopt, std::nullopt, {}});
  }
  flushAndWait(sink);
  return sink.degraded() ? 1 : 0;
}
