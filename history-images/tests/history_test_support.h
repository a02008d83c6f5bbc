#pragma once
// Shared by the history image tests: tasks awaited on a test io_context, a
// temporary folder, images as uploaded pictures, references of stored images.

#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <string>

#include "crypto/key_agreement.h"
#include "history-images/testing/test_images.h"
#include "history-images/uploaded_image.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-protocol/attachment_messages.h"
#include "support/error.h"

namespace varn::history_images::testing {

using peer_bindings::testing::await;
using peer_bindings::testing::awaitError;
using peer_bindings::testing::TempDir;

// The code of a support::Error of enumeration E, or none.
template <support::NamedEnum E>
std::optional<E> codeOf(const std::exception_ptr& error) {
  return peer_bindings::testing::codeOf<E>(error);
}

inline IrohUploadedImage picture(std::string id, std::string mimeType, support::Bytes data) {
  return IrohUploadedImage{std::move(id), std::move(mimeType), std::move(data)};
}

inline peer_protocol::IrohHistoryImageReference referenceOf(const std::string& agentID, const std::string& messageID,
                                                            const IrohUploadedImage& image) {
  return peer_protocol::IrohHistoryImageReference{agentID, messageID, {image.id, crypto::sha256(image.data)},
                                                  static_cast<std::int64_t>(image.data.size()), image.mimeType};
}

}  // namespace varn::history_images::testing
