/*
 * Exports diagnostic bundles into temporary directories and reads them back with python3 and
 * unzip, so the ZIP format is judged by programs that share no code with the writer. The snapshot
 * and the export time are fixed, which makes the manifest and the archive name predictable to the
 * byte. Further tests cover what must leave no bundle behind, such as a missing log or a
 * destination that is not the user's own. The last one feeds made-up environments to LogLocations
 * and touches no real directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "observability/log_exporter.h"
#include "observability/log_locations.h"
#include "observability/tests/test_support.h"
#include "observability/zip_writer.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/tests/expect_raises.h"

namespace varn::observability {
namespace log_exporter_test {

using testing::directoryNames;
using testing::permissionBits;
using testing::readAll;
using testing::TempDir;

// The text must be a valid date, as the result is used without a check; the callers pass literals
// only.
support::Date utc(const char* text) { return *support::parseIso8601(text); }

// Gives equal values on each call, so tests can compare a decoded snapshot with a fresh one. Its
// date goes into the manifest only; the archive name takes its time from the export options.
DiagnosticSnapshot snapshot(std::optional<std::string> bootError = std::nullopt) {
  return DiagnosticSnapshot{utc("2026-09-10T05:19:09Z"),
                            "1.4.2",
                            "Debian GNU/Linux 12",
                            {{"happy", "companion-eco", "healthy"}, {"paseo", "companion-eco", "notInstalled"}},
                            std::move(bootError)};
}

// Replaces only the clock, while files go through the default file system. The date is copied into
// the function, so the options may outlive the argument.
LogExporter::Options fixedTime(support::Date when) {
  return LogExporter::Options{defaultFileSystem(), [when] { return when; }};
}

// The entries of a ZIP as Python's zipfile reads them: name, then content as
// hexadecimal, one per line; the archive must pass its integrity test.
std::string pythonListing(const TempDir& temp, const std::string& zip) {
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    print(i.filename, z.read(i).hex())\n";
  // The script lies directly in the temporary directory and not in a destination folder, where it
  // would upset the checks on names.
  testing::writeAll(temp / "list.py", script);
  std::string output;
  // Error output is joined to the normal output so that a Python traceback shows up in the failure
  // message. The paths stand in single quotes and must not contain any themselves.
  FILE* pipe = ::popen(("python3 '" + temp / "list.py" + "' '" + zip + "' 2>&1").c_str(), "r");
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  // The status is zero only if the script ran to its end; a failed integrity check or an
  // unreadable archive raises an exception and makes it nonzero.
  EXPECT_EQ(::pclose(pipe), 0) << output;
  return output;
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Read as unsigned because a plain char may be negative: byte 0xff would then give an index
  // outside the digits. As unsigned it gives 15 and 15, thus "ff".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

TEST(LogExporter, ReadmeIsTheFixedGuide) {
  // Size, line count and checksum pin the guide to the byte, so any edit to it needs new values
  // here. The size counts bytes, and the Chinese characters take several each. With 56 line feeds
  // and none at the end, the text has 57 lines.
  EXPECT_EQ(LogExporter::readme.size(), 2594u);
  EXPECT_NE(LogExporter::readme.back(), '\n');
  EXPECT_EQ(std::count(LogExporter::readme.begin(), LogExporter::readme.end(), '\n'), 56);
  EXPECT_EQ(ZipWriter::crc32(LogExporter::readme), 0xF99CAB3Bu);
  EXPECT_TRUE(LogExporter::readme.starts_with("# Varn Tolm 诊断包（tolm-diagnostics）\n\n"));
}

TEST(LogExporter, ManifestIsPrettyWithSortedKeysAndNullBootError) {
  const LogExporter::Manifest manifest{{"README.md", "manifest.json", "logs/a"}, snapshot()};
  // Compared as a whole because the layout is part of the promise: two spaces of indent, a space
  // on both sides of each colon, keys in alphabetical order. A missing boot error is written as
  // null and not left out.
  EXPECT_EQ(LogExporter::encodeManifest(manifest),
            "{\n"
            "  \"files\" : [\n"
            "    \"README.md\",\n"
            "    \"manifest.json\",\n"
            "    \"logs/a\"\n"
            "  ],\n"
            "  \"snapshot\" : {\n"
            "    \"appVersion\" : \"1.4.2\",\n"
            "    \"bootError\" : null,\n"
            "    \"exportedAt\" : \"2026-09-10T05:19:09Z\",\n"
            "    \"hosts\" : [\n"
            "      {\n"
            "        \"ecosystem\" : \"companion-eco\",\n"
            "        \"name\" : \"happy\",\n"
            "        \"state\" : \"healthy\"\n"
            "      },\n"
            "      {\n"
            "        \"ecosystem\" : \"companion-eco\",\n"
            "        \"name\" : \"paseo\",\n"
            "        \"state\" : \"notInstalled\"\n"
            "      }\n"
            "    ],\n"
            "    \"osVersion\" : \"Debian GNU/Linux 12\"\n"
            "  }\n"
            "}");
  const std::string withError = LogExporter::encodeManifest({{}, snapshot("launch failed")});
  EXPECT_NE(withError.find("\"bootError\" : \"launch failed\""), std::string::npos);
}

TEST(LogExporter, SnapshotDecodesWithMissingOrNullBootError) {
  const auto options = LogExporter::manifestJsonOptions();
  const support::Json encoded = support::encodeJson(snapshot("boom"), options);
  EXPECT_EQ(support::decodeJson<DiagnosticSnapshot>(encoded, options), snapshot("boom"));
  support::Json withoutError = encoded;
  // Encoding always writes the key, but decoding must accept its absence too. Both absence and
  // null become an empty optional.
  withoutError.erase("bootError");
  EXPECT_EQ(support::decodeJson<DiagnosticSnapshot>(withoutError, options), snapshot());
  withoutError["bootError"] = nullptr;
  EXPECT_EQ(support::decodeJson<DiagnosticSnapshot>(withoutError, options), snapshot());
}

TEST(LogExporter, BundleHoldsGuideManifestAndLogsInOrder) {
  TempDir temp;
  testing::writeAll(temp / "tolm-a.log.jsonl", "{\"a\":1}\n");
  // The length is given because the content starts with a zero byte; without it the string would
  // end there and the file would be empty. The two bytes show that logs are packed unchanged even
  // when they are not text.
  testing::writeAll(temp / "tolm-b.log.jsonl", std::string("\x00\xff", 2));
  // None of these nested folders exists yet, so the export has to create them.
  const std::string destination = temp / "run/VarnTolm/diagnostics";
  // The time lies 0.9 seconds past 05:19:09, and the name still says 051909: the fraction is cut
  // off, not rounded.
  const std::string path = LogExporter::exportDiagnostics({temp / "tolm-a.log.jsonl", temp / "tolm-b.log.jsonl"},
                                                          snapshot(), destination,
                                                          fixedTime(utc("2026-09-10T05:19:09.900Z")));
  EXPECT_EQ(path, destination + "/tolm-diagnostics-20260910-051909.zip");
  EXPECT_EQ(permissionBits(destination), 0700u);
  EXPECT_EQ(permissionBits(path), 0600u);

  // The manifest lists itself, and it names the logs by their place in the archive and not by
  // their path on disk.
  const std::string manifest = LogExporter::encodeManifest(
      {{"README.md", "manifest.json", "logs/tolm-a.log.jsonl", "logs/tolm-b.log.jsonl"}, snapshot()});
  EXPECT_EQ(pythonListing(temp, path), "README.md " + hex(std::string(LogExporter::readme)) + "\n" +
                                           "manifest.json " + hex(manifest) + "\n" +
                                           "logs/tolm-a.log.jsonl " + hex("{\"a\":1}\n") + "\n" +
                                           "logs/tolm-b.log.jsonl 00ff\n");

  // A second reader, independent of Python, tests the checksums of all entries.
  FILE* pipe = ::popen(("unzip -t '" + path + "' 2>&1").c_str(), "r");
  char buffer[4096];
  std::string output;
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  EXPECT_EQ(::pclose(pipe), 0) << output;
}

TEST(LogExporter, NoLogsGiveGuideAndManifestOnly) {
  TempDir temp;
  const std::string path = LogExporter::exportDiagnostics({}, snapshot(), temp / "out", fixedTime(utc("2026-09-10T05:19:09Z")));
  const std::string listing = pythonListing(temp, path);
  // The listing has one line per entry, since contents are printed in hexadecimal and cannot bring
  // line feeds of their own.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2);
  EXPECT_TRUE(listing.starts_with("README.md "));
}

TEST(LogExporter, MissingLogFailsTheWholeExportAndWritesNothing) {
  TempDir temp;
  testing::writeAll(temp / "present.log.jsonl", "x\n");
  const std::string destination = temp / "out";
  // The readable log comes first, so the error strikes after one file was already found good. Even
  // so, no partial bundle may remain.
  ASSERT_RAISES(FileError::readFailed, {
    LogExporter::exportDiagnostics({temp / "present.log.jsonl", temp / "deleted.log.jsonl"}, snapshot(), destination,
                                   fixedTime(utc("2026-09-10T05:19:09Z")));
  }) << "no error";
  EXPECT_TRUE(directoryNames(destination).empty());
}

TEST(LogExporter, ExportsInOneSecondShareANameAndEarlierBundlesStay) {
  TempDir temp;
  testing::writeAll(temp / "one.log.jsonl", "1\n");
  testing::writeAll(temp / "two.log.jsonl", "2\n");
  const std::string destination = temp / "out";
  LogExporter::exportDiagnostics({temp / "one.log.jsonl"}, snapshot(), destination,
                                 fixedTime(utc("2026-09-10T05:19:08.500Z")));
  LogExporter::exportDiagnostics({temp / "one.log.jsonl"}, snapshot(), destination,
                                 fixedTime(utc("2026-09-10T05:19:09.100Z")));
  // The same second as the export before it, so the same name: this bundle replaces that one,
  // while the one from 05:19:08 stays.
  const std::string later = LogExporter::exportDiagnostics({temp / "two.log.jsonl"}, snapshot(), destination,
                                                           fixedTime(utc("2026-09-10T05:19:09.900Z")));
  EXPECT_EQ(directoryNames(destination), (std::vector<std::string>{"tolm-diagnostics-20260910-051908.zip",
                                                                   "tolm-diagnostics-20260910-051909.zip"}));
  // Two names alone would not tell which bundle won. Finding the second log shows that the later
  // export did.
  EXPECT_NE(pythonListing(temp, later).find("logs/two.log.jsonl"), std::string::npos);
}

TEST(LogExporter, RefusesADestinationThatIsNotPrivatelyOwned) {
  TempDir temp;
  // A link planted where the folder should be.
  std::filesystem::create_directories(temp / "elsewhere");
  std::filesystem::create_directory_symlink(temp / "elsewhere", temp / "linked");
  EXPECT_THROW(LogExporter::exportDiagnostics({}, snapshot(), temp / "linked"), support::Error);
  // The refusal must come before anything is written, or files would have appeared behind the
  // link.
  EXPECT_TRUE(directoryNames(temp / "elsewhere").empty());

  // A folder another user created first.
  if (::geteuid() == 0) {
    std::filesystem::create_directories(temp / "foreign");
    ASSERT_EQ(::chown((temp / "foreign").c_str(), 65534, 65534), 0);
    EXPECT_THROW(LogExporter::exportDiagnostics({}, snapshot(), temp / "foreign"), support::Error);
    EXPECT_TRUE(directoryNames(temp / "foreign").empty());
  }

  // An own folder that others may read is narrowed to the owner.
  std::filesystem::create_directories(temp / "open");
  std::filesystem::permissions(temp / "open", std::filesystem::perms::all);
  LogExporter::exportDiagnostics({}, snapshot(), temp / "open");
  // Too wide a mode on one's own folder is corrected from 0777 to 0700, whereas a wrong owner is
  // refused.
  EXPECT_EQ(permissionBits(temp / "open"), 0700u);
}

TEST(LogLocations, FollowTheXdgDirectoriesAndAvoidTheSharedTemporaryDirectory) {
  using Env = std::map<std::string, std::string>;
  // Stands in for the process environment. An absent name gives no value, while a variable set to
  // the empty string gives an empty one, so both cases can be tested.
  const auto from = [](Env env) {
    return [env](std::string_view name) -> std::optional<std::string> {
      const auto found = env.find(std::string(name));
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
  };
  const Env full = {{"HOME", "/home/u"},
                    {"XDG_STATE_HOME", "/s"},
                    {"XDG_RUNTIME_DIR", "/run/user/1000"},
                    {"XDG_CACHE_HOME", "/c"}};
  EXPECT_EQ(LogLocations::logDirectory(from(full)), "/s/VarnTolm");
  EXPECT_EQ(LogLocations::diagnosticsDirectory(from(full)), "/run/user/1000/VarnTolm/diagnostics");

  // The runtime directory would come first, but its value is not an absolute path and is passed
  // over in favour of the cache directory.
  const Env cacheOnly = {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_RUNTIME_DIR", "relative"}};
  EXPECT_EQ(LogLocations::diagnosticsDirectory(from(cacheOnly)), "/c/VarnTolm/diagnostics");

  // An empty variable counts as unset, so the path falls back to the default below the home
  // directory.
  const Env homeOnly = {{"HOME", "/home/u"}, {"XDG_STATE_HOME", ""}};
  EXPECT_EQ(LogLocations::logDirectory(from(homeOnly)), "/home/u/.local/state/VarnTolm");
  EXPECT_EQ(LogLocations::diagnosticsDirectory(from(homeOnly)), "/home/u/.cache/VarnTolm/diagnostics");
}

}  // namespace log_exporter_test
}  // namespace varn::observability
