#pragma once
// The agent-model lane: an extra relay leg for devices' reads of agents,
// models and git facts, sealed inside ordinary relay frames with a key
// per device connection and lane epoch.
//
//   lane key = HKDF-SHA256(ikm: session key, salt: connID text + epoch text
//              (72 bytes, upper-case UUID texts), info: `laneInfo`, 32 bytes)
//   sealed   = nonce (12) | ciphertext | tag (16), AES-256-GCM under the lane
//              key with the 23-byte associated data: the 22 header bytes of
//              the carrying frame, then the direction byte
//
// So a sealed payload opens only in a frame with the same version, type,
// connection id and sequence number, travelling in the same direction.
// Byte tables and the hello document in pairing/WIRE.md.
//
// Stateless and thread-safe. Failures: `seal` and `open` pass on the AES-GCM
// engine's errors (`PlatformCryptoError`: incorrectParameterSize for a sealed
// payload under 28 bytes, authenticationFailure for anything altered).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pairing/relay_frame.h"
#include "support/bytes.h"
#include "support/uuid.h"

namespace varn::pairing {

namespace AgentModelLaneWire {

inline constexpr std::string_view path = "agent-model";
inline constexpr std::string_view relayV2Path = "read-v2";
inline constexpr std::string_view capability = "amLane";
inline constexpr std::string_view budgetSyncCapability = "amBudgetSync";
inline constexpr std::string_view projectReadsCapability = "amProjectReads";
inline constexpr std::string_view readyCapability = "amReady";
inline constexpr std::string_view relayV2Capability = "amReadV2";
inline constexpr std::string_view initialBudgetField = "amBudget";
inline constexpr std::string_view epochField = "amEpoch";
inline constexpr std::string_view helloKind = "agentModelHello";
inline constexpr std::string_view helloIDField = "agentModelHelloID";
inline constexpr std::string_view catalogBusyKind = "threadCatalogBusy";
// The lane's read-budget request, byte for byte (34 bytes).
inline constexpr std::string_view budgetRequest = R"({"kind":"readBudgetRequest","v":1})";
static_assert(budgetRequest.size() == 34);
// Milliseconds of agent-model reads while the agreed budget names none.
inline constexpr std::uint64_t defaultBudget = 600000;
// Milliseconds of the lane's bootstrap exchanges (hello, budget request).
inline constexpr std::uint64_t bootstrapBudget = 12000;
// The largest sealed lane payload.
inline constexpr std::size_t maximumFrameBytes = 262144;

// The lane label: HKDF info of the lane key and nothing else. Fixed by this
// system; device and connector use the same 30 bytes.
inline constexpr std::string_view laneInfo = "varn-tolm agent-model lane key";
static_assert(laneInfo.size() == 30);

inline constexpr std::size_t keyBytes = 32;
inline constexpr std::size_t associatedDataBytes = RelayFrame::headerSize + 1;
// What sealing adds to a plaintext: nonce and tag.
inline constexpr std::size_t sealOverheadBytes = 28;

// One byte on the wire.
enum class Direction : std::uint8_t { request = 0, response = 1 };

// 0 and 1 give the two directions; any other byte none.
std::optional<Direction> directionFromRaw(std::uint8_t raw);

// The 32-byte lane key of a device connection in an epoch. Never fails.
support::Bytes key(support::ByteView sessionKey, const support::Uuid& connID, const support::Uuid& epoch);

// The 23 bytes bound into every seal.
support::Bytes associatedData(const RelayFrameHeader& header, Direction direction);

// Plaintext length + 28 bytes, with room to spare for the frame header, so
// that `RelayFrame::encode(header, seal(...))` builds the frame in the same
// buffer. Fails with incorrectKeySize for a key that is not 16, 24 or 32
// bytes (lane keys are 32).
support::Bytes seal(support::ByteView plaintext, const RelayFrameHeader& header, Direction direction,
                    support::ByteView key);

// The whole relay frame that carries the sealed plaintext: the header's 22
// bytes, then `seal` of the plaintext, built in one allocation. Fails as
// `seal`.
support::Bytes sealFrame(support::ByteView plaintext, const RelayFrameHeader& header, Direction direction,
                         support::ByteView key);

// The same frame built in `frame`, resized to fit: a caller that keeps one
// buffer for its frames reuses its memory instead of allocating and faulting
// in a fresh one for each. Fails as `seal`; `frame` is then empty.
void sealFrameInto(support::ByteView plaintext, const RelayFrameHeader& header, Direction direction,
                   support::ByteView key, support::Bytes& frame);

// Fails with incorrectParameterSize under 28 bytes, authenticationFailure for
// a wrong key, header or direction, or any changed byte.
support::Bytes open(support::ByteView sealed, const RelayFrameHeader& header, Direction direction,
                    support::ByteView key);
// The same into `plaintext`, resized to fit. Fails as `open`; `plaintext`
// then is empty (nothing unauthenticated
// is left in its memory).
void openInto(support::ByteView sealed, const RelayFrameHeader& header, Direction direction, support::ByteView key,
              support::Bytes& plaintext);

// {"kind":"agentModelHello","v":1,"agentModelHelloID":"<UUID>"} (91 bytes),
// with ,"businessOperations":"1" before the brace when asked (116 bytes).
support::Bytes hello(const support::Uuid& helloID, bool businessOperations);

}  // namespace AgentModelLaneWire

}  // namespace varn::pairing
