#pragma once
// The terminal sessions of one relay terminal socket (the Mac side of the
// terminal channel): devices open terminals named by UUIDs, send one sealed
// request at a time in each and get the sealed reply back in parts.
//
// A terminal is admitted when fewer than 16 are open, its id is new and the
// grant (the engine's: the device is paired through the cloud relay and still
// authorised) gives a cipher. Each request frame is opened at the terminal's
// next request ordinal (0, 1, ...); it must be at most 16,384 bytes. The
// handler's reply is cut into parts of 65,536 bytes and each part sealed at the
// terminal's next response ordinal, which keeps counting across requests. A
// frame that does not open, is too large, comes for an unknown terminal,
// after the device lost its authorisation, or while the terminal still
// answers a request costs the device that terminal ("close:<id>"); a
// handler or send failure costs that terminal only; a close stops the rest of
// a reply. An empty reply returns the terminal to idle (nothing is sent).
//
// An actor: the event loop, the request tasks and the sending share the
// strand and interleave only where they wait. `run` serves the socket once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "connector/engine/contracts/device_streams.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_terminal_channel.h"
#include "support/actor.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector {

// What a device may use of one terminal: its cipher and the test of whether it
// may still be served (callable from any task).
struct TerminalSessionGrant {
  std::shared_ptr<const relay::RelayTerminalCipher> cipher;
  std::function<bool()> isAuthorized;
};

class TerminalSessions final : public ConnectorTerminalSessions,
                               public support::Actor,
                               public std::enable_shared_from_this<TerminalSessions> {
 public:
  static constexpr std::size_t maxTerminals = 16;

  // None: the device may not open this terminal. Throws when the lookup fails.
  using Grant = std::function<std::optional<TerminalSessionGrant>(const support::Uuid& id, const std::string& device,
                                                                 const std::string& fingerprint)>;
  // The reply to one opened request.
  using Handle = std::function<support::Task<support::Bytes>(support::Bytes request, std::function<bool()> authorized)>;

  TerminalSessions(const support::Executor& executor, std::shared_ptr<relay::RelayTerminalChannel::Socket> socket,
                   Grant grant, Handle handle);
  ~TerminalSessions() override;

  // Serves the socket until it ends; throws the first failure of the event
  // wait, a grant lookup, a reject or the keep-alive. The socket is closed and
  // every terminal's work cancelled on the way out.
  support::Task<void> run() override;

  // Open terminals (for tests).
  support::Task<std::size_t> openTerminals();

 private:
  struct Session {
    TerminalSessionGrant grant;
    std::uint64_t request = 0;
    std::uint64_t response = 0;
    support::TaskHandle<void> task;  // the request being answered, if any
  };

  support::Task<void> serve();
  support::Task<void> receive();
  support::Task<void> answer(support::Uuid id, support::Bytes request);
  support::Task<void> send(support::Bytes reply, support::Uuid id);
  void drop(const support::Uuid& id);

  std::shared_ptr<relay::RelayTerminalChannel::Socket> socket_;
  Grant grant_;
  Handle handle_;
  std::map<support::Uuid, Session> sessions_;
};

}  // namespace varn::connector
