/*
 * Shows the pairing invitation as a QR code with a countdown and keeps it fresh while the panel is
 * on screen. Showings, the refresh button, new model generations, the expiry timer and the keyring
 * watcher all end in refreshPairingCode, where isLoading_ lets one request run at a time. Its
 * result goes through setCode, which starts or stops the timers to match. Background tasks hold
 * the panel by QPointer and must check it after each wait, since it may be gone by then.
 */
#include "app/windows/pairing_panel_model.h"

#include <qrencode.h>

#include <QPainter>

#include <cmath>

#include "app/model/pairing_failure.h"
#include "support/task_handle.h"
#include "support/text.h"
#include "ui/theme/l10n.h"

namespace varn::app {

CountdownText countdownText(double remainingSeconds) {
  if (remainingSeconds > 0) {
    // Truncation drops the fraction: 125.9 becomes 125 and is shown as 2 and 5. With 0.4 left the
    // text shows 0 and 0 but does not yet count as expired; exactly 0 does.
    const auto s = static_cast<std::int64_t>(std::trunc(remainingSeconds));
    return {ui::TolmL10n::string("companion.pairing.validity", {s / 60, s % 60}), false};
  }
  return {ui::TolmL10n::string("companion.pairing.expired"), true};
}

std::optional<QImage> qrCodeImage(std::string_view payload) {
  // The size is bounded before it is narrowed to int. A payload under this bound can still be too
  // long for a QR symbol; the encoder then returns null, handled below.
  if (payload.empty() || payload.size() > 4096) return std::nullopt;
  QRcode* code = QRcode_encodeData(static_cast<int>(payload.size()),
                                   reinterpret_cast<const unsigned char*>(payload.data()), 0, QR_ECLEVEL_M);
  if (!code) return std::nullopt;
  // The quiet margin is needed on both sides, hence twice. A code 21 modules wide with a margin of
  // 4 would make 29 modules, each then drawn kQrModulePixels wide.
  const int modules = code->width + 2 * kQrQuietModules;
  QImage image(modules * kQrModulePixels, modules * kQrModulePixels, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Only the lowest bit of a libqrencode byte says dark or light; the others describe the
      // module's role, so testing the whole byte would paint light modules black.
      if (code->data[y * code->width + x] & 1) {
        painter.fillRect((x + kQrQuietModules) * kQrModulePixels, (y + kQrQuietModules) * kQrModulePixels,
                         kQrModulePixels, kQrModulePixels, Qt::black);
      }
    }
  }
  // The returned optional is built from the image before the painter's destructor would run, so
  // painting has to end explicitly first.
  painter.end();
  QRcode_free(code);
  return image;
}

std::string pairingFailureText(const std::optional<std::string>& failureCode) {
  const PairingFailureSentence sentence = pairingFailureSentence(failureCode);
  if (sentence.arguments.empty()) return ui::TolmL10n::string(sentence.key);
  std::vector<ui::L10nArgument> arguments(sentence.arguments.begin(), sentence.arguments.end());
  return ui::TolmL10n::shared().string(sentence.key, std::span<const ui::L10nArgument>(arguments));
}

std::vector<std::string> assemblyNoteLines(std::string_view note) {
  std::vector<std::string> lines;
  std::string_view rest = note;
  while (true) {
    const auto semicolon = rest.find(';');
    // Without a further semicolon the position is npos and substr takes the whole remainder, so
    // the last segment is handled before the loop ends. "a; ;b" gives "a" and "b", the blank part
    // being dropped.
    const std::string_view segment = support::trimWhitespaceAndNewlines(rest.substr(0, semicolon));
    if (!segment.empty()) lines.emplace_back(segment);
    if (semicolon == std::string_view::npos) break;
    rest = rest.substr(semicolon + 1);
  }
  return lines;
}

// The tasks that belong to one showing; disappear resets them all. Requests spawned by refresh,
// modelChanged and the keyring watcher are not kept here, so resetting these fields does not reach
// them.
struct PairingPanelModel::Tasks {
  std::optional<support::ScopedTask<void>> showing;
  std::optional<support::ScopedTask<void>> awaitingKeyring;
  std::optional<support::ScopedTask<void>> expiry;
  std::optional<std::int64_t> expiryFor;  // the expiresAt the timer is for
  std::optional<support::ScopedTask<void>> countdown;
};

PairingPanelModel::PairingPanelModel(PaneContext context, bool showsScanInstructions, QObject* parent)
    : QObject(parent),
      context_(std::move(context)),
      showsScanInstructions_(showsScanInstructions),
      tasks_(std::make_unique<Tasks>()) {
  connect(&context_.model, &CompanionModel::changed, this, &PairingPanelModel::modelChanged);
}

PairingPanelModel::~PairingPanelModel() = default;

bool PairingPanelModel::listenerEnabled() const { return context_.model.pairingListener().enabled(); }

QString PairingPanelModel::errorMessage() const {
  return errorMessage_ ? QString::fromStdString(*errorMessage_) : QString();
}

QString PairingPanelModel::keyringNote() const {
  return keyringPrompt_ ? QString::fromStdString(ui::TolmL10n::string("companion.pairing.keyring_prompt_open"))
                        : QString();
}

QString PairingPanelModel::payload() const {
  return pairingCode_ ? QString::fromStdString(pairingCode_->payload) : QString();
}

double PairingPanelModel::remainingSeconds() const {
  if (!pairingCode_) return 0;
  // The expiry is in Unix seconds, so this uses the wall clock and turns negative once the expiry
  // has passed.
  return static_cast<double>(pairingCode_->expiresAt) - context_.clock.now().unixSeconds();
}

QString PairingPanelModel::countdown() const {
  return pairingCode_ ? QString::fromStdString(countdownText(remainingSeconds()).text) : QString();
}

bool PairingPanelModel::expired() const { return pairingCode_ && countdownText(remainingSeconds()).expired; }

QString PairingPanelModel::assemblyNote() const {
  const auto& note = context_.model.assemblyNote();
  return note ? QString::fromStdString(*note) : QString();
}

QStringList PairingPanelModel::assemblyNoteLineList() const {
  QStringList list;
  if (const auto& note = context_.model.assemblyNote()) {
    for (const auto& line : assemblyNoteLines(*note)) list.push_back(QString::fromStdString(line));
  }
  return list;
}

void PairingPanelModel::appear() {
  // Each showing starts from no code: the code of an earlier showing may have
  // been claimed or replaced meanwhile, and a new one is asked for at once.
  shown_ = true;
  pairingCode_.reset();
  errorMessage_.reset();
  Q_EMIT changed();
  // Noted before the request below, which already covers this generation; otherwise the next model
  // change would ask for a second code.
  seenGeneration_ = context_.model.pairingRefreshGeneration();
  if (!listenerEnabled()) return;
  tasks_->showing.emplace(support::spawn(context_.executor, refreshPairingCode(this)));
}

void PairingPanelModel::disappear() {
  shown_ = false;
  tasks_->showing.reset();
  tasks_->awaitingKeyring.reset();
  tasks_->expiry.reset();
  // Must be cleared together with the timer. Otherwise a later showing that gets a code with the
  // same expiresAt would find it equal in setCode and start no timer.
  tasks_->expiryFor.reset();
  tasks_->countdown.reset();
}

void PairingPanelModel::refresh() {
  if (!listenerEnabled() || isLoading_) return;  // no button / disabled
  // ↻ is the user's request: the keyring may ask them again. A showing, a
  // renewal or a new generation asks for a code only.
  context_.model.pairingListener().askAgain();
  support::spawn(context_.executor, refreshPairingCode(this));
}

void PairingPanelModel::modelChanged() {
  const std::int64_t generation = context_.model.pairingRefreshGeneration();
  // The model's signal covers more than pairing, so only a new generation asks for a code. While
  // hidden the generation is not marked as seen; appear catches up with it.
  if (shown_ && generation != seenGeneration_) {
    seenGeneration_ = generation;
    if (listenerEnabled()) support::spawn(context_.executor, refreshPairingCode(this));
  }
  Q_EMIT changed();
}

support::Task<void> PairingPanelModel::refreshPairingCode(QPointer<PairingPanelModel> self) {
  if (!self) co_return;
  PairingListener& listener = self->context_.model.pairingListener();
  // The flag is set before the first wait, so a second caller on the same thread stops here. Its
  // request is dropped, not queued.
  if (!listener.enabled() || self->isLoading_) co_return;
  self->isLoading_ = true;
  self->errorMessage_.reset();
  self->tasks_->awaitingKeyring.reset();
  Q_EMIT self->changed();
  listener.prepareForInvitation();
  support::Clock& clock = self->context_.clock;
  // The monotonic clock measures the keyring bound, so setting the computer's time does not
  // shorten or stretch it.
  const support::Instant began = clock.monotonicNow();
  // The request runs on its own while this one looks at the keyring: its
  // prompt, waiting for the user, is said; a keyring asked past the bound
  // lets the panel go on (the listener's start goes on too).
  support::ScopedTask<PairPayloadWire> request(
      support::spawn(self->context_.executor, [&listener]() { return listener.invitation(); }));
  std::optional<PairPayloadWire> code;
  bool cancelled = false;
  bool keyringPending = false;
  // Each round waits at most half a second for the same request, then looks at the keyring. The
  // loop ends with a code, an exception, or a keyring that took too long.
  while (true) {
    bool ended = false;
    try {
      std::optional<PairPayloadWire> got =
          co_await support::withTimeout(clock, std::chrono::milliseconds(500), request.handle().value());
      // An empty result means the request has not finished yet, so `ended` stays false and the
      // next round waits on it again.
      if (got) {
        code = std::move(got);
        ended = true;
      }
    } catch (const std::exception& error) {
      cancelled = support::isCancellation(error);
      ended = true;
    } catch (...) {
      ended = true;  // shown below as no code, like any failure that is no cancellation
    }
    // The panel may have been destroyed during the wait. This check has to come before the
    // listener or any member is used again.
    if (!self) co_return;
    const PairingListener::KeyringWait wait = listener.keyringWait();
    // An ended request counts as not prompting, which takes the note off the screen in the last
    // round.
    const bool prompting = !ended && wait == PairingListener::KeyringWait::prompting;
    // The signal is sent only when the note changes, not at every half-second look.
    if (prompting != self->keyringPrompt_) {
      self->keyringPrompt_ = prompting;
      Q_EMIT self->changed();
    }
    if (ended) break;
    // Only a keyring still in `asking` is given up on; one that shows its prompt may wait for the
    // user past the bound. As this runs once a round, giving up can come up to about half a second
    // late.
    if (wait == PairingListener::KeyringWait::asking && listener.starting() &&
        clock.monotonicNow() - began >= kKeyringAskBound) {
      keyringPending = true;
      break;
    }
  }
  if (code) {
    self->setCode(std::move(code));
  } else if (keyringPending) {
    self->setCode(std::nullopt);
    self->errorMessage_ = ui::TolmL10n::string("companion.pairing.keyring_slow");
    self->awaitKeyring();
  } else if (!cancelled) {
    // A cancelled request reaches none of these branches and leaves the code as it was, with no
    // error. A real failure removes the code, so an old one is not shown beside the message.
    self->setCode(std::nullopt);
    self->errorMessage_ = pairingFailureText(listener.lastFailure());
  }
  self->isLoading_ = false;
  Q_EMIT self->changed();
  // The ticking task sends this signal too; sending it now spares the countdown text a wait of up
  // to a second for the next tick.
  Q_EMIT self->countdownChanged();
}

// The keyring that kept the last request still answers the listener's
// start: once it is done (the start bound or failed), a new request shows
// its code or why there is none.
void PairingPanelModel::awaitKeyring() {
  QPointer<PairingPanelModel> self(this);
  support::Clock& clock = context_.clock;
  tasks_->awaitingKeyring.emplace(support::spawn(context_.executor, [self, &clock]() -> support::Task<void> {
    while (true) {
      const bool reached = co_await clock.reached(std::chrono::seconds(1));
      if (!reached || !self) co_return;
      if (!self->shown_) co_return;
      // Still starting, so look again in a second. The start is polled, and its end is noticed up
      // to a second late.
      if (self->context_.model.pairingListener().starting()) continue;
      // A request of its own: it replaces this watcher.
      support::spawn(self->context_.executor, refreshPairingCode(self));
      co_return;
    }
  }));
}

void PairingPanelModel::setCode(std::optional<PairPayloadWire> code) {
  pairingCode_ = std::move(code);
  if (!pairingCode_) {
    // The countdown leaves the screen, and its timer with it.
    tasks_->expiry.reset();
    tasks_->expiryFor.reset();
    tasks_->countdown.reset();
    return;
  }
  // An empty expiryFor compares unequal to any time, so the first code always starts a timer. A
  // repeated code with the same expiry leaves the running one alone.
  if (tasks_->expiryFor != pairingCode_->expiresAt) startExpiryTimer();
  // One ticking task serves successive codes, because the text is computed from whichever code is
  // current.
  if (!tasks_->countdown) startCountdown();
}

// One second after the expiry (at once for an expiry already past), a new
// request; a different expiresAt replaces the timer, the same one keeps it.
void PairingPanelModel::startExpiryTimer() {
  tasks_->expiryFor = pairingCode_->expiresAt;
  QPointer<PairingPanelModel> self(this);
  support::Clock& clock = context_.clock;
  const double remaining = remainingSeconds();
  tasks_->expiry.emplace(support::spawn(context_.executor, [self, &clock, remaining]() -> support::Task<void> {
    if (remaining > 0) {
      // The remaining time has a fraction, so it is converted from a floating-point duration: 90.5
      // seconds left gives a wait of 91.5.
      const auto wait = std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(remaining + 1));
      const bool reached = co_await clock.reached(wait);
      if (!reached) co_return;  // cancelled
    }
    // A code already past its expiry skips the wait above, so this is where cancellation is
    // noticed on that path.
    co_await support::checkCancellation();
    // The listener may have been switched off during the wait, and then no new code is wanted.
    if (!self || !self->listenerEnabled()) co_return;
    co_await refreshPairingCode(self);
  }));
}

// The countdown redraws its text once a second while a code is shown.
void PairingPanelModel::startCountdown() {
  QPointer<PairingPanelModel> self(this);
  support::Clock& clock = context_.clock;
  tasks_->countdown.emplace(support::spawn(context_.executor, [self, &clock]() -> support::Task<void> {
    while (true) {
      const bool reached = co_await clock.reached(std::chrono::seconds(1));
      if (!reached || !self) co_return;
      Q_EMIT self->countdownChanged();
    }
  }));
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void QrCodeItem::setPayload(const QString& payload) {
  // Setting the same text again keeps the image and avoids another encoding and repaint.
  if (payload == payload_) return;
  payload_ = payload;
  // The view passed below points into these bytes, so they need a named variable that outlives the
  // call.
  const QByteArray bytes = payload.toUtf8();
  // A payload that cannot be drawn, including an empty one, gives a null image; paint then draws
  // nothing, so the previous code does not linger.
  image_ = qrCodeImage(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))).value_or(QImage());
  Q_EMIT changed();
  update();
}

void QrCodeItem::paint(QPainter* painter) {
  if (image_.isNull()) return;
  // Smoothing would blur the edges between modules when the image is scaled to the item, making
  // the code harder to scan.
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  // The image is stretched to the item's full size, so the item must be square for the modules to
  // stay square.
  painter->drawImage(QRectF(0, 0, width(), height()), image_);
}

}  // namespace varn::app
