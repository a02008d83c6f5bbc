#include "identity/keychain_thread.h"

#include "identity/keychain_items.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <thread>

namespace varn::identity {

namespace {

struct KeychainThread {
  boost::asio::io_context context;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{context.get_executor()};
  std::thread thread{[this] { context.run(); }};
  ~KeychainThread() {
    guard.reset();
    context.stop();
    thread.join();
  }
};

}  // namespace

support::Executor keychainExecutor() {
  static KeychainThread keychain;
  return keychain.context.get_executor();
}

void stopWaitingForKeyring() { keychain::stopWaiting(); }

void askKeyringAgain() { keychain::askAgain(); }

KeyringActivity keyringActivity() {
  const keychain::Activity now = keychain::activity();
  return KeyringActivity{now.calling, now.prompting, now.since};
}

}  // namespace varn::identity
