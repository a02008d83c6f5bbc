#include "connector/requests/auth_emit_bridge.h"
#include "support/json_library.h"

#include <utility>

#include "connector/model/data_plane_replies.h"
#include "support/json_codec.h"

namespace varn::connector {

support::Task<std::optional<support::Bytes>> AuthEmitBridge::rebuildIfHappyPlaceholder(support::Bytes frame,
                                                                                       DeepLink happyDeepLink) {
  std::optional<std::string> requestID;
  try {
    const support::Json json =
        support::parseJson(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
    if (json.is_object()) {
      const auto kind = json.find("kind");
      const auto eco = json.find("eco");
      const auto id = json.find("requestID");
      const auto request = json.find("request");
      const bool placeholder =
          kind != json.end() && *kind == "authRequest" && eco != json.end() && *eco == "happy" && id != json.end() &&
          id->is_string() && request != json.end() && request->is_object() && request->value("case", "") ==
          "happyAccountLink";
      if (placeholder) {
        const auto link = request->find("deepLink");
        const bool linked = link != request->end() && link->is_string() && !link->get<std::string>().empty();
        if (!linked) requestID = id->get<std::string>();
      }
    }
  } catch (...) {
    // Not JSON: sent as it is.
  }
  if (!requestID) co_return frame;
  if (!happyDeepLink) co_return std::nullopt;
  const std::optional<std::string> link = co_await happyDeepLink(*requestID);
  if (!link || link->empty()) co_return std::nullopt;
  co_return DataPlaneCodec::encodeAuthRequest(*requestID, "happy", *link);
}

support::Task<AuthRecipients> AuthEmitBridge::push(support::Bytes frame) {
  const DeepLink happyDeepLink = happyDeepLink_;
  std::optional<support::Bytes> rebuilt = co_await rebuildIfHappyPlaceholder(std::move(frame), happyDeepLink);
  if (!rebuilt || !send_) co_return AuthRecipients{};
  co_return co_await send_(std::move(*rebuilt));
}

support::Task<void> AuthEmitBridge::report(AuthOrchestratorEvent event) {
  if (!reportSink_) co_return;
  co_await reportSink_(std::move(event));
}

}  // namespace varn::connector
