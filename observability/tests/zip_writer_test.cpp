/*
 * Checks the ZIP writer from the inside and the outside: first the bytes of an archive in memory,
 * read at computed offsets, then a file on disk opened by the unzip and python3 commands, which
 * must be installed. Fixed dates make the output repeatable, so two archives can be compared byte
 * for byte. The last test covers input the format or the file system cannot take.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "observability/tests/test_support.h"
#include "observability/zip_writer.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace varn::observability {
namespace zip_writer_test {

using testing::readAll;
using testing::TempDir;

// The casts to unsigned char matter where char is signed: a byte such as 0x80 would otherwise
// extend its sign over the other byte.
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  // The low half comes first, so the bytes "PK", 3, 4 read as 0x04034B50.
  return static_cast<std::uint32_t>(le16(bytes, at)) | (static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16);
}

support::Date utc(const char* text) { return *support::parseIso8601(text); }

// Runs a shell command; its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
  // Only standard output is captured, so callers add 2>&1 to see errors. A command that cannot
  // start or is ended by a signal gives -1.
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ZipWriter, EmptyArchiveIsOnlyTheEndRecord) {
  const std::string bytes = ZipWriter::archive({}, utc("2026-09-10T05:19:09Z"));
  EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(ZipWriter, LayoutOffsetsAndHeaders) {
  const support::Date when = utc("2026-09-10T05:19:09Z");
  const std::string bytes = ZipWriter::archive({{"a", "abc"}, {"b", "12345"}, {"e", ""}}, when);
  // Local headers at 0, 34 (30 + 1 + 3) and 70 (34 + 30 + 1 + 5); the central directory after the third (70 + 31).
  EXPECT_EQ(le32(bytes, 0), 0x04034B50u);
  EXPECT_EQ(le32(bytes, 34), 0x04034B50u);
  EXPECT_EQ(le32(bytes, 70), 0x04034B50u);
  EXPECT_EQ(le32(bytes, 101), 0x02014B50u);
  // First local header field by field.
  EXPECT_EQ(le16(bytes, 4), 20);
  // This flag marks the name as UTF-8, and the zero method after it means stored, so both sizes
  // below equal the data length.
  EXPECT_EQ(le16(bytes, 6), 0x0800);
  EXPECT_EQ(le16(bytes, 8), 0);
  // 05:19:09 packs as 5 * 2048 + 19 * 32 + 4 = 10852, and the date as 46 * 512 + 9 * 32 + 10 =
  // 23850, with 46 years counted from 1980.
  EXPECT_EQ(le16(bytes, 10), 0x2A64);
  EXPECT_EQ(le16(bytes, 12), 0x5D2A);
  EXPECT_EQ(le32(bytes, 14), ZipWriter::crc32("abc"));
  EXPECT_EQ(le32(bytes, 18), 3u);
  EXPECT_EQ(le32(bytes, 22), 3u);
  EXPECT_EQ(le16(bytes, 26), 1);
  EXPECT_EQ(le16(bytes, 28), 0);
  EXPECT_EQ(bytes.substr(30, 4), "aabc");
  // The empty entry: CRC 0, sizes 0.
  EXPECT_EQ(le32(bytes, 70 + 14), 0u);
  EXPECT_EQ(le32(bytes, 70 + 18), 0u);
  // Central directory headers of 47 bytes each, the third pointing at offset 70.
  const std::size_t third = 101 + 47 * 2;
  EXPECT_EQ(le32(bytes, third), 0x02014B50u);
  EXPECT_EQ(le16(bytes, third + 4), 20);
  EXPECT_EQ(le16(bytes, third + 8), 0x0800);
  EXPECT_EQ(le32(bytes, third + 38), 0u);
  EXPECT_EQ(le32(bytes, third + 42), 70u);
  // End record.
  const std::size_t end = third + 47;
  ASSERT_EQ(bytes.size(), end + 22);
  EXPECT_EQ(le32(bytes, end), 0x06054B50u);
  EXPECT_EQ(le16(bytes, end + 8), 3);
  EXPECT_EQ(le16(bytes, end + 10), 3);
  EXPECT_EQ(le32(bytes, end + 12), 47u * 3);
  EXPECT_EQ(le32(bytes, end + 16), 101u);
}

TEST(ZipWriter, Crc32KnownAnswers) {
  EXPECT_EQ(ZipWriter::crc32(""), 0u);
  // This input and result are the usual check value for CRC-32.
  EXPECT_EQ(ZipWriter::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(ZipWriter::crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(ZipWriter, DosDateAndTimeAreUtc) {
  using D = ZipWriter::DosDateTime;
  // Time is hour * 2048 + minute * 32 + seconds / 2 and date is (year - 1980) * 512 + month * 32 +
  // day. The year field spans 0 to 127, so years outside 1980 to 2107 are held at the nearer end
  // while month, day and time stay their own.
  struct Case {
    const char* when;
    D dos;
  } cases[] = {
      {"2026-09-10T05:19:09Z", {10852, 23850}},
      {"2026-09-10T07:19:09+02:00", {10852, 23850}},  // the zone of the input does not matter
      {"1980-01-01T00:00:00Z", {0, 33}},
      {"1975-06-15T23:59:59Z", {23 * 2048 + 59 * 32 + 29, 6 * 32 + 15}},  // year field 0, own month and day
      {"2107-12-31T23:59:58Z", {23 * 2048 + 59 * 32 + 29, 127 * 512 + 12 * 32 + 31}},
      {"2150-03-04T01:02:03Z", {1 * 2048 + 2 * 32 + 1, 127 * 512 + 3 * 32 + 4}},  // later years held at 2107
  };
  for (const Case& c : cases) EXPECT_EQ(ZipWriter::dosDateTime(utc(c.when)), c.dos) << c.when;
  // NaN gives the same result as the start of 1980.
  EXPECT_EQ(ZipWriter::dosDateTime(support::Date{std::nan("")}), (D{0, 33}));
}

TEST(ZipWriter, NonAsciiNamesAreUtf8WithTheirByteLength) {
  const std::string name = "logs/诊断-é.txt";
  const std::string bytes = ZipWriter::archive({{name, "x"}}, utc("2026-09-10T05:19:09Z"));
  EXPECT_EQ(le16(bytes, 6), 0x0800);
  // size() counts bytes, not characters, and a reader needs the byte count to find where the data
  // starts.
  EXPECT_EQ(le16(bytes, 26), name.size());
  EXPECT_EQ(bytes.substr(30, name.size()), name);
}

TEST(ZipWriter, WritesAnArchiveThatUnzipAndPythonRead) {
  TempDir temp;
  const std::string path = temp / "deeper/still/bundle.zip";  // its directory is created first
  const std::vector<ZipEntry> entries = {
      {"README.md", "# hello\n"}, {"logs/a.log.jsonl", std::string(100000, 'z')}, {"empty", ""}, {"名前.txt", "é"}};
  ZipWriter::write(entries, path, utc("2026-09-10T05:19:09Z"));
  EXPECT_EQ(testing::permissionBits(path), 0600u);
  EXPECT_EQ(testing::permissionBits(temp / "deeper/still"), 0700u);

  const auto [unzipStatus, unzipOutput] = run("unzip -t '" + path + "' 2>&1");
  EXPECT_EQ(unzipStatus, 0) << unzipOutput;
  EXPECT_NE(unzipOutput.find("No errors detected"), std::string::npos) << unzipOutput;

  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    assert i.compress_type == zipfile.ZIP_STORED and i.flag_bits & 0x800\n"
      "    print(i.filename, i.file_size, i.date_time, len(z.read(i)))\n";
  testing::writeAll(temp / "check.py", script);
  // The slash binds tighter than the plus, so the script path is joined before the quotes are
  // added around it.
  const auto [pythonStatus, listing] = run("python3 '" + temp / "check.py" + "' '" + path + "' 2>&1");
  EXPECT_EQ(pythonStatus, 0) << listing;
  // The seconds read 8, not 9, because the format keeps them halved. The last name's content is
  // one character but two bytes.
  EXPECT_EQ(listing,
            "README.md 8 (2026, 9, 10, 5, 19, 8) 8\n"
            "logs/a.log.jsonl 100000 (2026, 9, 10, 5, 19, 8) 100000\n"
            "empty 0 (2026, 9, 10, 5, 19, 8) 0\n"
            "名前.txt 2 (2026, 9, 10, 5, 19, 8) 2\n");

  // Writing again replaces the archive whole.
  ZipWriter::write({{"only", "1"}}, path, utc("2026-09-10T05:19:09Z"));
  EXPECT_EQ(readAll(path), ZipWriter::archive({{"only", "1"}}, utc("2026-09-10T05:19:09Z")));
  // No temporary file may be left beside the archive.
  EXPECT_EQ(testing::directoryNames(temp / "deeper/still"), (std::vector<std::string>{"bundle.zip"}));
}

TEST(ZipWriter, InputBeyondTheFormatIsRefused) {
  const support::Date when = utc("2026-09-10T05:19:09Z");
  std::vector<ZipEntry> many(ZipWriter::maxEntries + 1);
  // Distinct paths leave the count as the only thing to refuse; with one entry fewer the same list
  // is accepted.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].path = std::to_string(i);
  ASSERT_RAISES(ZipError::tooManyEntries, ZipWriter::archive(many, when)) << "no error";
  many.pop_back();
  EXPECT_NO_THROW(ZipWriter::archive(many, when));

  // One byte over the limit is enough.
  ASSERT_RAISES(ZipError::nameTooLong, {
    ZipWriter::archive({{std::string(ZipWriter::maxNameBytes + 1, 'n'), ""}}, when);
  }) << "no error";

  TempDir temp;
  // A regular file stands where a directory is needed, so the error is about creating the
  // directory, not about the archive.
  testing::writeAll(temp / "file", "");
  ASSERT_RAISES(FileError::createDirectoryFailed, {
    ZipWriter::write({}, temp / "file/inside.zip", when);  // the parent is a file
  }) << "no error";
}

}  // namespace zip_writer_test
}  // namespace varn::observability
