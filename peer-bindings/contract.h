#pragma once
// The first-use check. Before a process first calls into the peer library,
// it holds the library's interface contract version, and the checksum of
// each of its 30 operations, against the values these bindings were built
// with (peer-transport/varn_net_iroh.h); only when they match are its
// callback tables registered with the library.
//
// The check runs a single time per process (once-only initialisation), at
// the first binding operation of any kind (a free function, a constructor, a
// call, a release), and its result is kept. On a mismatch every binding
// operation fails with BindingInternalError contractVersionMismatch or
// checksumMismatch (and a log record) instead of calling the library, and
// the callback tables are never registered.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "support/enum_names.h"

namespace varn::peer_bindings {

inline constexpr std::size_t kContractOperationCount = 30;

// What one side says about the interface: its version and its checksums, in
// the order of `contractOperationNames`.
struct ContractValues {
  std::uint32_t version = 0;
  std::array<std::uint16_t, kContractOperationCount> checksums{};
};

// The library's answers, asked one at a time.
struct LibraryContract {
  std::uint32_t (*version)() = nullptr;
  std::array<std::uint16_t (*)(), kContractOperationCount> checksums{};
};

// "endpointIdentity", "generateIdentity", "PeerClient.close", ... in the
// order in which the checksums are compared.
const std::array<std::string_view, kContractOperationCount>& contractOperationNames();

// The values these bindings were built with.
ContractValues builtContract();
// The functions of the linked library.
LibraryContract linkedLibraryContract();

VARN_ENUM(InitializationResult, ready, contractVersionMismatch, checksumMismatch)

struct ContractCheck {
  InitializationResult result = InitializationResult::ready;
  std::optional<std::size_t> mismatchedOperation;  // index into contractOperationNames
};

// One run of the check: the version first (a mismatch asks no checksum), then
// the checksums in order up to the first difference; `registerCallbacks` runs
// only when everything agrees.
ContractCheck checkContract(const ContractValues& expected, const LibraryContract& library,
                            const std::function<void()>& registerCallbacks);

// The process-wide check, computed on first use and kept. Thread-safe.
const ContractCheck& initializationResult();

// Throws (and logs) the internal error of a failed check; nothing when ready.
void raiseUnlessReady(const ContractCheck& check);

// Called first by every binding operation: raiseUnlessReady of the
// process-wide check.
void ensureReady();

// Whether the process-wide check has run (it never runs again).
bool contractChecked();

}  // namespace varn::peer_bindings
