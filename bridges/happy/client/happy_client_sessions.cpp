// Sessions and their messages: listing, creating and deleting sessions,
// paging messages forward and backward, and sending sealed records.
#include <algorithm>

#include "bridges/happy/client/happy_client.h"
#include "bridges/happy/client/happy_client_detail.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/json_library.h"
#include "support/uuid.h"

namespace varn::happy {

using client_detail::decoded;
using client_detail::sealedJSON;
using support::Bytes;
using support::Task;

namespace {

struct SessionsResponse {
  std::vector<HappySession> sessions;
  template <class S = SessionsResponse>
  static auto jsonFields() { return support::FieldTable{support::field("sessions", &S::sessions)}; }
};
struct SessionResponse {
  HappySession session;
  template <class S = SessionResponse>
  static auto jsonFields() { return support::FieldTable{support::field("session", &S::session)}; }
};
struct DeleteSessionResponse {
  std::optional<bool> success;
  template <class S = DeleteSessionResponse>
  static auto jsonFields() { return support::FieldTable{support::field("success", &S::success)}; }
};
struct MessagesResponse {
  std::vector<HappyMessage> messages;
  template <class S = MessagesResponse>
  static auto jsonFields() { return support::FieldTable{support::field("messages", &S::messages)}; }
};
struct MessagesPageResponse {
  std::vector<HappyMessage> messages;
  bool hasMore = false;
  template <class S = MessagesPageResponse>
  static auto jsonFields() {
    return support::FieldTable{support::field("messages", &S::messages), support::field("hasMore", &S::hasMore)};
  }
};
struct SentEntry {
  std::optional<std::string> id;
  std::optional<std::string> localId;
  template <class S = SentEntry>
  static auto jsonFields() { return support::FieldTable{support::field("id", &S::id), support::field("localId", &S::localId)}; }
};
struct SendResponse {
  std::optional<std::vector<SentEntry>> messages;
  template <class S = SendResponse>
  static auto jsonFields() { return support::FieldTable{support::field("messages", &S::messages)}; }
};

constexpr std::int64_t kPageSize = 100;

}  // namespace

Task<std::vector<HappySession>> HappyClient::sessions() {
  auto listing = request(Method::get, "/v1/sessions", std::nullopt, true);
  const Exchange answer = co_await std::move(listing);
  co_return decoded<SessionsResponse>(answer.body).sessions;
}

Task<HappySession> HappyClient::createSession(std::string tag, support::Json metadata,
                                              std::optional<support::Json> agentState) {
  const SessionEncryption legacy = SessionEncryption::legacy(secret_);
  support::Json body = {{"tag", tag},
                        {"metadata", sealedJSON(metadata, legacy)},
                        {"agentState", agentState ? support::Json(sealedJSON(*agentState, legacy)) : support::Json()},
                        {"dataEncryptionKey", nullptr}};
  auto creating = request(Method::post, "/v1/sessions", std::move(body), true);
  const Exchange answer = co_await std::move(creating);
  co_return decoded<SessionResponse>(answer.body).session;
}

Task<void> HappyClient::deleteSession(std::string sessionID) {
  auto deleting = request(Method::remove, "/v1/sessions/" + pathSegment(sessionID), std::nullopt, true);
  const Exchange answer = co_await std::move(deleting);
  (void)decoded<DeleteSessionResponse>(answer.body);
}

Task<std::vector<HappyMessage>> HappyClient::messages(std::string sessionID, std::optional<std::int64_t> afterSeq,
                                                      std::int64_t limit) {
  std::string path = "/v3/sessions/" + pathSegment(sessionID) + "/messages?limit=" + std::to_string(limit);
  if (afterSeq) path += "&after_seq=" + std::to_string(*afterSeq);
  auto reading = request(Method::getWithWire, std::move(path), std::nullopt, true);
  const Exchange answer = co_await std::move(reading);
  std::vector<HappyMessage> page = decoded<MessagesResponse>(answer.body).messages;
  for (HappyMessage& message : page) message.wire = answer.wire;
  co_return page;
}

Task<std::vector<HappyMessage>> HappyClient::allMessages(std::string sessionID) {
  std::vector<HappyMessage> all;
  std::optional<std::int64_t> cursor;
  for (;;) {
    auto reading = messages(sessionID, cursor, kPageSize);
    std::vector<HappyMessage> page = co_await std::move(reading);
    const auto count = static_cast<std::int64_t>(page.size());
    std::int64_t highest = std::numeric_limits<std::int64_t>::min();
    for (const HappyMessage& message : page) highest = std::max(highest, message.seq);
    all.insert(all.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    if (count != kPageSize) co_return all;
    if (highest <= cursor.value_or(0)) throw HappyError::malformed("message page did not advance");
    cursor = highest;
  }
}

Task<HappyClient::MessagesPage> HappyClient::messagesBefore(std::string sessionID, std::int64_t beforeSeq,
                                                            std::int64_t limit) {
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 500);
  std::string path = "/v3/sessions/" + pathSegment(sessionID) + "/messages?limit=" + std::to_string(clamped) +
                     "&before_seq=" + std::to_string(beforeSeq);
  auto reading = request(Method::getWithWire, std::move(path), std::nullopt, true);
  const Exchange answer = co_await std::move(reading);
  MessagesPageResponse page = decoded<MessagesPageResponse>(answer.body);
  for (HappyMessage& message : page.messages) message.wire = answer.wire;
  co_return MessagesPage{std::move(page.messages), page.hasMore};
}

Task<std::string> HappyClient::send(std::string sessionID, std::string text, SessionEncryption encryption) {
  const support::Json record = {{"role", "user"},
                                {"content", {{"type", "text"}, {"text", text}}},
                                {"meta", {{"sentFrom", "varntolm-cli"}}}};
  support::Json body = {
      {"messages", support::Json::array({{{"content", sealedJSON(record, encryption)},
                                          {"localId", support::Uuid::random().text()}}})}};
  auto sending = request(Method::post, "/v3/sessions/" + pathSegment(sessionID) + "/messages", std::move(body), true);
  const Exchange answer = co_await std::move(sending);
  (void)decoded<SendResponse>(answer.body);
  co_return text;
}

Task<void> HappyClient::sendBatch(std::string sessionID, std::vector<support::Json> records,
                                  SessionEncryption encryption) {
  support::Json elements = support::Json::array();
  for (const support::Json& record : records) {
    elements.push_back({{"content", sealedJSON(record, encryption)}, {"localId", support::Uuid::random().text()}});
  }
  support::Json body = {{"messages", std::move(elements)}};
  auto sending = request(Method::post, "/v3/sessions/" + pathSegment(sessionID) + "/messages", std::move(body), true);
  const Exchange answer = co_await std::move(sending);
  (void)decoded<SendResponse>(answer.body);
}

}  // namespace varn::happy
