#pragma once
// The pairing panel: gets a pairing invitation from the Kiv listener and
// shows it as a QR code, counting down the time it stays valid. A new one
// is fetched on request, on a change of the model's pairing generation, and
// a second after expiry; the panel says so when this computer offers no pairing.
//
// At most one request is in flight (`isLoading`); a request made meanwhile is
// dropped. A failed request removes the code and shows "no code"; a cancelled
// one (the panel went away) only clears `isLoading`. The showing request and
// the expiry timer are bound to the panel; requests from the refresh button
// and a generation change are not, and reach the panel weakly. Times: the
// expiry is wall time (seconds since 1970), the waits are on the pane's
// monotonic clock. Main thread only.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/companion_model.h"

namespace varn::app {

struct CountdownText {
  std::string text;
  bool expired = false;
  friend bool operator==(const CountdownText&, const CountdownText&) = default;
};
// Whole minutes and seconds of what remains (truncated), or the expired text
// for zero, a negative or a not-a-number remainder.
CountdownText countdownText(double remainingSeconds);

// The QR code of a payload: error correction M, each module 8 × 8 pixels,
// with a quiet zone of four modules; none when the payload cannot be encoded.
std::optional<QImage> qrCodeImage(std::string_view payload);
inline constexpr int kQrModulePixels = 8;
inline constexpr int kQrQuietModules = 4;

// Why no invitation came, as the panel says it below the QR area: from the
// code of the listener's last failure, what went wrong and what the user can
// do (the pairing service cannot be reached, no identity it accepts, the
// keyring refused, another companion holds the endpoint); "no code" without
// a known failure.
std::string pairingFailureText(const std::optional<std::string>& failureCode);

// How long a request for a code waits while the keyring is being asked (as
// the start does), unless the keyring's own prompt is on screen, which waits
// for the user: past it the panel says the keyring has not answered yet and
// asks again by itself once the keyring is done.
inline constexpr std::chrono::seconds kKeyringAskBound{10};

// The assembly note's lines: split at ";", trimmed, blank ones dropped.
std::vector<std::string> assemblyNoteLines(std::string_view note);

class PairingPanelModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool listenerEnabled READ listenerEnabled NOTIFY changed)
  Q_PROPERTY(bool showsScanInstructions READ showsScanInstructions CONSTANT)
  Q_PROPERTY(bool showsScanHint READ showsScanHint NOTIFY changed)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(QString keyringNote READ keyringNote NOTIFY changed)
  Q_PROPERTY(bool hasCode READ hasCode NOTIFY changed)
  Q_PROPERTY(QString payload READ payload NOTIFY changed)
  Q_PROPERTY(QString countdown READ countdown NOTIFY countdownChanged)
  Q_PROPERTY(bool expired READ expired NOTIFY countdownChanged)
  Q_PROPERTY(QString assemblyNote READ assemblyNote NOTIFY changed)
  Q_PROPERTY(QStringList assemblyNoteLines READ assemblyNoteLineList NOTIFY changed)

 public:
  PairingPanelModel(PaneContext context, bool showsScanInstructions, QObject* parent = nullptr);
  ~PairingPanelModel() override;

  bool listenerEnabled() const;
  bool showsScanInstructions() const { return showsScanInstructions_; }
  // The hint to scan stands above a code only: never above "no code".
  bool showsScanHint() const { return showsScanInstructions_ && listenerEnabled() && hasCode(); }
  bool isLoading() const { return isLoading_; }
  QString errorMessage() const;
  // While a request waits for the keyring's own prompt: that it waits for the user.
  QString keyringNote() const;
  bool waitsForKeyringPrompt() const { return keyringPrompt_; }
  bool hasCode() const { return pairingCode_.has_value(); }
  QString payload() const;
  QString countdown() const;
  bool expired() const;
  QString assemblyNote() const;  // empty when absent
  QStringList assemblyNoteLineList() const;
  const std::optional<PairPayloadWire>& pairingCode() const { return pairingCode_; }
  const std::optional<std::string>& error() const { return errorMessage_; }
  // Seconds from now to the shown code's expiry.
  double remainingSeconds() const;

  // The panel came on screen / went away.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  // The refresh button: an independent request.
  Q_INVOKABLE void refresh();

  // One request for an invitation (never fails: every outcome ends in the state).
  static support::Task<void> refreshPairingCode(QPointer<PairingPanelModel> self);

 Q_SIGNALS:
  void changed();
  void countdownChanged();

 private:
  void modelChanged();
  void setCode(std::optional<PairPayloadWire> code);
  void startExpiryTimer();
  void startCountdown();
  // Asks again once the keyring that held the last request is done.
  void awaitKeyring();

  struct Tasks;
  PaneContext context_;
  const bool showsScanInstructions_;
  std::optional<PairPayloadWire> pairingCode_;
  bool isLoading_ = false;
  std::optional<std::string> errorMessage_;
  bool keyringPrompt_ = false;
  bool shown_ = false;
  std::int64_t seenGeneration_ = 0;
  std::unique_ptr<Tasks> tasks_;
};

// Draws a payload's QR code, sharp (no interpolation), in its whole frame;
// `valid` is false when no code can be made from the payload.
class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString payload READ payload WRITE setPayload NOTIFY changed)
  Q_PROPERTY(bool valid READ valid NOTIFY changed)
 public:
  explicit QrCodeItem(QQuickItem* parent = nullptr);
  QString payload() const { return payload_; }
  void setPayload(const QString& payload);
  bool valid() const { return !image_.isNull(); }
  void paint(QPainter* painter) override;
 Q_SIGNALS:
  void changed();

 private:
  QString payload_;
  QImage image_;
};

}  // namespace varn::app
