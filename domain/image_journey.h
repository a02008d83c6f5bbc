#pragma once
// An image's way from the composer to a host and back into the transcript.
// Rules for: the count and byte limits of a draft's images; the providers
// and hosts that offer the picker; when images go inline and how that
// payload is assembled; when a send writes a local user row, and its form;
// what a command receipt says about a queued send; how the host's echo of
// the message is matched and merged into the local row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/chat_message.h"
#include "domain/domain_command.h"
#include "domain/input_attachment.h"
#include "domain/queued_input.h"
#include "domain/value_semantics.h"
#include "support/bytes.h"
#include "support/enum_names.h"

namespace varn::domain {

namespace ImageJourney {

inline constexpr std::int64_t maxImageCount = 4;        // attachments a draft may hold
inline constexpr std::int64_t maxBytes = 5 * 1024 * 1024;  // bytes of one image
inline constexpr std::int64_t longEdge = 2048;          // longest image side in pixels
inline constexpr double jpegQuality = 0.8;
inline constexpr std::int64_t sentSide = 80;            // side of a sent image's square preview
inline constexpr std::int64_t sentRadius = 8;
inline constexpr std::int64_t sentGap = 8;
inline constexpr double freshnessWindow = 300.0;        // seconds

// The note that stands in for an image that could not be read.
inline constexpr std::string_view kUnreadableImageNote = "An image was not sent: it could not be read.";

// Why a draft cannot go on.
VARN_ENUM(Hold, overCount, overSize)

// The outcome of adding an attachment to a draft.
struct ImportDecision {
  std::vector<InputAttachment> draft;
  std::optional<Hold> hold;
  bool enqueues = false;
  friend bool operator==(const ImportDecision&, const ImportDecision&) = default;
};

// What a queued send does once its command receipt is known.
VARN_ENUM(AfterReceipt, unknown, requeueSameID, inFlight)

// What an inline send carries.
struct WirePayload {
  struct Image {
    support::Bytes data;
    std::string mimeType;
    friend bool operator==(const Image&, const Image&) = default;
  };
  std::vector<Image> images;
  std::string text;
  friend bool operator==(const WirePayload&, const WirePayload&) = default;
};

// The draft with the candidate appended; `overCount` past 4 attachments of any
// kind, else `overSize` when an image exceeds `maxBytes`.
ImportDecision importIntoDraft(const std::vector<InputAttachment>& draft, const InputAttachment& candidate);

std::optional<Hold> composerHold(std::int64_t count, const std::vector<std::int64_t>& byteSizes);

// The placeholder for a picked photo whose bytes cannot be read: a fresh id,
// a failed JPEG image with nothing staged.
InputAttachment unreadablePhoto();

// The picker is offered for the providers "claude" and "dodiv" (exact text).
bool allowsPicker(const std::optional<std::string>& provider);
bool sessionPickerVisible(bool hostHasInline, const std::optional<std::string>& provider);
bool newThreadPickerVisible(bool isPaseo, bool isHappy, const std::optional<std::string>& provider);

bool usesInlineTransport(bool directPaseo, const std::optional<std::string>& relayEco);

// The readable images as JPEG payloads in order; each unreadable one adds the
// note `kUnreadableImageNote` on its own line after the user's text.
WirePayload wirePayload(std::string_view userText, const std::vector<std::optional<support::Bytes>>& imageReads);

bool shouldWriteLocalRow(bool inlined, const std::vector<InputAttachment>& attachments);

// The local row standing in for a sent message until the host echoes it.
ChatMessage localUserMessage(const QueuedInput& item, support::Date now);

AfterReceipt afterReceipt(std::optional<ReceiptState> state);

// Whether `echo` is the host's echo of the local row.
bool matchesEcho(const ChatMessage& local, const ChatMessage& echo);

// The local row with the echo's text (when it has any), its own image parts,
// and the echo's turn, source id and coordinates; no result when they do not
// match.
std::optional<ChatMessage> adoptEcho(const ChatMessage& local, const ChatMessage& echo);

}  // namespace ImageJourney

}  // namespace varn::domain
