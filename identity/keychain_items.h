#pragma once
// Internal to the identity library: generic-password items in the user's
// keyring through the Secret Service (libsecret), with the semantics of the
// platform keychain calls that the stores are written against.
//
// An item has the attributes service, account and synchronizable and lives in
// the default collection (the login keyring). Attributes travel as D-Bus
// strings, which are UTF-8 without NUL: a service or account with invalid
// UTF-8 or a NUL gets the status `param` and reaches no keyring (cutting it at
// the NUL would let two names share one item). Every function returns a
// keychain status (identity/identity_error.h) and never throws except
// std::bad_alloc.
//
// A call may ask the user to unlock the keyring, or to make one: a locked
// default keyring is unlocked, a missing one made. The first call that ends
// with the keyring locked (interactionNotAllowed) or still missing
// (noDefaultKeychain: making one was turned down) is the answer for the run:
// later calls neither unlock nor make a keyring, so the user is asked once;
// they still reach a keyring unlocked meanwhile.
//
// The Secret Service is opened once per run (its session too) and its calls
// wait at most `callTimeout` each. A call that timed out, or that
// `stopWaiting` ended, is the run's answer as well: every later call answers
// notAnswering at once, without reaching the bus. `askAgain` (the user asks
// again: a new pairing code) sets both answers aside; the next call opens the
// service anew and may ask the user again.
//
// A service that answers a call with an error of its own (access denied,
// and the like) has refused: `refused`, the run's answer while the same
// owner holds the service's name on the bus, so the service is not opened
// again and again; after `askAgain`, or once another owner (or none) holds
// the name, the next call opens it anew.
//
// Thread-safety: every item function runs under one process-wide lock, so an
// add's check for an existing item and its write are one step for all callers
// in the process. A caller waits for that lock `callTimeout` at most (a call
// under way may wait for its prompt's user as long as they take) and then
// answers notAnswering, which is no answer for the run. The Secret Service has no atomic add-if-absent, so two
// processes adding the same item at the same moment can both succeed; the
// companion runs as one process per instance. `stopWaiting` and `askAgain`
// take no part in that lock: any thread may call them while a call waits.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/date.h"

namespace varn::identity::keychain {

using support::Bytes;
using support::ByteView;

struct ItemQuery {
  std::string service;
  std::optional<std::string> account;  // no value: every account of the service
  // Linux keyrings do not synchronise across devices: an item marked
  // synchronizable is kept in the local keyring like any other, and the mark
  // only keeps it apart from unmarked items, as the platform keychain does.
  bool synchronizable = false;
};

struct ReadResult {
  std::int32_t status = 0;
  std::optional<Bytes> data;  // with status 0, when the secret was asked for and could be read
};

// One matching item: status 0 (with its secret when `returnData`), or
// itemNotFound.
ReadResult copyMatching(const ItemQuery& query, bool returnData);

// Adds an item with `secret` unless one matches the query already
// (duplicateItem). The query must name an account.
std::int32_t add(const ItemQuery& query, ByteView secret);

// Replaces the secret of the matching items, keeping everything else about
// them; itemNotFound when none matches.
std::int32_t update(const ItemQuery& query, ByteView secret);

// Deletes every matching item; itemNotFound when none matched.
std::int32_t remove(const ItemQuery& query);

struct ItemAttributes {
  std::optional<std::string> account;  // no value when the item has none
  std::optional<support::Date> creationDate;
  std::optional<support::Date> modificationDate;
};

struct ListResult {
  std::int32_t status = 0;
  std::vector<ItemAttributes> items;  // in the order the keyring returned them
};

// The attributes of every item of the query's service (its account is
// ignored), without secrets; itemNotFound when there is none.
ListResult list(const ItemQuery& query);

struct ServicesResult {
  std::int32_t status = 0;
  std::vector<std::string> services;  // each once, in the order the keyring first named them
};

// The services of every item of this application's (synchronizable or not),
// without secrets; itemNotFound when there is none.
ServicesResult services();

// How long one call to the Secret Service may take before it counts as
// unanswered (a prompt waits for its user as long as they take).
inline constexpr std::chrono::seconds callTimeout{10};

// What the keyring is doing now, for those who wait on it: whether a call
// is under way (since when, on the steady clock) and whether the keyring's
// own prompt (a password to unlock it or to make one) is on screen. Any
// thread; never waits.
struct Activity {
  bool calling = false;
  bool prompting = false;
  std::chrono::steady_clock::time_point since{};
};
Activity activity();

// Ends the wait of the call under way (its prompt, if one is up, goes) and
// makes "the keyring did not answer" the run's answer until `askAgain`: for
// the companion's quit, which waits for nothing. Never waits.
void stopWaiting();

// Sets the run's answers aside (a refusal, a keyring that did not answer):
// the next call opens the service again and may ask the user. Never waits.
void askAgain();

}  // namespace varn::identity::keychain
