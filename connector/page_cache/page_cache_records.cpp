/*
 * Builds and keeps the small records the page cache works with: a short digest for log keys, a
 * directory page with canonical paths beside its wire form, and the grant handover of a git
 * admission. In the handover, storing and taking the handler meet under one lock, and the first
 * take settles it for good.
 */
#include "connector/page_cache/page_cache_core.h"

#include <utility>

#include "crypto/key_agreement.h"
#include "support/bytes.h"
#include "support/real_path.h"

namespace varn::connector {

// Keeps the first 4 of the 32 hash bytes, which gives 8 hex digits: a hash starting ba 78 16 bf
// becomes those digits. Enough to tell log lines apart, too short to serve as a unique key.
std::string digest8(std::string_view text) {
  const support::Bytes digest = crypto::sha256(support::asBytes(text));
  return support::hexEncode(support::ByteView(digest.data(), 4));
}

// The canonical vectors keep the order and length of the wire lists, so an index fits both.
// Directories go into paths and listed, entry ids into listed alone. The catalog must not be null.
DirectoryPage canonicalDirectoryPage(SharedCatalog wire) {
  DirectoryPage page;
  page.canonicalDirectories.reserve(wire->directories.size());
  for (const std::string& directory : wire->directories) {
    page.canonicalDirectories.push_back(support::canonicalPath(directory));
    page.paths.insert(page.canonicalDirectories.back());
    page.listed.insert(page.canonicalDirectories.back());
  }
  if (wire->directoryEntries) {
    page.canonicalEntryIDs.reserve(wire->directoryEntries->size());
    for (const auto& entry : *wire->directoryEntries) {
      page.canonicalEntryIDs.push_back(support::canonicalPath(entry.id));
      page.listed.insert(page.canonicalEntryIDs.back());
    }
  }
  page.wire = std::move(wire);
  return page;
}

GitAdmit::GitAdmit(std::int64_t generation, std::uint64_t sourceID, std::int64_t ticket, std::shared_ptr<Slot> slot,
                   std::string eco, std::string path)
    : generation(generation),
      sourceID(sourceID),
      ticket(ticket),
      slot(std::move(slot)),
      eco(std::move(eco)),
      path(std::move(path)) {}

// False means the grant was settled first; the handler then stays with the caller, who has to
// answer it.
bool GitAdmit::storeGrant(support::detail::PendingHandler<void(bool)>& continuation) {
  std::lock_guard guard(grantLock_);
  if (grantSettled_) return false;
  grantContinuation_ = std::move(continuation);
  return true;
}

// The first call settles the grant and may return an empty handler if none was stored yet. Later
// calls get an empty one, so a handler is not completed twice.
support::detail::PendingHandler<void(bool)> GitAdmit::takeGrant() {
  std::lock_guard guard(grantLock_);
  if (grantSettled_) return {};
  grantSettled_ = true;
  return std::move(grantContinuation_);
}

Slot::Slot() : entryID(support::Uuid::random().text()) {}

}  // namespace varn::connector
