#pragma once
// Image staging: the Mac's side of picture uploads. A phone uploads each
// picture of a message on a duplex stream of its own before it sends the
// message; staging checks the bytes and keeps them in memory, under the
// phone, its grant, the agent and the message (`Scope`), until the message
// takes them (`images`) or their lease of 120 s after the commit ends.
// Nothing is written to disk.
//
// Upload protocol (`receive`), acknowledgements being the JSON of
// AttachmentUploadAcknowledgement {offset, complete}, each sent within 15 s:
//   1. reserve the key (limits below); failures are thrown, nothing released;
//   2. already staged with the same size and type: send (byteCount, true), done;
//   3. send (0, false); the deadline is 60 s from now;
//   4. read frames (each wait: the time left, at least 1 ms, at most 15 s):
//      a frame must be non-empty and fit the announced size; each is answered
//      with (bytes so far, false); the phone's finish ends the loop;
//   5. the bytes must be complete, hash to the reference and look like the
//      MIME type; the phone must still hold the grant (`stillAuthorized`);
//   6. commit (the lease starts) and send (byteCount, true).
// From step 3 on every failure releases the reservation before it is thrown,
// so a failed upload leaves the area as it was.
//
// Limits, checked on reservation: 64 entries in the area, 41,943,040 bytes in
// all (the new entry included), 4 pictures per message, and the request's own
// validity (1 to 524,288 bytes, three MIME types).
//
// An actor: its operations run one at a time on its strand; `receive`
// suspends at every network wait and other operations run meanwhile. Held by
// std::shared_ptr (its lease timers hold it weakly); destroying it cancels
// every lease. Time comes from the injected clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history-images/uploaded_image.h"
#include "peer-protocol/attachment_messages.h"
#include "support/actor.h"
#include "support/clock.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::peer_bindings {
class IrohDuplex;
}

namespace varn::history_images {

class IrohImageStaging : public support::Actor, public std::enable_shared_from_this<IrohImageStaging> {
 public:
  static constexpr std::size_t maximumEntries = 64;
  static constexpr std::int64_t maximumTotalBytes = 41'943'040;
  static constexpr std::size_t maximumPerMessage = 4;
  static constexpr std::uint64_t acknowledgementTimeoutMs = 15'000;
  static constexpr std::uint64_t frameWaitCapMs = 15'000;
  static constexpr support::Duration uploadDeadline = std::chrono::seconds(60);
  static constexpr support::Duration defaultLifetime = std::chrono::seconds(120);

  // Who uploads, for which message. Equal when all four texts are.
  struct Scope {
    std::string tolm;   // the phone's endpoint id
    std::string claim;  // its grant
    std::string agentID;
    std::string messageID;
    friend bool operator==(const Scope&, const Scope&) = default;
  };

  struct Key {
    Scope scope;
    peer_protocol::UploadedImageReference reference;
    friend bool operator==(const Key&, const Key&) = default;
  };

  // Checks the grant again; throws when it cannot tell.
  using StillAuthorized = std::function<support::Task<bool>()>;

  IrohImageStaging(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                   support::Duration lifetime = defaultLifetime);
  ~IrohImageStaging();

  // The new reservation's ticket, or none when the same picture is staged
  // already with the same size and type. invalidFrame, capacity.
  support::Task<std::optional<support::Uuid>> reserve(Key key, peer_protocol::AttachmentUploadRPC request);
  // invalidImage for a key, ticket or length that does not match.
  support::Task<void> commit(support::Bytes data, Key key, support::Uuid ticket);
  // Removes the entry when it still carries `ticket`; never fails.
  support::Task<void> release(Key key, support::Uuid ticket);
  // The committed pictures, in the order of `references`; missingUpload when
  // one is not committed in `scope`. Takes nothing away.
  support::Task<std::vector<IrohUploadedImage>> images(std::vector<peer_protocol::UploadedImageReference> references,
                                                       Scope scope);
  // Runs one upload to its end (see the header comment).
  support::Task<void> receive(peer_protocol::AttachmentUploadRPC request, Scope scope,
                              std::shared_ptr<peer_bindings::IrohDuplex> stream, StillAuthorized stillAuthorized);

  // Entries (reservations and committed pictures); for tests and diagnostics.
  support::Task<std::size_t> entryCount();

  // Whether `bytes` look like `mimeType`: the JPEG or PNG signature, or an
  // image source of the HEIC brands; never for another type.
  static bool matchesImageSignature(support::ByteView bytes, std::string_view mimeType);

 private:
  struct Entry {
    Key key;
    support::Uuid ticket;
    std::int64_t size = 0;
    std::string mime;
    std::optional<IrohUploadedImage> image;
  };

  static std::string keyText(const Key& key);
  static std::string scopeText(const Scope& scope);

  // Strand only.
  std::optional<support::Uuid> reserveNow(const Key& key, const peer_protocol::AttachmentUploadRPC& request);
  void commitNow(support::Bytes data, const Key& key, const support::Uuid& ticket);
  void releaseNow(const Key& key, const support::Uuid& ticket);
  support::Task<void> receiveOnStrand(peer_protocol::AttachmentUploadRPC request, Scope scope,
                                      std::shared_ptr<peer_bindings::IrohDuplex> stream,
                                      StillAuthorized stillAuthorized);

  const std::shared_ptr<support::Clock> clock_;  // fixed at construction
  const support::Duration lifetime_;             // fixed at construction
  std::map<std::string, Entry> entries_;                     // strand only
  std::map<std::string, support::TaskHandle<void>> leases_;  // strand only
};

}  // namespace varn::history_images
