#pragma once
// The diagnostics bundle: one ZIP that a person or an agent reads to find out
// why the companion misbehaves. It holds, in this order, "README.md" (a fixed
// guide), "manifest.json" (the bundle's file list and a short status snapshot,
// pretty-printed with sorted keys) and each log file as "logs/<name>", bytes
// unchanged. No other user data is included: the snapshot lists only
// ecosystems and their states, and private log values were already
// written as "<redacted>".
//
// The bundle is named "tolm-diagnostics-<yyyyMMdd-HHmmss>.zip" from the UTC
// export time; a second export within the same second replaces the first.
// Earlier bundles are left alone. The destination must be a directory private
// to the user (see `LogLocations::diagnosticsDirectory`); the bundle file is
// readable by its owner only.
//
// `exportDiagnostics` is synchronous and may run on any thread; it keeps no
// state between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "observability/file_system.h"
#include "observability/time_source.h"
#include "support/date.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::observability {

struct HostSnapshot {
  std::string name;
  std::string ecosystem;
  std::string state;

  friend bool operator==(const HostSnapshot&, const HostSnapshot&) = default;
  template <class Self = HostSnapshot>
  static auto jsonFields() {
    return support::FieldTable{support::field("name", &Self::name), support::field("ecosystem", &Self::ecosystem),
                               support::field("state", &Self::state)};
  }
};

struct DiagnosticSnapshot {
  support::Date exportedAt;
  std::string appVersion;
  std::string osVersion;
  std::vector<HostSnapshot> hosts;
  std::optional<std::string> bootError;  // written as null when absent

  friend bool operator==(const DiagnosticSnapshot&, const DiagnosticSnapshot&) = default;
  template <class S = DiagnosticSnapshot>
  static auto jsonFields() {
    return support::FieldTable{support::field("exportedAt", &S::exportedAt), support::field("appVersion", &S::appVersion),
                               support::field("osVersion", &S::osVersion), support::field("hosts", &S::hosts),
                               support::nullableField("bootError", &S::bootError)};
  }
};

class LogExporter {
 public:
  // The fixed README.md text (2,594 bytes of UTF-8, no final line feed).
  static const std::string_view readme;
  // A log file larger than this fails the export instead of filling memory.
  static constexpr std::int64_t maxLogFileBytes = 512LL * 1024 * 1024;

  struct Manifest {
    std::vector<std::string> files;  // the bundle's entry names, in bundle order
    DiagnosticSnapshot snapshot;

    friend bool operator==(const Manifest&, const Manifest&) = default;
    template <class Self = Manifest>
    static auto jsonFields() {
      return support::FieldTable{support::field("files", &Self::files), support::field("snapshot", &Self::snapshot)};
    }
  };

  struct Options {
    std::shared_ptr<FileSystem> fileSystem = defaultFileSystem();
    NowFunction now = systemNow;
  };

  // Writes the bundle of `logs` (file paths, in bundle order) and `snapshot`
  // into the directory `to` and returns the bundle's path. Throws the error of
  // the first step that fails (`Error(FileError)` when `to` cannot be made a
  // private directory or a log cannot be read, `Error(ZipError)`,
  // `Error(JsonWriteError)`); nothing is written then.
  static std::string exportDiagnostics(const std::vector<std::string>& logs, const DiagnosticSnapshot& snapshot,
                                       const std::string& to);
  static std::string exportDiagnostics(const std::vector<std::string>& logs, const DiagnosticSnapshot& snapshot,
                                       const std::string& to, const Options& options);

  // The manifest as pretty-printed JSON, keys sorted at every level, dates as
  // ISO 8601 UTC with whole seconds.
  static std::string encodeManifest(const Manifest& manifest);
  // How the manifest's dates are written and read.
  static support::JsonOptions manifestJsonOptions();
  // "tolm-diagnostics-20260910-051909.zip"
  static std::string bundleFileName(support::Date exportTime);

  LogExporter() = delete;
};

}  // namespace varn::observability
