#include "bridges/opencode/wire/fuzz/opencode_wire_fuzz.h"

#include <stdexcept>
#include <string_view>

#include "bridges/opencode/wire/opencode_records.h"
#include "support/error.h"

namespace varn::opencode::fuzzing {

void checkOpenCodeRecords(support::ByteView data) {
  if (data.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  try {
    switch (data[0] % 12) {
      case 0: {
        const OCEvent event = decodeOCEventText(text);
        if (decodeOCEventText(encodeOCEvent(event)) != event) throw std::logic_error("event does not round-trip");
        break;
      }
      case 1: decodeOCSessions(text); break;
      case 2: decodeOCSessionPage(text); break;
      case 3: {
        const auto page = decodeV2MessagePage(text);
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
      default: decodeOCSessionEnvelope(text); break;
    }
  } catch (const support::Error&) {
    // The readers' typed refusal: what bad input is allowed to get.
  }
}

}  // namespace varn::opencode::fuzzing
