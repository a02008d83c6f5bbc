/*
 * Turns the body of an archive read into deferred work and later runs it against the engine's
 * organisation-state entries. Decoding and validation happen at once; the request, device,
 * authorisation and weak engine pointer then travel in one shared constant record. The run fetches
 * one page, encodes it and cuts the bytes into chunks. A missing page, a lost authorisation or a
 * failed encoding comes back as a wire::Failure value.
 */
#include "connector/mailbox/archive_read_work.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "connector/mailbox/operation_admission_engine.h"
#include "connector/model/data_plane_replies.h"
#include "pairing/archive_read_wire.h"
#include "support/json_codec.h"

namespace varn::connector {

namespace {

namespace wire = pairing::BusinessOperationWire;
using pairing::ArchiveReadWire;

struct ArchiveRead {
  std::weak_ptr<OperationAdmissionEngine> engine;
  OperationAuthorization authorized;
  std::string device;
  ArchiveReadWire request;
};

// An empty `authorized` counts as a refusal and is not called.
bool stillWanted(const ArchiveRead& read, bool cancelled) { return !cancelled && read.authorized && read.authorized(); }

// Takes the shared pointer by value, so the coroutine frame keeps the record alive across its
// suspensions.
support::Task<git::GitOperationRegistry::WorkResult> runArchiveRead(std::shared_ptr<const ArchiveRead> read) {
  std::shared_ptr<OperationAdmissionEngine> engine = read->engine.lock();
  const bool cancelledFirst = support::isCancelled(co_await support::cancellationState);
  if (!engine || !stillWanted(*read, cancelledFirst)) co_return wire::Failure::unavailable;
  std::optional<std::vector<OrgStateEntry>> page = engine->orgStatePage(
      archiveHostID(read->device), read->device, read->request.afterAgentID, ArchiveReadWire::pageSize);
  // The engine is needed for the page only; releasing it here keeps this work from holding it
  // alive through the next suspension and the encoding.
  engine.reset();
  const bool cancelledThen = support::isCancelled(co_await support::cancellationState);
  if (!page || !stillWanted(*read, cancelledThen)) co_return wire::Failure::unavailable;
  support::Bytes document;
  try {
    document = DataPlaneCodec::encodeOrgStateSnapshot(*page);
  } catch (...) {
    co_return wire::Failure::unavailable;
  }
  co_return chunkedReadResult(document);
}

}  // namespace

std::string archiveHostID(const std::string& device) { return "companion:" + device; }

git::GitOperationRegistry::WorkResult chunkedReadResult(const support::Bytes& document) {
  if (document.size() > static_cast<std::size_t>(wire::maximumResultBytes)) return wire::Failure::resultTooLarge;
  std::vector<support::Bytes> chunks;
  std::size_t start = 0;
  // The body runs before the test, so an empty document still gives one empty chunk. A document of
  // 50,000 bytes gives chunks of 20,480, 20,480 and 9,040.
  do {
    const std::size_t length = std::min(wire::maximumChunkBytes, document.size() - start);
    chunks.emplace_back(document.begin() + static_cast<std::ptrdiff_t>(start),
                        document.begin() + static_cast<std::ptrdiff_t>(start + length));
    start += length;
  } while (start < document.size());
  return chunks;
}

std::optional<ReadWork> archiveHTTPReadWork(support::ByteView data, std::string device,
                                            OperationAuthorization authorized,
                                            std::weak_ptr<OperationAdmissionEngine> engine) {
  std::optional<ArchiveReadWire> request;
  try {
    request = support::decodeJsonText<ArchiveReadWire>(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  } catch (...) {
    return std::nullopt;
  }
  if (!request->isValid()) return std::nullopt;
  auto read = std::make_shared<const ArchiveRead>(
      ArchiveRead{std::move(engine), std::move(authorized), std::move(device), std::move(*request)});
  return ReadWork([read] { return runArchiveRead(read); });
}

}  // namespace varn::connector
