#pragma once
// The data-plane codec: the versioned JSON messages that paired devices and the
// connector exchange, as typed values and back. This header holds the shared
// envelope and the uplink (device requests, command envelopes, the git and
// credential requests); change envelopes, snapshot bursts and directory
// messages are in connector/model/data_plane_changes.h, the replies in
// connector/model/data_plane_replies.h. Byte tables in connector/model/WIRE.md.
//
// Every message is one JSON object. Two envelope families:
//   body envelopes  {"command":{...},"eco":"paseo","v":1} (body key "command"
//                   or "change")
//   kind envelopes  {"eco":"herdr","kind":"paneList","requestID":"r1","v":2}:
//                   the payload's keys sit beside "v", "eco" and "kind"
//
// Reading: the payload must parse as JSON whose top-level value is an object
// or an array (anything else is "not json"); the message must be an object.
// Keys match exactly; unknown keys are ignored; a value of the wrong JSON type
// counts as missing unless a decoder says otherwise. Integer fields take
// integer tokens only, range-checked. Every failure is thrown as
// `DataPlaneCodecError`, or as an embedded record's own error where a kind is
// decoded by its record; no decoder returns a partial value.
//
// Writing: compact JSON, keys sorted at every level, "/" unescaped, dates as
// ISO 8601 UTC without fractions.
//
// Stateless functions, safe on any thread. Callers bound the payload before
// decoding (the transports do); decoders neither log nor count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connector/model/data_plane_codec_error.h"
#include "connector/model/device_request.h"
#include "connector/model/ecosystem.h"
#include "domain/domain_command.h"
#include "support/bytes.h"
#include "support/json_fwd.h"

namespace varn::connector::DataPlaneCodec {

// "v" of command envelopes and of most device requests.
inline constexpr std::int64_t uplinkVersion = 1;
// "v" of downlink messages.
inline constexpr std::int64_t downlinkVersion = 2;

// --- envelopes ---------------------------------------------------------------------

// A kind envelope: {"v":2,"eco":<raw value>,"kind":kind} with every key of
// `extras` (an object; anything else adds nothing) merged in; an extras key
// "v", "eco" or "kind" replaces the envelope's. Throws the JSON writer's error
// (a non-finite number).
support::Bytes downlinkEnvelope(Ecosystem eco, std::string_view kind, support::Json extras);

// --- device requests ------------------------------------------------------------------

// One device request. A payload without a string "kind" is a command envelope
// (`decodeCommandEnvelope`'s errors apply); "gitDiffRequest" and
// "gitBranchCatalogRequest" are not device requests (`unsupportedCase`).
DeviceRequest decodeDeviceRequest(support::ByteView bytes);
// The same for a plaintext already parsed (any JSON value; only an object or
// an array can be a request), so that a caller who looked into it first does
// not parse it twice.
DeviceRequest decodeDeviceRequestDocument(const support::Json& document);

// "gitDiffRequest": {"v":1,"kind":"gitDiffRequest","eco",...,"operationID",
// "threadKey","query":"summary" | {"file":path}}.
GitDiffRequest decodeGitDiffRequest(support::ByteView bytes);

// "gitBranchCatalogRequest": {"v":1,"kind":...,"eco","operationID","directory"}.
GitBranchCatalogRequest decodeGitBranchCatalogRequest(support::ByteView bytes);

// "authCredential" on its own: {"v":1,"kind":"authCredential","requestID","secret"}.
request::AuthCredential decodeAuthCredential(support::ByteView bytes);

// --- command envelopes -----------------------------------------------------------------

struct CommandEnvelope {
  Ecosystem eco = Ecosystem::happy;
  domain::DomainCommand command;
  friend bool operator==(const CommandEnvelope& a, const CommandEnvelope& b);
};

// {"v":1,"eco":...,"command":{"case":"sendMessage" | "respondToPermission" |
// "interrupt",...}}. A "sendMessage" without a string "messageID" gets a fresh
// random UUID (upper-case text) on every decode.
CommandEnvelope decodeCommandEnvelope(support::ByteView bytes);

// The inverse of `decodeCommandEnvelope`; "agent" is written for "sendMessage"
// only. A fork-context attachment is written as {"kind":"unsupported"}, which
// no decoder accepts. Throws only the JSON writer's error.
support::Bytes encodeCommand(const domain::DomainCommand& command, Ecosystem eco,
                             const std::optional<std::string>& openCodeAgent = std::nullopt);

}  // namespace varn::connector::DataPlaneCodec
