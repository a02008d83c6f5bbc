#pragma once
// Timeline fork and turn diff messages; both written with "/" unescaped.
//
// "timeline.forkContext" (a request): the context of a conversation up to a
// transcript coordinate (scope `epoch`, value `sequence`), as text with the
// number of transcript items it covers, or a failure; the response repeats
// the whole request and must match it.
//
// "turn.diff" (a chunked read, slices of 32,768 bytes, at most 1 MiB): the
// recorded file changes of one agent turn, named by ids of its tool calls; the
// reply echoes the attempt id and holds a snapshot, nothing, or a failure.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "peer-protocol/message_json.h"
#include "support/json_fields.h"
#include "support/uuid.h"

namespace varn::peer_protocol {

struct TimelineForkRequest {
  static constexpr std::string_view kMethod = "timeline.forkContext";
  static constexpr Slashes slashes = Slashes::unescaped;
  static constexpr std::int64_t maximumSequence = 9'007'199'254'740'991;  // 2^53 - 1
  std::string method = std::string(kMethod);
  std::string agentID;
  std::string epoch;
  std::int64_t sequence = 0;
  support::Uuid attemptID;

  TimelineForkRequest() = default;
  TimelineForkRequest(std::string agentID, std::string epoch, std::int64_t sequence, support::Uuid attemptID)
      : agentID(std::move(agentID)), epoch(std::move(epoch)), sequence(sequence), attemptID(attemptID) {}

  bool isValid() const;

  friend bool operator==(const TimelineForkRequest&, const TimelineForkRequest&) = default;
  template <class S = TimelineForkRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("agentID", &S::agentID),
                               support::field("epoch", &S::epoch), support::field("sequence", &S::sequence),
                               support::field("attemptID", &S::attemptID)};
  }
};
VARN_DECLARE_JSON(TimelineForkRequest)

VARN_ENUM(TimelineForkFailure, boundaryUnavailable, providerUnavailable, resultTooLarge)

struct TimelineForkResponse {
  static constexpr Slashes slashes = Slashes::unescaped;
  static constexpr std::size_t maximumTextBytes = 65'536;
  TimelineForkRequest request;
  std::optional<support::Bytes> text;
  std::optional<std::int64_t> itemCount;
  std::optional<TimelineForkFailure> failure;

  TimelineForkResponse() = default;
  TimelineForkResponse(TimelineForkRequest request, support::Bytes text, std::int64_t itemCount)
      : request(std::move(request)), text(std::move(text)), itemCount(itemCount) {}
  TimelineForkResponse(TimelineForkRequest request, TimelineForkFailure failure)
      : request(std::move(request)), failure(failure) {}

  // Whether this answers `request`: the same request, a valid one, and either
  // a failure alone or a UTF-8 text of 1 to 65,536 bytes with at least one item.
  bool matches(const TimelineForkRequest& asked) const;

  friend bool operator==(const TimelineForkResponse&, const TimelineForkResponse&) = default;
  template <class S = TimelineForkResponse>
  static auto jsonFields() {
    return support::FieldTable{support::field("request", &S::request), support::field("text", &S::text),
                               support::field("itemCount", &S::itemCount), support::field("failure", &S::failure)};
  }
};
VARN_DECLARE_JSON(TimelineForkResponse)

struct TurnDiffReadRPC {
  static constexpr std::string_view kMethod = "turn.diff";
  static constexpr Slashes slashes = Slashes::unescaped;
  static constexpr std::size_t maximumReplyBytes = 1'048'576;
  static constexpr std::size_t sliceBytes = 32'768;
  static constexpr std::size_t maximumToolIDs = 24;
  std::string method = std::string(kMethod);
  std::string agentID;
  std::vector<std::string> toolIDs;
  support::Uuid attemptID;

  TurnDiffReadRPC() = default;
  TurnDiffReadRPC(std::string agentID, std::vector<std::string> toolIDs, support::Uuid attemptID)
      : agentID(std::move(agentID)), toolIDs(std::move(toolIDs)), attemptID(attemptID) {}

  // 1 to 24 distinct ids, each 1 to 256 bytes of printable ASCII without space.
  static bool validToolIDs(const std::vector<std::string>& ids);
  bool isValid() const;

  friend bool operator==(const TurnDiffReadRPC&, const TurnDiffReadRPC&) = default;
  template <class S = TurnDiffReadRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("agentID", &S::agentID),
                               support::field("toolIDs", &S::toolIDs), support::field("attemptID", &S::attemptID)};
  }
};
VARN_DECLARE_JSON(TurnDiffReadRPC)

struct TurnDiffSnapshot {
  struct FilePatch {
    std::string path;  // relative to the conversation's workspace
    std::string patch;
    template <class Self = FilePatch>
    static auto jsonFields() {
      return support::FieldTable{support::field("path", &Self::path), support::field("patch", &Self::patch)};
    }
  };
  std::optional<std::string> patch;
  std::map<std::string, std::vector<FilePatch>> toolFiles;
  std::optional<std::map<std::string, std::string>> commandKinds;

  template <class S = TurnDiffSnapshot>
  static auto jsonFields() {
    return support::FieldTable{support::field("patch", &S::patch), support::field("toolFiles", &S::toolFiles),
                               support::field("commandKinds", &S::commandKinds)};
  }
};
VARN_DECLARE_JSON(TurnDiffSnapshot::FilePatch)
VARN_DECLARE_JSON(TurnDiffSnapshot)

VARN_ENUM(TurnDiffFailure, archiveUnavailable, busy, invalidRecord)

struct TurnDiffReply {
  static constexpr Slashes slashes = Slashes::unescaped;
  support::Uuid attemptID;
  std::optional<TurnDiffSnapshot> snapshot;
  std::optional<TurnDiffFailure> failure;

  TurnDiffReply() = default;
  TurnDiffReply(support::Uuid attemptID, std::optional<TurnDiffSnapshot> snapshot)
      : attemptID(attemptID), snapshot(std::move(snapshot)) {}
  TurnDiffReply(support::Uuid attemptID, TurnDiffFailure failure) : attemptID(attemptID), failure(failure) {}

  // The reply's JSON; invalidProof when it is over 1 MiB (nothing is sent then).
  support::Bytes encodeReply() const;
  // The result of the joined reply to the request `attemptID`: the snapshot
  // or none; the failure it carries; invalidProof for another attempt's reply
  // or one with both a snapshot and a failure.
  static std::optional<TurnDiffSnapshot> resultOf(support::ByteView joined, const support::Uuid& attemptID);

  template <class S = TurnDiffReply>
  static auto jsonFields() {
    return support::FieldTable{support::field("attemptID", &S::attemptID), support::field("snapshot", &S::snapshot),
                               support::field("failure", &S::failure)};
  }
};
VARN_DECLARE_JSON(TurnDiffReply)

}  // namespace varn::peer_protocol
