#include "bridges/happy/client/fuzz/answer_fuzz.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/client/happy_client.h"
#include "bridges/happy/client/happy_records.h"
#include "bridges/happy/types/happy_types.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::happy::fuzzing {

namespace {

// Only the decoder's own refusal may leave a reader.
template <class T>
void decodesCleanly(const support::Json& json) {
  try {
    (void)support::decodeJson<T>(json);
  } catch (const support::DecodeError&) {
  }
}

}  // namespace

void checkServiceAnswer(support::ByteView data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  for (const std::string& correlation : HappyClient::messageCorrelations(text)) {
    const std::size_t colon = correlation.rfind(':');
    if (colon == std::string::npos || colon + 1 == correlation.size()) throw std::logic_error("a correlation without its seq");
  }
  support::Json json;
  try {
    json = support::parseJson(text);
  } catch (const support::DecodeError&) {
    return;
  }
  decodesCleanly<std::vector<HappySession>>(json);
  decodesCleanly<HappySession>(json);
  decodesCleanly<std::vector<HappyMessage>>(json);
  decodesCleanly<std::vector<HappyMachine>>(json);
  decodesCleanly<HappyMachine>(json);
  decodesCleanly<HappyAttachmentUploadGrant>(json);
  decodesCleanly<std::vector<HappyReplayEnvelope>>(json);
  decodesCleanly<HappyReplayEnvelope>(json);
  if (json.is_object()) {
    for (const char* key : {"sessions", "session", "messages", "machine"}) {
      if (const auto found = json.find(key); found != json.end()) {
        decodesCleanly<std::vector<HappySession>>(*found);
        decodesCleanly<HappySession>(*found);
        decodesCleanly<std::vector<HappyMessage>>(*found);
        decodesCleanly<HappyMachine>(*found);
      }
    }
  }
}

}  // namespace varn::happy::fuzzing
