/*
 * Decides, with free functions that keep no state between calls, what becomes of a message's
 * images from draft to transcript. A draft is checked for count and size, the images that could be
 * read are packed beside the user's text, and a queued item is turned into a local user row. That
 * row takes the queued item's id, which is the first thing the echo matching looks for. Once an
 * echo matches, the two are merged under the local row's identity.
 */
#include "domain/image_journey.h"

#include <algorithm>

#include "support/uuid.h"

namespace varn::domain {

namespace ImageJourney {

namespace {

constexpr std::string_view kJpeg = "image/jpeg";
constexpr std::string_view kDefaultImageName = "image.jpg";

// An absent provider matches no name, so the picker rules and the relay check below answer false
// for it.
bool isProvider(const std::optional<std::string>& provider, std::string_view name) {
  return provider && textEquals(*provider, name);
}

}  // namespace

ImportDecision importIntoDraft(const std::vector<InputAttachment>& draft, const InputAttachment& candidate) {
  ImportDecision decision{draft, std::nullopt, false};
  // The candidate stays in the returned draft even when a hold is set, so the caller gets the full
  // list together with the reason.
  decision.draft.push_back(candidate);
  // Count goes before size: an oversized image added as the fifth attachment gives overCount, not
  // overSize. A total of four still passes.
  if (static_cast<std::int64_t>(decision.draft.size()) > maxImageCount) {
    decision.hold = Hold::overCount;
  } else if (std::any_of(decision.draft.begin(), decision.draft.end(), [](const InputAttachment& a) {
               return a.kind == AttachmentKind::image && a.byteSize > maxBytes;
             })) {
    decision.hold = Hold::overSize;
  }
  return decision;
}

std::optional<Hold> composerHold(std::int64_t count, const std::vector<std::int64_t>& byteSizes) {
  if (count > maxImageCount) return Hold::overCount;
  // No kinds are known here, so every size is held to the image limit: 5242880 bytes pass, 5242881
  // do not.
  if (std::any_of(byteSizes.begin(), byteSizes.end(), [](std::int64_t size) { return size > maxBytes; })) {
    return Hold::overSize;
  }
  return std::nullopt;
}

InputAttachment unreadablePhoto() {
  InputAttachment a;
  a.id = support::Uuid::random().text();
  a.kind = AttachmentKind::image;
  a.mimeType = std::string(kJpeg);
  // With zero bytes and no outbox key, the record fails InputAttachment::isValidForSubmission.
  a.byteSize = 0;
  a.state = InputAttachmentState::failed;
  return a;
}

bool allowsPicker(const std::optional<std::string>& provider) {
  return isProvider(provider, "claude") || isProvider(provider, "dodiv");
}

bool sessionPickerVisible(bool hostHasInline, const std::optional<std::string>& provider) {
  return hostHasInline && allowsPicker(provider);
}

bool newThreadPickerVisible(bool isPaseo, bool isHappy, const std::optional<std::string>& provider) {
  return (isPaseo || isHappy) && allowsPicker(provider);
}

bool usesInlineTransport(bool directPaseo, const std::optional<std::string>& relayEco) {
  return directPaseo || isProvider(relayEco, "paseo");
}

WirePayload wirePayload(std::string_view userText, const std::vector<std::optional<support::Bytes>>& imageReads) {
  WirePayload payload;
  std::vector<std::string_view> notes;
  for (const auto& read : imageReads) {
    // A read that yielded zero bytes counts as unreadable, just like an absent one.
    if (read && !read->empty()) {
      payload.images.push_back({*read, std::string(kJpeg)});
    } else {
      notes.push_back(kUnreadableImageNote);
    }
  }
  payload.text = std::string(userText);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // The newline separates and never leads: "Hi" with one note becomes "Hi", newline, note, while
    // an empty text with two notes starts directly with the first note.
    if (i > 0 || !payload.text.empty()) payload.text += '\n';
    payload.text += notes[i];
  }
  return payload;
}

bool shouldWriteLocalRow(bool inlined, const std::vector<InputAttachment>& attachments) {
  return inlined && std::any_of(attachments.begin(), attachments.end(),
                                [](const InputAttachment& a) { return a.kind == AttachmentKind::image; });
}

ChatMessage localUserMessage(const QueuedInput& item, support::Date now) {
  ChatMessage m;
  m.id = item.id;
  m.agentID = item.key.agentID;
  m.role = MessageRole::user;
  // An image sent without words gets no empty text part, so its row starts with the file.
  if (!item.text.empty()) m.parts.push_back(MessagePart::text(item.text, false));
  for (const auto& attachment : item.attachments) {
    if (attachment.kind != AttachmentKind::image) continue;
    FilePart file;
    file.name = attachment.fileName.value_or(std::string(kDefaultImageName));
    file.size = attachment.byteSize;
    file.mimeType = std::string(kJpeg);
    file.ref = attachment.outboxKey;
    file.presentation = FilePresentation::inlineSquare;
    m.parts.push_back(MessagePart::file(std::move(file)));
  }
  m.state = MessageState::done;
  m.createdAt = now;
  return m;
}

AfterReceipt afterReceipt(std::optional<ReceiptState> state) {
  if (!state) return AfterReceipt::unknown;
  switch (*state) {
    case ReceiptState::accepted:
    case ReceiptState::stale: return AfterReceipt::inFlight;
    // Rejected is the one state that requeues; pending and expired are answered like a missing
    // receipt.
    case ReceiptState::rejected: return AfterReceipt::requeueSameID;
    case ReceiptState::pending:
    case ReceiptState::expired: return AfterReceipt::unknown;
  }
  return AfterReceipt::unknown;
}

bool matchesEcho(const ChatMessage& local, const ChatMessage& echo) {
  if (local.role != MessageRole::user || echo.role != MessageRole::user) return false;
  if (!textEquals(local.agentID, echo.agentID)) return false;
  if (textEquals(echo.id, local.id)) return true;
  if (echo.clientMessageID && textEquals(*echo.clientMessageID, local.id)) return true;
  if (echo.sourceMessageID && textEquals(*echo.sourceMessageID, local.id)) return true;
  // The last resort compares source ids. It matters after adoptEcho, which keeps the local id but
  // takes over the echo's source id, so a later echo can still be recognised by it. The emptiness
  // check keeps two blank source ids from counting as a match.
  return local.sourceMessageID && !local.sourceMessageID->empty() && echo.sourceMessageID &&
         textEquals(*local.sourceMessageID, *echo.sourceMessageID);
}

std::optional<ChatMessage> adoptEcho(const ChatMessage& local, const ChatMessage& echo) {
  if (!matchesEcho(local, echo)) return std::nullopt;
  std::vector<MessagePart> echoText;
  for (const auto& part : echo.parts) {
    if (part.asText()) echoText.push_back(part);
  }
  // Worked out before echoText is moved from below. An echo whose text parts are all empty counts
  // as having no text, so the local wording survives.
  const bool echoHasText =
      std::any_of(echoText.begin(), echoText.end(), [](const MessagePart& p) { return !p.asText()->content.empty(); });
  std::vector<MessagePart> parts;
  if (echoHasText) {
    parts = std::move(echoText);
  } else {
    for (const auto& part : local.parts) {
      if (part.asText()) parts.push_back(part);
    }
  }
  // Files come from the local row alone and follow the text; file parts in the echo are dropped.
  for (const auto& part : local.parts) {
    if (part.asFile()) parts.push_back(part);
  }
  ChatMessage adopted = local;
  adopted.parts = std::move(parts);
  adopted.state = MessageState::done;
  // Each field is overwritten only when the echo has it, so a sparse echo cannot erase what an
  // earlier one supplied.
  if (echo.turnID) adopted.turnID = echo.turnID;
  if (echo.sourceMessageID) adopted.sourceMessageID = echo.sourceMessageID;
  if (echo.position) adopted.position = echo.position;
  if (echo.version) adopted.version = echo.version;
  return adopted;
}

}  // namespace ImageJourney

}  // namespace varn::domain
