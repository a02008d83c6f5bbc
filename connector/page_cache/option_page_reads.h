#pragma once
// The reads of the option and provider-status pages that the lane, the relay
// mailbox and the peer interface make, as one small interface: the host page
// cache implements it, and the lane's read tasks reach the pages only
// through it (tests script it).
//
// Every read is asynchronous. A read that is no longer current (its
// ecosystem's source, generation or options epoch changed) ends with the
// cancellation error; a refusal meant for the device comes back as an answer
// (`unavailable` plus a short kebab-case reason, or a full provider-status
// record whose life explains why nothing newer came).

#include <cstdint>
#include <optional>
#include <string>

#include "connector/engine/contracts/creation_options.h"
#include "connector/model/creation_options_wire.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::connector {

struct ProviderStatusRecord;

// An option page as served, with its life.
struct OptionRecord {
  CreationOptionsPayload payload;
  CreationOptionsLife life;
  friend bool operator==(const OptionRecord& a, const OptionRecord& b);
};

// Whether a directory may be read for an ecosystem's source: listed in its
// catalog, not listed, or the catalog could not be had for that source.
VARN_ENUM(DirectoryAdmit, admitted, notInCatalog, catalogUnavailable)

class OptionPageReads {
 public:
  virtual ~OptionPageReads() = default;

  // The provider page, payload only (no life). Throws a fetch's failure.
  virtual support::Task<CreationOptionsPayload> serveProviders(std::string eco, std::optional<std::uint64_t> optionsEpoch,
                                                               std::optional<support::Instant> readCutoff) = 0;
  // One provider's model page for a directory as the device sent it.
  virtual support::Task<CreationOptionsPayload> serveModels(std::string eco, std::string provider,
                                                            std::string directory,
                                                            std::optional<std::uint64_t> optionsEpoch,
                                                            std::optional<support::Instant> readCutoff) = 0;
  // The provider page (no provider, no directory) or one model page (both;
  // the directory canonical) with its life.
  virtual support::Task<OptionRecord> serveSnapshot(std::string eco, std::optional<std::string> provider,
                                                    std::optional<std::string> directory,
                                                    std::optional<std::uint64_t> optionsEpoch,
                                                    CreationOptionsRead intent,
                                                    std::optional<support::Instant> readCutoff) = 0;
  // The rich provider status, without exposing a cached snapshot while a
  // refresh runs.
  virtual support::Task<ProviderStatusRecord> serveProviderStatus(std::string eco,
                                                                  std::optional<std::uint64_t> optionsEpoch,
                                                                  CreationOptionsRead intent,
                                                                  std::optional<support::Instant> readCutoff) = 0;
  // The relay's provider-status read: answers quickly and renews the page in
  // the background when it is within `renewalLeadMilliseconds` of its end.
  virtual support::Task<ProviderStatusRecord> serveProviderStatusForRelay(std::string eco, std::uint64_t optionsEpoch,
                                                                          CreationOptionsRead intent,
                                                                          std::int64_t renewalLeadMilliseconds,
                                                                          support::Instant readCutoff) = 0;
  // Admits a directory for a read of the ecosystem's source `sourceID`:
  // serves the directory page first when none of that source is stored.
  // Never throws but the cancellation error.
  virtual support::Task<DirectoryAdmit> admitDirectory(std::string eco, std::string directory,
                                                       std::uint64_t sourceID) = 0;
};

}  // namespace varn::connector
