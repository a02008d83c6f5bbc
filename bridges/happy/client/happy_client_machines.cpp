// Machines and attachments: listing and registering machines, attachment
// grants, and moving sealed blobs to and from the grants' storage.
#include "bridges/happy/client/happy_client.h"
#include "bridges/happy/client/happy_client_detail.h"
#include "net/https_session.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/json_library.h"
#include "support/url.h"
#include "support/uuid.h"

namespace varn::happy {

using client_detail::decoded;
using client_detail::sealedJSON;
using support::Bytes;
using support::Task;

namespace {

struct MachineResponse {
  HappyMachine machine;
  template <class S = MachineResponse>
  static auto jsonFields() { return support::FieldTable{support::field("machine", &S::machine)}; }
};
struct DownloadGrant {
  std::string downloadUrl;
  template <class S = DownloadGrant>
  static auto jsonFields() { return support::FieldTable{support::field("downloadUrl", &S::downloadUrl)}; }
};

// The largest answer of a storage address read (only its start is reported).
constexpr std::size_t kMaxStorageAnswerBytes = 1024 * 1024;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A form field name ends up between quotes in a part's header: a CR, an LF or
// a double quote in it would end the header or the name early.
bool isSafeFieldName(std::string_view name) { return name.find_first_of("\r\n\"") == std::string_view::npos; }

}  // namespace

Task<std::vector<HappyMachine>> HappyClient::machines() {
  auto listing = request(Method::get, "/v1/machines", std::nullopt, true);
  const Exchange answer = co_await std::move(listing);
  co_return decoded<std::vector<HappyMachine>>(answer.body);
}

Task<HappyMachine> HappyClient::registerMachine(std::string id, support::Json metadata,
                                                std::optional<support::Json> daemonState) {
  const SessionEncryption legacy = SessionEncryption::legacy(secret_);
  support::Json body = {{"id", id}, {"metadata", sealedJSON(metadata, legacy)}};
  if (daemonState) body["daemonState"] = sealedJSON(*daemonState, legacy);
  auto registering = request(Method::post, "/v1/machines", std::move(body), true);
  const Exchange answer = co_await std::move(registering);
  co_return decoded<MachineResponse>(answer.body).machine;
}

Task<HappyAttachmentUploadGrant> HappyClient::requestAttachmentUpload(std::string sessionID, std::string filename,
                                                                     std::int64_t size) {
  support::Json body = {{"filename", filename}, {"size", size}};
  auto asking = request(Method::post, "/v1/sessions/" + pathSegment(sessionID) + "/attachments/request-upload",
                        std::move(body), true);
  const Exchange answer = co_await std::move(asking);
  co_return decoded<HappyAttachmentUploadGrant>(answer.body);
}

Task<std::string> HappyClient::requestAttachmentDownload(std::string sessionID, std::string ref) {
  support::Json body = {{"ref", ref}};
  auto asking = request(Method::post, "/v1/sessions/" + pathSegment(sessionID) + "/attachments/request-download",
                        std::move(body), true);
  const Exchange answer = co_await std::move(asking);
  co_return downloadUrlOf(support::toString(answer.body));
}

std::string HappyClient::downloadUrlOf(std::string_view body) {
  return support::decodeJson<DownloadGrant>(support::parseJson(body)).downloadUrl;
}

Task<void> HappyClient::uploadEncryptedBlob(HappyAttachmentUploadGrant grant, Bytes bytes) {
  const std::optional<support::Url> address = support::Url::parse(grant.uploadUrl);
  if (!address) throw HappyError::malformed("uploadUrl");
  net::HTTPRequest http;
  http.url = grant.uploadUrl;
  http.timeout = kRequestTimeout;
  if (grant.method == "POST") {
    const std::string boundary = "varntolm-" + support::Uuid::random().text();
    Bytes form;
    if (grant.formFields) {
      for (const auto& [name, value] : *grant.formFields) {
        if (!isSafeFieldName(name)) throw HappyError::malformed("form field name");
        append(form, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n");
        append(form, value);
        append(form, "\r\n");
      }
    }
    append(form, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n" +
                     "Content-Type: application/octet-stream\r\n\r\n");
    form.insert(form.end(), bytes.begin(), bytes.end());
    append(form, "\r\n--" + boundary + "--\r\n");
    http.method = "POST";
    http.headers.add("Content-Type", "multipart/form-data; boundary=" + boundary);
    http.body = std::move(form);
  } else {
    http.method = "PUT";
    http.headers.add("Content-Type", "application/octet-stream");
    const std::optional<support::Url> home = support::Url::parse(server_);
    const bool onServer = home && home->scheme == address->scheme && home->host == address->host &&
                          home->port == address->port && grant.uploadUrl.starts_with(server_);
    const std::optional<std::string> bearer = token();
    if (onServer && bearer) http.headers.add("Authorization", "Bearer " + *bearer);
    http.body = std::move(bytes);
  }
  auto uploading = session_->load(std::move(http), kMaxStorageAnswerBytes);
  const net::HTTPResponse response = co_await std::move(uploading);
  if (response.head.status < 200 || response.head.status > 299) {
    throw HappyError::http(response.head.status, HappyError::bodyPrefix(support::toString(response.body)));
  }
}

Task<Bytes> HappyClient::fetchAttachmentBlob(std::string sessionID, std::string ref) {
  auto granting = requestAttachmentDownload(std::move(sessionID), std::move(ref));
  const std::string address = co_await std::move(granting);
  if (!support::Url::parse(address)) throw HappyError::malformed("downloadUrl");
  auto fetching = rawGet(address);
  co_return co_await std::move(fetching);
}

}  // namespace varn::happy
