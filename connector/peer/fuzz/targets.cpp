/*
 * Checks the lineage codec against expectations worked out apart from it. The first input byte
 * picks one of two routes: the rest is taken as stored text and compared with a separate reading
 * of its JSON, or it is cut into entries that are encoded and decoded again. Both routes report a
 * broken property through `require`.
 */
#include "connector/peer/fuzz/targets.h"
#include "support/json_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/peer/connector_lineage_codec.h"
#include "support/json_codec.h"
#include "support/tests/fuzz_property.h"
#include "support/utf8.h"

namespace varn::connector::fuzz {

namespace {

using support::testing::require;

// The entries the stored value holds, read from its JSON document apart from
// the codec; no value when the document is not such a list.
std::optional<std::vector<ConnectorLineageEntry>> expectedLineage(std::string_view stored) {
  support::Json document;
  try {
    document = support::parseJson(stored);
  } catch (const support::DecodeError&) {
    return std::nullopt;  // not JSON at all
  }
  if (!document.is_array()) return std::nullopt;
  std::vector<ConnectorLineageEntry> entries;
  for (const support::Json& element : document) {
    // One element of the wrong shape voids the whole list, as the codec is expected to do; entries
    // before it are not kept.
    if (!element.is_object()) return std::nullopt;
    const auto fingerprint = element.find("fingerprint");
    const auto recordedAt = element.find("recordedAt");
    if (fingerprint == element.end() || !fingerprint->is_string()) return std::nullopt;
    if (recordedAt == element.end() || !recordedAt->is_number()) return std::nullopt;
    // An integer such as 5 passes `is_number` too and is read as 5.0.
    entries.push_back(ConnectorLineageEntry{fingerprint->get<std::string>(),
                                            support::Date{recordedAt->get<double>()}});
  }
  return entries;
}

// Goes from text to entries and back. Text that is no such list is expected to read as empty, and
// that empty list must then pass the same encoding checks.
void storedValue(std::string_view stored) {
  const std::vector<ConnectorLineageEntry> entries = ConnectorLineageCodec::decode(stored);
  require(ConnectorLineageCodec::decode(stored) == entries, "a stored value reads the same each time");
  const std::optional<std::vector<ConnectorLineageEntry>> expected = expectedLineage(stored);
  require(entries == expected.value_or(std::vector<ConnectorLineageEntry>{}),
          "a stored value reads as its entries, or as empty when it is no such list");
  const std::optional<std::string> text = ConnectorLineageCodec::encode(entries);
  // JSON has no form for an infinite or undefined number, so dates that came from JSON can be
  // written again.
  require(text.has_value(), "entries read from a stored value can be written");
  require(ConnectorLineageCodec::decode(*text) == entries, "written entries read back as themselves");
  // A negative zero date is written "-0" and read back as zero, so the text
  // may change once; from then on it stays.
  const std::optional<std::string> again = ConnectorLineageCodec::encode(ConnectorLineageCodec::decode(*text));
  require(again && ConnectorLineageCodec::encode(ConnectorLineageCodec::decode(*again)) == again,
          "the text written for read entries settles after one rewrite");
}

// Goes from entries to text, reaching dates and fingerprint bytes that a parsed JSON document
// would not deliver.
void madeEntries(support::ByteView bytes) {
  std::vector<ConnectorLineageEntry> entries;
  bool finite = true;
  std::size_t at = 0;
  // Nine bytes are the smallest entry: eight of date and one of length. `at` never passes the end,
  // so the subtraction cannot wrap; fewer than nine bytes left over are ignored.
  while (bytes.size() - at >= 9) {
    double seconds = 0;
    // Copied rather than cast, since the bytes at `at` need not be aligned for a double.
    std::memcpy(&seconds, bytes.data() + at, sizeof seconds);
    // The length byte is capped by what is left: in a 12-byte input a length of 200 becomes 12 - 0
    // - 9 = 3.
    const std::size_t length = std::min<std::size_t>(bytes[at + 8], bytes.size() - at - 9);
    at += 9;
    entries.push_back(
        ConnectorLineageEntry{std::string(reinterpret_cast<const char*>(bytes.data() + at), length), {seconds}});
    at += length;
    finite = finite && std::isfinite(seconds);
  }
  const std::optional<std::string> text = ConnectorLineageCodec::encode(entries);
  // One date that is not finite is enough to refuse the whole list, even when the other entries
  // could be written.
  if (!finite) {
    require(!text.has_value(), "a date that is no finite number has no stored value");
    return;
  }
  require(text.has_value(), "entries with finite dates can be written");
  std::vector<ConnectorLineageEntry> expected = entries;
  // JSON text has to be valid UTF-8, so the expected fingerprints get their invalid bytes replaced
  // before the comparison.
  for (ConnectorLineageEntry& entry : expected) entry.fingerprint = support::sanitizeUtf8(entry.fingerprint);
  require(ConnectorLineageCodec::decode(*text) == expected, "written entries read back as themselves");
}

}  // namespace

void storedLineage(support::ByteView input) {
  if (input.empty()) return;
  const support::ByteView rest = input.subspan(1);
  // Just the byte's parity counts: 0 and 4 both choose the stored value, 1 and 7 the made entries.
  switch (input[0] % 2) {
    case 0: storedValue(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size())); break;
    default: madeEntries(rest); break;
  }
}

}  // namespace varn::connector::fuzz
