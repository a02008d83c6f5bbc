#pragma once
// The thread on which the process's Secret Service calls wait. A keyring
// call takes as long as its keyring: one that is locked, or missing, first
// asks its user for a password, for as long as the user takes. Work that
// reaches the keyring hops here (`support::onExecutor(keychainExecutor(),
// ...)`), so that neither the window's thread nor the shared work threads
// wait with it. The calls are serialised anyway (identity/keychain_items.h),
// so one thread loses nothing.
//
// The thread has two lanes. What someone waits for (a user's action, the
// listener's identity, the start) goes on `keychainExecutor`; the readings
// the companion repeats by itself (the polls, "status" and "doctor") go on
// `keychainReadingExecutor`, and each runs only when no work of the first
// lane waits: an action waits for the one reading under way at most, never
// for the readings queued behind it. Each lane keeps its own order.
//
// Started on first use; it lives as long as the process.

#include <chrono>
#include <memory>

#include "support/task.h"

namespace varn::identity {

support::Executor keychainExecutor();
support::Executor keychainReadingExecutor();

// One thread with those two lanes, for the keychain's thread and its tests.
// Work of the second lane that runs is not interrupted; work of the first
// lane posted meanwhile runs as soon as it ends, before any other of the
// second. Destroying it stops the thread; work still queued is dropped.
class TwoLaneThread {
 public:
  TwoLaneThread();
  ~TwoLaneThread();
  TwoLaneThread(const TwoLaneThread&) = delete;
  TwoLaneThread& operator=(const TwoLaneThread&) = delete;

  support::Executor first() const;
  support::Executor second() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The keyring's answers for the run. A keyring that left a call unanswered
// (past its time bound, or ended by `stopWaitingForKeyring`, which the quit
// calls: the call under way ends), that refused, or that the user declined
// to unlock or make answers every later call at once, without asking, until
// the user asks again (`askKeyringAgain`: a new pairing code). A keyring
// that is only slow is waited for: its callers bound their own waits. Any
// thread; neither waits.
void stopWaitingForKeyring();
void askKeyringAgain();

// What the keyring is doing now: a call under way ("being asked", since
// when on the steady clock), and whether its own prompt is on screen,
// waiting for its user. Any thread; never waits.
struct KeyringActivity {
  bool asking = false;
  bool prompting = false;
  std::chrono::steady_clock::time_point since{};
};
KeyringActivity keyringActivity();

}  // namespace varn::identity
