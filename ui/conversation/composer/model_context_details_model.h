#pragma once
// The details of a conversation's model, as its sheet shows them: the title,
// the model section (the name or the missing-model line, the picker, the
// requested, mismatched or pending change), the context section (the tokens
// in use with their bar, the usage rows, or else the window) and the effort
// section. Read from one `ModelContextConfig`; a pick or a discard only
// calls the owner's action, and the sheet shows nothing new until the owner
// hands a new record.
//
// Main-thread model.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <string>

#include "ui/conversation/composer/model_context_capsule.h"

namespace varn::ui::conversation {

class ModelContextDetailsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)

  Q_PROPERTY(bool modelSectionShown READ modelSectionShown NOTIFY changed)
  // The model's name, verbatim; empty: the missing-model line shows.
  Q_PROPERTY(QString modelName READ modelName NOTIFY changed)
  Q_PROPERTY(bool pickerShown READ pickerShown NOTIFY changed)
  Q_PROPERTY(bool pickerEnabled READ pickerEnabled NOTIFY changed)
  // The picker's models in the record's order: {id, title}.
  Q_PROPERTY(QVariantList pickerOptions READ pickerOptions NOTIFY changed)
  // Why the picker is disabled, shown under it; empty when it is not.
  Q_PROPERTY(QString disabledReason READ disabledReason NOTIFY changed)
  // The requested, mismatch and pending-change lines: {text, glyph}.
  Q_PROPERTY(QVariantList feedbackLines READ feedbackLines NOTIFY changed)
  // The pending change's discard button: with a change and the owner's action.
  Q_PROPERTY(bool discardShown READ discardShown NOTIFY changed)

  Q_PROPERTY(bool contextSectionShown READ contextSectionShown NOTIFY changed)
  // The tokens in use as a compact count; empty without a count.
  Q_PROPERTY(QString usedText READ usedText NOTIFY changed)
  // The share of the window in use, 0 to 1; negative: no bar.
  Q_PROPERTY(double usedRatio READ usedRatio NOTIFY changed)
  // The palette token of the gauge's colour: "waiting" or "primaryAction".
  Q_PROPERTY(QString gaugeToken READ gaugeToken NOTIFY changed)
  // {label, value, bar}: bar negative without a window.
  Q_PROPERTY(QVariantList usageRows READ usageRows NOTIFY changed)
  // The window's size, shown only when the tokens in use are not known.
  Q_PROPERTY(QString windowText READ windowText NOTIFY changed)

  Q_PROPERTY(bool effortSectionShown READ effortSectionShown NOTIFY changed)

  // The capsule (the pill beside the card that opens this sheet): shown with
  // a name, a catalogue, thinking levels or a window. Its name, or the
  // title while neither a name nor a share of the window is known (empty:
  // no name piece); the pending dot while a change is asked for; the share
  // in use (0 to 1, negative: no ring) with its percentage and whether it
  // warns; the whole pill's spoken text.
  Q_PROPERTY(bool capsuleShown READ capsuleShown NOTIFY changed)
  Q_PROPERTY(QString capsuleName READ capsuleName NOTIFY changed)
  Q_PROPERTY(bool pendingShown READ pendingShown NOTIFY changed)
  Q_PROPERTY(QString pendingLabel READ pendingLabel CONSTANT)
  Q_PROPERTY(double capsuleRatio READ capsuleRatio NOTIFY changed)
  Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
  Q_PROPERTY(bool warning READ warning NOTIFY changed)
  Q_PROPERTY(QString accessibilityText READ accessibilityText NOTIFY changed)

 public:
  using Select = std::function<void(const std::string& modelID)>;

  // `select` and `discard` empty: no picker, no discard button.
  ModelContextDetailsModel(Select select, std::function<void()> discard, QObject* parent = nullptr);

  void setConfig(ModelContextConfig config);
  // Whether the owner takes a pick at all (the picker shows only then).
  void setSelectOffered(bool offered);
  const ModelContextConfig& config() const { return config_; }

  QString title() const;
  bool modelSectionShown() const;
  QString modelName() const;
  bool pickerShown() const;
  bool pickerEnabled() const;
  QVariantList pickerOptions() const;
  QString disabledReason() const;
  QVariantList feedbackLines() const;
  bool discardShown() const;
  bool contextSectionShown() const;
  QString usedText() const;
  double usedRatio() const;
  QString gaugeToken() const;
  QVariantList usageRows() const;
  QString windowText() const;
  bool effortSectionShown() const;
  bool capsuleShown() const;
  QString capsuleName() const;
  bool pendingShown() const;
  QString pendingLabel() const;
  double capsuleRatio() const;
  QString percentText() const;
  bool warning() const;
  QString accessibilityText() const;

  // A model of the picker: handed on while the picker shows, is enabled and
  // lists it; false otherwise.
  Q_INVOKABLE bool selectModel(const QString& modelID);
  Q_INVOKABLE void discardChange();

 Q_SIGNALS:
  void changed();

 private:
  Select select_;
  std::function<void()> discard_;
  bool selectOffered_ = true;
  ModelContextConfig config_;
};

}  // namespace varn::ui::conversation
