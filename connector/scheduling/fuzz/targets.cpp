/*
 * Decodes and re-encodes arbitrary bytes as a journal file, then does the same to the result and
 * requires identical text.
 */
#include "connector/scheduling/fuzz/targets.h"

#include <optional>
#include <string>
#include <string_view>

#include "connector/scheduling/message_delivery_journal.h"
#include "support/json_codec.h"
#include "support/tests/fuzz_property.h"

namespace varn::connector::fuzz {

void journalFiles(support::ByteView input) {
  if (input.empty()) return;
  // The remainder maps any byte to a kind from 0 to 2; 7 gives 1.
  const auto kind = static_cast<detail::JournalFileKind>(input[0] % 3);
  const std::string_view text(reinterpret_cast<const char*>(input.data()) + 1, input.size() - 1);
  std::optional<std::string> written;
  try {
    written = detail::reencodeJournalFile(kind, text);
  } catch (const support::DecodeError&) {
    return;  // moved aside by the reader
  }
  // Stays empty if the second decode throws, so the comparison with `written` fails then too.
  std::optional<std::string> again;
  try {
    again = detail::reencodeJournalFile(kind, *written);
  } catch (const support::DecodeError&) {
  }
  support::testing::require(again == written, "journal file round trip");
}

}  // namespace varn::connector::fuzz
