#pragma once
// Internal to paseo_bridge: one WebSocket link to the Paseo daemon over
// websocket-stream/, on a strand of its own. It connects over TCP, asks the
// listener check before it upgrades, and then reads text messages until it
// fails or is closed. Writes may be queued from any thread before the link is
// open; they go out in order, one at a time. The owner's callbacks run on the
// link's strand; `onFailure` runs at most once and ends the link.
//
// Thread-safety: `send`, `close` and `isOpen` may be called from any thread.
// Ownership: hold by `std::shared_ptr`; the link's tasks keep it alive while
// they run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/async_stream.h"
#include "support/task.h"
#include "support/url.h"

namespace varn::net {
class ListenerOwnership;
}  // namespace varn::net

namespace varn::paseo {


enum class PaseoLinkFailure {
  transport,          // could not connect or upgrade, a read failed, or the peer closed
  untrustedListener,  // the listening socket does not belong to the current user
};

// How a write ended: nothing on success, else why it did not go out.
struct PaseoWriteResult {
  std::optional<std::string> error;
};

class PaseoLink : public std::enable_shared_from_this<PaseoLink> {
 public:
  struct Callbacks {
    std::function<void()> onOpen;
    std::function<void(std::string text)> onText;
    std::function<void(PaseoLinkFailure failure, std::string detail)> onFailure;
  };

  // Starts connecting to `url` (ws or wss) on a new strand of `executor`.
  static std::shared_ptr<PaseoLink> open(const support::Executor& executor, const support::Url& url,
                                         std::size_t messageLimit,
                                         std::shared_ptr<const net::ListenerOwnership> ownership, Callbacks callbacks);
  ~PaseoLink();

  // Queues a text message; `done`, when given, receives how its write ended.
  void send(std::string text, std::optional<support::StreamContinuation<PaseoWriteResult>> done = std::nullopt);
  // Sends the closing handshake with `code` after the queued writes (or
  // closes the socket at once before the link is open); later sends fail.
  // The owner's `onFailure` is not called for a close asked for here.
  void close(std::uint16_t code);
  bool isOpen() const;

  struct Impl;

 private:
  explicit PaseoLink(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::paseo
