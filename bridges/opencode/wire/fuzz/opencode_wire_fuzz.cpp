/*
 * Feeds one input to one record reader. A support::Error is an accepted answer and ends the check
 * quietly; a std::logic_error from a failed round trip leaves checkOpenCodeRecords and reaches the
 * caller. Readers without a round trip are only run, and their results are dropped.
 */
#include "bridges/opencode/wire/fuzz/opencode_wire_fuzz.h"

#include <stdexcept>
#include <string_view>

#include "bridges/opencode/wire/opencode_records.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::opencode::fuzzing {

namespace {

// A record read from the wire reads the same after it is written again.
template <class T>
void requireRewritesSame(const T& value, T (*decode)(std::string_view), const char* what) {
  // Compares decoded values, not text, so spacing and key order may differ.
  if (decode(support::encodeJsonText(value)) != value) throw std::logic_error(what);
}

}  // namespace

void checkOpenCodeRecords(support::ByteView data) {
  // Needed by data[0] below and by size() - 1, which would wrap round at zero.
  if (data.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  try {
    // A first byte of 31 gives 31 % 15 = 1, the session list; 14 falls to the default. Changing
    // the modulus or the order sends saved corpus inputs to other readers.
    switch (data[0] % 15) {
      case 0: {
        const OCEvent event = decodeOCEventText(text);
        if (decodeOCEventText(encodeOCEvent(event)) != event) throw std::logic_error("event does not round-trip");
        break;
      }
      case 1: decodeOCSessions(text); break;
      case 2: decodeOCSessionPage(text); break;
      case 3: {
        const auto page = decodeV2MessagePage(text);
        // Normalizing is held to the same rule as reading: it may refuse with support::Error but
        // throw nothing else.
        for (const auto& entry : page.data) entry.normalized("ses_fuzz");
        break;
      }
      case 4: decodeOCMessageEntries(text); break;
      case 5: decodeOCSessionStatuses(text); break;
      case 6: decodeV2ActiveEnvelope(text); break;
      case 7: decodeOCPermissionRequests(text); break;
      case 8: decodeV2PermissionPage(text); break;
      case 9: decodeOCProjects(text); break;
      case 10: sessionIDOfProperties(text); break;
      case 11: decodeOCSessionEnvelope(text); break;
      case 12: requireRewritesSame(decodeOCHealth(text), decodeOCHealth, "health does not round-trip"); break;
      case 13:
        requireRewritesSame(decodeOCProjectDirectories(text), decodeOCProjectDirectories,
                            "project directories do not round-trip");
        break;
      default: decodeV2ProbeEnvelope(text); break;
    }
  } catch (const support::Error&) {
    // The readers' typed refusal: what bad input is allowed to get.
  }
}

}  // namespace varn::opencode::fuzzing
