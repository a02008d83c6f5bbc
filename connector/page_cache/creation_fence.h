#pragma once
// The creation execution fence: one file per creation operation in the
// directory "CreationOperations" beside the control socket. Per operation,
// one thread at most, and only for the first request to claim it, even
// across restarts and processes.
//
// The file of (scope, operation id) is named by the hex SHA-256 of
// scope ":" operation id and holds the 32-byte SHA-256 of the claiming
// payload. A file is created only when absent (written aside, synced, linked
// into place without replacing, the directory synced), so two processes that
// race see one winner and nobody ever sees a torn file; a file is never
// rewritten or removed. A file that is not 32 bytes (left by something else)
// answers `conflicting`, with a warning naming the file; a link, a FIFO or
// anything else that is not a regular file fails the read (`readFailed`)
// without being waited on. The first reservation of a fence removes the
// temporaries that killed writes left behind (a live write holds a lock on
// its own).

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "connector/engine/contracts/creation_options.h"
#include "support/enum_names.h"

namespace varn::connector {

// File-system failures of the fence; the detail names the call and errno.
VARN_ENUM(CreationFenceError, directoryFailed, readFailed, writeFailed)

class CreationFence final : public connector::CreationExecutionFence {
 public:
  using Warn = std::function<void(std::string_view message)>;

  // Touches no file. `warn` receives the warnings (none by default).
  explicit CreationFence(std::filesystem::path directory, Warn warn = {});

  support::Task<CreationReservation> reserve(std::string scope, std::string operationID,
                                             support::Bytes payload) override;
  support::Task<bool> matches(std::string scope, std::string operationID, support::Bytes payload) override;

  // The same, synchronously (each call runs whole under the fence's lock).
  CreationReservation reserveNow(std::string_view scope, std::string_view operationID, support::ByteView payload);
  bool matchesNow(std::string_view scope, std::string_view operationID, support::ByteView payload);

  // 64 lowercase hex digits: the SHA-256 of scope ":" operation id.
  static std::string fileName(std::string_view scope, std::string_view operationID);
  const std::filesystem::path& directory() const { return directory_; }

 private:
  const std::filesystem::path directory_;
  const Warn warn_;
  std::mutex lock_;     // one operation at a time
  bool swept_ = false;  // guarded by lock_: the killed writes' temporaries were removed
};

}  // namespace varn::connector
