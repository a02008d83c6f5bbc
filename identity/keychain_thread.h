#pragma once
// The thread on which the process's Secret Service calls wait. A keyring
// call takes as long as its keyring: one that is locked, or missing, first
// asks its user for a password, for as long as the user takes. Work that
// reaches the keyring hops here (`support::onExecutor(keychainExecutor(),
// ...)`), so that neither the window's thread nor the shared work threads
// wait with it. The calls are serialised anyway (identity/keychain_items.h),
// so one thread loses nothing.
//
// Started on first use; it lives as long as the process.

#include "support/task.h"

namespace varn::identity {

support::Executor keychainExecutor();

}  // namespace varn::identity
