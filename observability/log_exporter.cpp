/*
 * Builds the diagnostics ZIP in memory and writes it as the last step. The destination is prepared
 * first, then every log is read, and the manifest is made from the entries actually read, so a
 * failure in any of these steps throws before `ZipWriter` is called.
 */
#include "observability/log_exporter.h"

#include <cstdio>

#include "observability/zip_writer.h"
#include "support/json_codec.h"
#include "support/path.h"

namespace varn::observability {

support::JsonOptions LogExporter::manifestJsonOptions() { return {.dateForm = support::DateForm::iso8601}; }

std::string LogExporter::encodeManifest(const Manifest& manifest) {
  return support::writeJson(support::encodeJson(manifest, manifestJsonOptions()), {.pretty = true});
}

std::string LogExporter::bundleFileName(support::Date exportTime) {
  const support::UtcFields f = support::utcFields(exportTime);
  // The name takes 36 characters for a four-digit year, plus the terminator. Zero padding makes
  // such names sort by time.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "tolm-diagnostics-%04d%02d%02d-%02d%02d%02d.zip", f.year, f.month, f.day,
                f.hour, f.minute, f.second);
  return buffer;
}

std::string LogExporter::exportDiagnostics(const std::vector<std::string>& logs, const DiagnosticSnapshot& snapshot,
                                           const std::string& to) {
  return exportDiagnostics(logs, snapshot, to, Options{});
}

std::string LogExporter::exportDiagnostics(const std::vector<std::string>& logs, const DiagnosticSnapshot& snapshot,
                                           const std::string& to, const Options& options) {
  // A null file system or clock falls back to the default. The reference outlives the temporary
  // pointer because `defaultFileSystem` keeps its own.
  FileSystem& fileSystem = options.fileSystem ? *options.fileSystem : *defaultFileSystem();
  // Read once, so the file name and the time given to `ZipWriter` agree.
  const support::Date now = options.now ? options.now() : systemNow();

  if (const std::error_code error = fileSystem.ensurePrivateDirectory(to)) {
    support::raise(FileError::createDirectoryFailed, to + ": " + error.message());
  }

  std::vector<ZipEntry> logEntries;
  logEntries.reserve(logs.size());
  for (const std::string& log : logs) {
    logEntries.push_back({"logs/" + std::string(support::lastPathComponent(log)), fileSystem.readFile(log, maxLogFileBytes)});
  }

  Manifest manifest{{"README.md", "manifest.json"}, snapshot};
  // Must come before the entries are moved below, which leaves their paths unspecified. The order
  // here has to match the order of `entries`.
  for (const ZipEntry& entry : logEntries) manifest.files.push_back(entry.path);

  std::vector<ZipEntry> entries;
  entries.reserve(logEntries.size() + 2);
  entries.push_back({"README.md", std::string(readme)});
  entries.push_back({"manifest.json", encodeManifest(manifest)});
  for (ZipEntry& entry : logEntries) entries.push_back(std::move(entry));

  const std::string path = support::appendingPathComponent(to, bundleFileName(now));
  ZipWriter::write(entries, path, now, fileSystem);
  return path;
}

}  // namespace varn::observability
