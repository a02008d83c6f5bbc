#pragma once
// Helpers the client's endpoint files share; private to happy_client.

#include <string>

#include "bridges/happy/client/happy_records.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/json_library.h"

namespace varn::happy::client_detail {

// An answer body decoded as `T` (the decoder's error passes unchanged).
template <class T>
T decoded(const support::Bytes& body) {
  return support::decodeJson<T>(support::parseJson(support::toString(body)));
}

// A JSON value written compactly, sealed, in standard base64.
inline std::string sealedJSON(const support::Json& value, const SessionEncryption& encryption) {
  return support::base64Encode(encryption.seal(support::asBytes(support::writeJson(value))));
}

}  // namespace varn::happy::client_detail
