#include "observability/automation/semantic_control_channel.h"

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "observability/automation/control_files.h"
#include "observability/caught_error.h"
#include "observability/file_system.h"
#include "observability/logger.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/path.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::observability {
namespace {

const Logger& channelLog() {
  static const Logger logger{"semantic.probe"};
  return logger;
}

// A failed file step's fields: the platform's numeric code and its domain.
LogFields failureFields(const std::error_code& error) {
  return {{"code", public_(std::to_string(error.value()))}, {"domain", public_(error.category().name())}};
}

// An encoding failure's fields: the typed error's code and enumeration.
LogFields failureFields(const support::Error& error) {
  return {{"code", public_(std::to_string(error.value()))}, {"domain", public_(error.domain())}};
}

// A character of a safe key: a letter or number in the Unicode sense
// (every scalar of it), or "-" or "_".
bool isSafeKeyCharacter(std::string_view character) {
  if (character == "-" || character == "_") return true;
  bool safe = !character.empty();
  support::forEachScalar(character, [&](char32_t scalar, std::size_t, std::size_t) {
    if (!support::isAlphanumeric(scalar) || scalar == U'\uFFFD') safe = false;
  });
  return safe;
}

// Why the bytes of a request file are no request, in the driver's words.
std::string whyUndecodable(const BoundedFileRead& read) {
  const std::string name(SemanticControlChannel::requestFileName);
  if (read.tooLarge) {
    return name + " holds " + std::to_string(read.size) + " bytes, more than the " +
           std::to_string(SemanticControlChannel::maxRequestBytes) + " a request may";
  }
  if (support::isBlank(read.bytes)) return name + " is empty";
  try {
    (void)SemanticActionRequest::fromWireJSON(read.bytes);
  } catch (const support::DecodeError& error) {
    const std::string path = error.pathText();
    return name + " is no request" + (path.empty() ? std::string() : " (at " + path + ")") + ": " + error.description();
  } catch (const support::Error& error) {
    return name + " is no request: " + error.what();
  }
  return name + " is no request";
}

// The key of a request that does not decode, when its text still names one
// ("" when it names none: the result file's safe key is "key").
std::string keyOfUndecodable(const BoundedFileRead& read) {
  if (read.tooLarge) return {};
  const std::optional<support::Json> json = support::tryDecode([&] { return support::parseJson(read.bytes); });
  if (!json || !json->is_object()) return {};
  const auto key = json->find("idempotencyKey");
  if (key == json->end() || !key->is_string()) return {};
  return std::string(support::truncateUtf8(key->get_ref<const std::string&>(), SemanticControlChannel::maxIdempotencyKeyBytes));
}

}  // namespace

std::shared_ptr<SemanticControlChannel> SemanticControlChannel::make(const support::Executor& executor,
                                                                     std::shared_ptr<support::Clock> clock,
                                                                     std::string controlDirectory,
                                                                     Providers providers, ActionLog actionLog,
                                                                     std::int64_t rateLimitPerMinute) {
  return std::make_shared<SemanticControlChannel>(Passkey{}, executor, std::move(clock), std::move(controlDirectory),
                                                  std::move(providers), std::move(actionLog), rateLimitPerMinute);
}

SemanticControlChannel::SemanticControlChannel(Passkey, const support::Executor& executor,
                                               std::shared_ptr<support::Clock> clock, std::string controlDirectory,
                                               Providers providers, ActionLog actionLog,
                                               std::int64_t rateLimitPerMinute)
    : Actor(executor),
      clock_(std::move(clock)),
      controlDirectory_(std::move(controlDirectory)),
      providers_(std::move(providers)),
      actionLog_(std::move(actionLog)),
      rateLimitPerMinute_(rateLimitPerMinute) {
  const std::error_code prepared = control_files::preparePrivateDirectory(controlDirectory_);
  // Another user's directory is never used; one that could not be made at
  // all reads as an empty directory, as before it exists.
  if (prepared == std::errc::permission_denied || prepared == std::errc::not_a_directory) {
    channelLog().warning("control_directory_refused", std::nullopt, failureFields(prepared));
    directoryRefused_ = true;
    directoryRefusals_ = 1;
  }
}

SemanticControlChannel::~SemanticControlChannel() {
  // The loop holds the channel weakly and would end at its next check; this
  // wakes it from its sleep for that check now.
  if (loopTask_) loopTask_->cancel();
}

std::string SemanticControlChannel::artifactFileName(std::string_view prefix, std::string_view key,
                                                     std::int64_t epochMs) {
  std::string safe;
  for (const std::string_view character : support::graphemes(support::graphemePrefix(key, 8))) {
    if (!isSafeKeyCharacter(character)) continue;
    // A letter may carry any number of marks: the name must still fit a
    // file system's name limit.
    if (safe.size() + character.size() > maxSafeKeyBytes) break;
    safe.append(character);
  }
  if (safe.empty()) safe = "key";
  return std::string(prefix) + "-" + std::to_string(epochMs) + "-" + safe + ".json";
}

support::Task<void> SemanticControlChannel::start() {
  return onStrandSync([this] {
    if (loopTask_) return;
    channelLog().info("channel_start");
    loopTask_ = support::spawnWeak(
        strand(), weak_from_this(), [clock = clock_](std::weak_ptr<SemanticControlChannel> weak) -> support::Task<void> {
          for (;;) {
            {
              const std::shared_ptr<SemanticControlChannel> self = weak.lock();
              if (!self) co_return;
              co_await support::checkCancellation();
              // The tick runs as a task of its own, so that stopping the loop
              // ends the loop, never a tick half done.
              auto tick = support::spawn(self->strand(), [self]() -> support::Task<void> { co_await self->tick(); });
              try {
                co_await tick.value();
              } catch (const std::exception& error) {
                if (support::isCancellation(error)) throw;
                logCaughtError(channelLog(), "tick_failed", "SemanticControlChannel.loop", std::current_exception());
              }
            }
            const bool slept = co_await clock->reached(pollInterval);
            if (!slept) co_return;
          }
        });
  });
}

support::Task<void> SemanticControlChannel::stop() {
  return onStrandSync([this] {
    channelLog().info("channel_stop", std::nullopt, {{"hadLoop", public_(loopTask_ ? "true" : "false")}});
    if (loopTask_) loopTask_->cancel();
    loopTask_.reset();
  });
}

support::Task<void> SemanticControlChannel::tick() {
  return onStrand([this]() -> support::Task<void> { co_await tickOnStrand(); });
}

bool SemanticControlChannel::controlDirectoryUsable() {
  const std::error_code refused = control_files::checkPrivateDirectory(controlDirectory_);
  // A directory still missing (it could not be made) reads as empty, as at
  // the start; any other change (its mode opened to others, its owner
  // changed, a file in its place) is told once each time it happens.
  if (refused && refused != std::errc::no_such_file_or_directory && !directoryRefused_) {
    channelLog().warning("control_directory_refused", std::nullopt, failureFields(refused));
    ++directoryRefusals_;
  }
  directoryRefused_ = refused && refused != std::errc::no_such_file_or_directory;
  return !refused;
}

support::Task<void> SemanticControlChannel::tickOnStrand() {
  if (!controlDirectoryUsable()) co_return;
  removeOldAnswers(clock_->monotonicNow());
  const std::string path = pathOf(requestFileName);
  BoundedFileRead read;
  if (readRegularFile(path, maxRequestBytes, false, read)) {
    if (control_files::itemExists(path) == lastTickSawFile_) co_return;
    lastTickSawFile_ = control_files::itemExists(path);
    if (lastTickSawFile_) {
      channelLog().warning("request_visible_but_unreadable", std::nullopt,
                           {{"path", private_(std::string(requestFileName))}});
    }
    co_return;
  }
  lastTickSawFile_ = true;
  channelLog().info("request_read", std::nullopt,
                    {{"bytes", public_(std::to_string(read.tooLarge ? read.size : std::int64_t(read.bytes.size())))}});
  std::optional<SemanticActionRequest> request;
  if (!read.tooLarge) request = support::tryDecode([&] { return SemanticActionRequest::fromWireJSON(read.bytes); });
  if (!request) {
    channelLog().warning("request_decode_failed");
    // A driver that writes the file in place may not have finished: a
    // request that does not decode is answered (why, under its key when it
    // names one) and removed once a later tick finds it as it was.
    const std::size_t seen = read.tooLarge ? std::hash<std::int64_t>{}(read.size) : std::hash<std::string>{}(read.bytes);
    if (undecodableSeen_ != seen) {
      undecodableSeen_ = seen;
      co_return;
    }
    undecodableSeen_.reset();
    writeResult(SemanticActionResult::refused(keyOfUndecodable(read), SemanticFailureCode::actionRejected,
                                              whyUndecodable(read)));
  } else {
    undecodableSeen_.reset();
    co_await process(std::move(*request));
  }
  if (const std::error_code removed = control_files::removeFile(path)) {
    channelLog().error("request_remove_failed", std::nullopt, failureFields(removed));
  }
}

support::Task<void> SemanticControlChannel::process(SemanticActionRequest request) {
  const support::Instant now = clock_->monotonicNow();
  if (request.idempotencyKey.size() > maxIdempotencyKeyBytes) {
    // Neither kept nor audited, so that a driver's long keys cost nothing
    // that stays; the answer carries the key's start.
    std::string start(support::truncateUtf8(request.idempotencyKey, maxIdempotencyKeyBytes));
    writeResult(SemanticActionResult::refused(std::move(start), SemanticFailureCode::actionRejected,
                                              "idempotency key too long"));
    co_return;
  }
  const std::string key = request.idempotencyKey;
  if (consumedKeys_.contains(key, now)) {
    const auto result =
        SemanticActionResult::refused(key, SemanticFailureCode::duplicate, "idempotency key already consumed");
    writeResult(result);
    recordAudit(request, result);
    co_return;
  }
  if (!admitIntoWindow(now)) {
    // Not consumed and not audited: the same request may come again later.
    writeResult(SemanticActionResult::refused(key, SemanticFailureCode::rateLimited, "semantic rate limit exceeded"));
    co_return;
  }
  consumedKeys_.consume(key, now);
  // From here on the key counts as used, whatever happens next.
  try {
    if (request.action == SemanticActionKind::dumpUIMotionTrace) {
      if (!providers_.uiMotionTrace) {
        const auto result =
            SemanticActionResult::refused(key, SemanticFailureCode::actionRejected, "ui motion trace not wired");
        writeResult(result);
        recordAudit(request, result);
      } else {
        const UIMotionTrace trace = co_await providers_.uiMotionTrace->motionTrace();
        writeUIMotionTrace(trace);
      }
    } else if (request.action == SemanticActionKind::dumpUIObservation) {
      if (!providers_.uiObservation) {
        const auto result =
            SemanticActionResult::refused(key, SemanticFailureCode::actionRejected, "ui observation probe not wired");
        writeResult(result);
        recordAudit(request, result);
      } else {
        const UIObservationSnapshot snapshot = co_await providers_.uiObservation->observationSnapshot();
        writeUIObservation(snapshot);
      }
    } else if (request.action == SemanticActionKind::dumpState) {
      const SemanticState state = co_await providers_.state->currentState();
      writeState(state, key);
    } else {
      SemanticActionRequest handed = request;
      const SemanticActionResult result = co_await providers_.actions->execute(std::move(handed));
      writeResult(result);
      recordAudit(request, result);
    }
  } catch (const std::exception& error) {
    // A provider that fails breaks its promise; the request still goes, its
    // key spent, and the loop lives on.
    if (support::isCancellation(error)) throw;
    logCaughtError(channelLog(), "action_failed", "SemanticControlChannel.process", std::current_exception());
  }
}

bool SemanticControlChannel::admitIntoWindow(support::Instant now) {
  if (!windowStart_ || now - *windowStart_ >= rateWindow) {
    windowStart_ = now;
    windowCount_ = 1;
    return true;
  }
  if (windowCount_ >= rateLimitPerMinute_) return false;
  ++windowCount_;
  return true;
}

std::string SemanticControlChannel::pathOf(std::string_view name) const {
  return support::appendingPathComponent(controlDirectory_, name);
}

void SemanticControlChannel::writeDocument(const std::string& name, const std::function<std::string()>& encode,
                                           std::string_view failureMessage) {
  std::string bytes;
  try {
    bytes = encode();
  } catch (const support::Error& error) {
    channelLog().error(failureMessage, std::nullopt, failureFields(error));
    return;
  }
  if (const std::error_code written = writeFileAtomically(pathOf(name), bytes)) {
    channelLog().error(failureMessage, std::nullopt, failureFields(written));
    return;
  }
  answers_.emplace_back(clock_->monotonicNow(), name);
  removeOldAnswers(answers_.back().first);
}

void SemanticControlChannel::removeOldAnswers(support::Instant now) {
  while (!answers_.empty() && (answers_.size() > maxAnswers || now - answers_.front().first >= answerLifetime)) {
    // One the driver removed already is gone as asked; a name written again
    // since (the same key in the same millisecond) goes with its first.
    const std::error_code removed = control_files::removeFile(pathOf(answers_.front().second));
    if (removed && removed != std::errc::no_such_file_or_directory) {
      channelLog().warning("answer_remove_failed", std::nullopt, failureFields(removed));
    }
    answers_.pop_front();
  }
}

void SemanticControlChannel::writeState(const SemanticState& state, const std::string& key) {
  writeDocument(artifactFileName("state", key, epochMilliseconds(clock_->now())), [&] { return state.wireJSON(); },
                "write_state_failed");
}

void SemanticControlChannel::writeUIObservation(const UIObservationSnapshot& snapshot) {
  writeDocument("ui-state-" + std::to_string(epochMilliseconds(clock_->now())) + ".json",
                [&] { return snapshot.wireJSON(); }, "write_ui_state_failed");
}

void SemanticControlChannel::writeUIMotionTrace(const UIMotionTrace& trace) {
  writeDocument("ui-motion-" + std::to_string(epochMilliseconds(clock_->now())) + ".json",
                [&] { return trace.wireJSON(); }, "write_ui_motion_failed");
}

void SemanticControlChannel::writeResult(const SemanticActionResult& result) {
  writeDocument(artifactFileName("result", result.idempotencyKey, epochMilliseconds(clock_->now())),
                [&] { return result.wireJSON(); }, "write_result_failed");
}

void SemanticControlChannel::recordAudit(const SemanticActionRequest& request, const SemanticActionResult& result) {
  SemanticActionAuditLine line;
  line.ts = clock_->now();
  line.key = request.idempotencyKey;
  line.action = std::string(support::rawValue(request.action));
  line.ok = result.ok;
  if (result.failure) line.failureCode = std::string(support::rawValue(result.failure->code));
  if (actionLog_) {
    actionLog_(line);
    return;
  }
  std::string bytes;
  try {
    bytes = SemanticWireCoding::encode(line);
  } catch (const support::Error&) {
    return;  // the fallback file drops what it cannot write, silently
  }
  bytes.push_back('\n');
  (void)control_files::appendOrCreate(pathOf(auditFileName), bytes);  // failures dropped, as above
}

}  // namespace varn::observability
