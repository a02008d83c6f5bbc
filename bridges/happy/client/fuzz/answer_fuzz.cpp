/*
 * Hands one input, taken as raw text, to the client's answer readers in turn and fails when a
 * reader breaks its property. The text checks share a shape: run the reader, accept only the
 * refusals allowed to it, then write or seal the value again and require the same value back. An
 * error of another type is not caught and leaves `checkServiceAnswer`, which fails the run as
 * well. Parsing the input as JSON comes last, because the readers before it must also cope with
 * text that is not JSON.
 */
#include "bridges/happy/client/fuzz/answer_fuzz.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/client/happy_account_link.h"
#include "bridges/happy/client/happy_client.h"
#include "bridges/happy/client/happy_client_detail.h"
#include "bridges/happy/client/happy_decoded_replay_client.h"
#include "bridges/happy/client/happy_records.h"
#include "bridges/happy/types/happy_types.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/tests/fuzz_property.h"

namespace varn::happy::fuzzing {

namespace {

// Only the decoder's own refusal may leave a reader.
template <class T>
void decodesCleanly(const support::Json& json) {
  // The decoded value is dropped; only the way the call ends matters here.
  try {
    (void)support::decodeJson<T>(json);
  } catch (const support::DecodeError&) {
  }
}

using support::testing::require;

// Compares the kind alone; `checkOpenedContent` also checks the message.
bool isMalformed(const HappyError& error) { return error.kind() == HappyErrorCode::malformed; }

// The token is read back from a new object that holds nothing else, so the other members of the
// input take no part in the second reading.
void checkLogin(std::string_view text) {
  std::string token;
  try {
    token = HappyClient::authToken(text);
  } catch (const support::DecodeError&) {
    return;
  } catch (const HappyError& error) {
    require(isMalformed(error), "a login answer refused with another error than malformed");
    return;
  }
  require(!token.empty(), "a login answer gives an empty token");
  require(HappyClient::authToken(support::writeJson(support::Json{{"token", token}})) == token,
          "a login token does not read back the same");
}

// Only the decoder's error is accepted here: a `HappyError`, which `checkLogin` allows when
// malformed, would escape and fail the run. An empty address is not refused.
void checkDownloadGrant(std::string_view text) {
  std::string url;
  try {
    url = HappyClient::downloadUrlOf(text);
  } catch (const support::DecodeError&) {
    return;
  }
  require(HappyClient::downloadUrlOf(support::writeJson(support::Json{{"downloadUrl", url}})) == url,
          "a download address does not read back the same");
}

// Decoder errors are not caught, because `readAnswer` turns them into `malformed` itself.
void checkLinkAnswer(std::string_view text) {
  HappyLinkRequester::Answer answer;
  try {
    answer = HappyLinkRequester::readAnswer(text);
  } catch (const HappyError& error) {
    require(isMalformed(error), "an account link answer refused with another error than malformed");
    return;
  }
  require(answer.state == "requested" || answer.state == "pending" || answer.state == "authorized",
          "an account link answer in an unknown state");
  // Absent optionals are left out instead of written as null, so the second reading starts from
  // the same set of fields.
  support::Json fields = {{"state", answer.state}};
  if (answer.token) fields["token"] = *answer.token;
  if (answer.response) fields["response"] = *answer.response;
  const HappyLinkRequester::Answer again = HappyLinkRequester::readAnswer(support::writeJson(fields));
  require(again.state == answer.state && again.token == answer.token && again.response == answer.response,
          "an account link answer does not read back the same");
}

// Opened content: an object, which sealed again under either kind of key
// opens to the same, or `malformed`.
void checkOpenedContent(std::string_view text) {
  support::Json object;
  try {
    object = HappyClient::openedObject(text);
  } catch (const HappyError& error) {
    require(isMalformed(error) && error.text() == "JSON after decrypt", "opened content refused otherwise");
    return;
  }
  require(object.is_object(), "opened content that is not an object");
  // A second reading of the same text shows that the result depends on nothing but the text.
  require(HappyClient::openedObject(text) == object, "opened content read two ways");
  // Built on the first accepted input and reused for later ones. The host lies under the reserved
  // `.invalid` domain, which never resolves.
  static const std::shared_ptr<HappyClient> client =
      HappyClient::make("https://happy.invalid", support::Bytes(32, 7), std::nullopt, nullptr);
  for (const SessionEncryption& encryption :
       {SessionEncryption::legacy(support::Bytes(32, 1)), SessionEncryption::dataKey(support::Bytes(32, 2))}) {
    require(client->decryptJSON(client_detail::sealedJSON(object, encryption), encryption) == object,
            "content sealed again opens otherwise");
  }
}

// A replay bootstrap answer: envelopes that read back the same from their
// JSON form and agree with the plain decoder, or `invalidResponse`.
void checkReplayBootstrap(std::string_view text) {
  std::vector<HappyReplayEnvelope> envelopes;
  try {
    // Catches the base error type and then compares the code, so a library error with any other
    // code fails the property too.
    envelopes = HappyDecodedReplayClient::bootstrapEnvelopes(text);
  } catch (const support::Error& error) {
    require(error.is(HappyReplayClientError::invalidResponse), "a bootstrap answer refused otherwise");
    return;
  }
  // Stands outside the try on purpose: text the bootstrap reader accepted must also parse and
  // decode here, and a refusal would escape as a failure.
  require(support::decodeJson<std::vector<HappyReplayEnvelope>>(support::parseJson(text)) == envelopes,
          "a bootstrap answer the decoder reads otherwise");
  require(HappyDecodedReplayClient::bootstrapEnvelopes(support::encodeJsonText(envelopes)) == envelopes,
          "bootstrap envelopes do not read back the same");
}

}  // namespace

void checkServiceAnswer(support::ByteView data) {
  // A view on the input, not a copy; it may hold zero bytes or invalid UTF-8.
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // No try surrounds this call, since reading correlations may not fail on any body.
  for (const std::string& correlation : HappyClient::messageCorrelations(text)) {
    // Searching from the end allows an id with colons of its own: in "a:b:7" the seq is "7". "a:"
    // fails, as nothing follows the colon.
    const std::size_t colon = correlation.rfind(':');
    if (colon == std::string::npos || colon + 1 == correlation.size()) throw std::logic_error("a correlation without its seq");
  }
  checkLogin(text);
  checkDownloadGrant(text);
  checkLinkAnswer(text);
  checkOpenedContent(text);
  checkReplayBootstrap(text);
  support::Json json;
  try {
    json = support::parseJson(text);
  } catch (const support::DecodeError&) {
    return;
  }
  // Each type is tried whatever the JSON looks like; a mismatch must end in the decoder's refusal.
  decodesCleanly<std::vector<HappySession>>(json);
  decodesCleanly<HappySession>(json);
  decodesCleanly<std::vector<HappyMessage>>(json);
  decodesCleanly<std::vector<HappyMachine>>(json);
  decodesCleanly<HappyMachine>(json);
  decodesCleanly<HappyAttachmentUploadGrant>(json);
  decodesCleanly<std::vector<HappyReplayEnvelope>>(json);
  decodesCleanly<HappyReplayEnvelope>(json);
  // The wrapped values are tried as well, without pairing name and type: the value under
  // "messages" also goes to the session and machine decoders.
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
