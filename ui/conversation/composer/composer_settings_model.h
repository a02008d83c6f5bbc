#pragma once
// What the composer's setting controls draw: the effort gauge and the speed
// glyph in the tool row, the effort sheet with its title and track, the
// approval sheet and the approval capsule, the model settings sheet, the
// provider pill and the model's feedback lines. Read from the composer's
// controller after every change; every action goes back through the
// controller's rules, so a control that is drawn disabled does nothing even
// when it is triggered anyway.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "ui/conversation/composer/effort_track.h"

namespace varn::ui::conversation {

class ComposerController;

class ComposerSettingsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool gaugeEnabled READ gaugeEnabled NOTIFY changed)
  Q_PROPERTY(QString gaugeLabel READ gaugeLabel NOTIFY changed)
  Q_PROPERTY(QString gaugeValue READ gaugeValue NOTIFY changed)
  // The gauge's context menu (and its accessibility actions): {id, title};
  // the one item "modelContext" while the model context is available.
  Q_PROPERTY(QVariantList gaugeMenu READ gaugeMenu NOTIFY changed)
  // "", "fast" or "ultrafast": the tier glyph beside the gauge.
  Q_PROPERTY(QString speedGlyph READ speedGlyph NOTIFY changed)
  Q_PROPERTY(QString speedLabel READ speedLabel NOTIFY changed)

  // The effort sheet: "settingsButton", "modelMenu" or "plainTitle".
  Q_PROPERTY(QString effortTitleForm READ effortTitleForm NOTIFY changed)
  // The same as finished values: the title is pressable (not plain text),
  // may be pressed now, opens the model settings, or opens the models' menu.
  Q_PROPERTY(bool effortTitlePressable READ effortTitlePressable NOTIFY changed)
  Q_PROPERTY(bool effortTitleEnabled READ effortTitleEnabled NOTIFY changed)
  Q_PROPERTY(bool effortTitleOpensSettings READ effortTitleOpensSettings NOTIFY changed)
  Q_PROPERTY(bool effortTitleOpensMenu READ effortTitleOpensMenu NOTIFY changed)
  Q_PROPERTY(QString effortTitle READ effortTitle NOTIFY changed)
  // The stops: {id, label, selected}.
  Q_PROPERTY(QVariantList effortStops READ effortStops NOTIFY changed)
  Q_PROPERTY(bool effortCanSelect READ effortCanSelect NOTIFY changed)
  // The drag's knob fraction while a drag counts, else undefined.
  Q_PROPERTY(QVariant effortDragPosition READ effortDragPosition NOTIFY changed)
  // The title menu's models: {id, title}.
  Q_PROPERTY(QVariantList effortModels READ effortModels NOTIFY changed)
  Q_PROPERTY(QString effortModelHint READ effortModelHint NOTIFY changed)

  // The approval sheet's rows: {modeID, title, detail, glyph, dangerous,
  // selected, separatorBelow}; empty: the empty text shows.
  Q_PROPERTY(QVariantList approvalRows READ approvalRows NOTIFY changed)
  Q_PROPERTY(bool approvalEnabled READ approvalEnabled NOTIFY changed)
  Q_PROPERTY(QString approvalHint READ approvalHint NOTIFY changed)
  // The capsule: shown with modes; its dot's palette token ("" for none),
  // its text and its menu items {id, title, dotToken}.
  Q_PROPERTY(bool capsuleVisible READ capsuleVisible NOTIFY changed)
  Q_PROPERTY(QString capsuleText READ capsuleText NOTIFY changed)
  Q_PROPERTY(QString capsuleDotToken READ capsuleDotToken NOTIFY changed)
  Q_PROPERTY(QVariantList capsuleItems READ capsuleItems NOTIFY changed)

  // The model settings sheet and what it shows (`settingsPanel`: the rows'
  // presence, values and disabled menus; the lists of its menus).
  Q_PROPERTY(bool settingsShown READ settingsShown NOTIFY changed)
  Q_PROPERTY(QVariantMap settingsPanel READ settingsPanel NOTIFY changed)
  Q_PROPERTY(QVariantList settingsAgents READ settingsAgents NOTIFY changed)
  Q_PROPERTY(QVariantList settingsModels READ settingsModels NOTIFY changed)
  Q_PROPERTY(QVariantList settingsStops READ settingsStops NOTIFY changed)
  Q_PROPERTY(QVariantList settingsTiers READ settingsTiers NOTIFY changed)

  Q_PROPERTY(bool providerRowShown READ providerRowShown NOTIFY changed)
  Q_PROPERTY(QString providerTitle READ providerTitle NOTIFY changed)
  Q_PROPERTY(bool providerEnabled READ providerEnabled NOTIFY changed)
  // The model's feedback lines while focused: {text, glyph}.
  Q_PROPERTY(QVariantList feedbackLines READ feedbackLines NOTIFY changed)

 public:
  explicit ComposerSettingsModel(std::shared_ptr<ComposerController> controller, QObject* parent = nullptr);

  bool gaugeEnabled() const;
  QString gaugeLabel() const;
  QString gaugeValue() const;
  QVariantList gaugeMenu() const;
  QString speedGlyph() const;
  QString speedLabel() const;
  QString effortTitleForm() const;
  bool effortTitlePressable() const;
  bool effortTitleEnabled() const;
  bool effortTitleOpensSettings() const;
  bool effortTitleOpensMenu() const;
  QString effortTitle() const;
  QVariantList effortStops() const;
  bool effortCanSelect() const;
  QVariant effortDragPosition() const;
  QVariantList effortModels() const;
  bool effortModelMenuEnabled() const;
  QString effortModelHint() const;
  QVariantList approvalRows() const;
  bool approvalEnabled() const;
  QString approvalHint() const;
  bool capsuleVisible() const;
  QString capsuleText() const;
  QString capsuleDotToken() const;
  QVariantList capsuleItems() const;
  bool settingsShown() const;
  QVariantMap settingsPanel() const;
  QVariantList settingsAgents() const;
  QVariantList settingsModels() const;
  QVariantList settingsStops() const;
  QVariantList settingsTiers() const;
  bool providerRowShown() const;
  QString providerTitle() const;
  bool providerEnabled() const;
  QVariantList feedbackLines() const;

  // The track's geometry for its width: {knobShown, knobX, bandWidth,
  // knobOpacity, dotCentres, filled, dragEnabled}. A track that offers the
  // drag has this model hold its gesture state; the composer's own track
  // offers none and is chosen by taps.
  Q_INVOKABLE QVariantMap effortLayout(double width, double inset, double knobSide, bool dragOffered = false) const;
  // The drag along a track that offers it, in the track's own points: the
  // knob follows while it counts; the lift chooses the nearest level, or,
  // when the finger never moved far enough, the level whose dot it tapped.
  Q_INVOKABLE void effortDragPress(double x, double y);
  Q_INVOKABLE void effortDragMove(double x, double y, double width, double inset, double knobSide);
  Q_INVOKABLE void effortDragRelease(double x, double y, double width, double inset, double knobSide);
  Q_INVOKABLE void effortDragCancel();

  Q_INVOKABLE void openEffort();
  // An item of the gauge's menu: "modelContext" opens the model details.
  Q_INVOKABLE void chooseGaugeMenu(const QString& id);
  Q_INVOKABLE void selectEffort(const QString& stopID);
  Q_INVOKABLE void selectEffortModel(const QString& modelID);
  Q_INVOKABLE void openModelSettings();
  Q_INVOKABLE void chooseApprovalMode(const QString& modeID);
  // The capsule's menu: the owner is told; no panel changes.
  Q_INVOKABLE void chooseCapsuleMode(const QString& modeID);
  Q_INVOKABLE void selectProvider();
  Q_INVOKABLE void settingsSelectAgent(const QString& optionID);
  Q_INVOKABLE void settingsSelectModel(const QString& modelID);
  Q_INVOKABLE void settingsSelectThinking(const QString& stopID);
  Q_INVOKABLE void settingsSelectTier(const QString& tier);
  Q_INVOKABLE void settingsRetryModels();
  // The header button: closes the sheet and brings the effort sheet back.
  Q_INVOKABLE void settingsBackToEffort();
  // Any other dismissal of the sheet.
  Q_INVOKABLE void settingsDismissed();

  void refresh() { Q_EMIT changed(); }

 Q_SIGNALS:
  void changed();

 private:
  void finishSettings();
  EffortTrack::Inputs effortTrack(double width, double inset, double knobSide, bool dragOffered) const;
  std::shared_ptr<ComposerController> controller_;
  EffortTrack::Drag effortDrag_;
};

}  // namespace varn::ui::conversation
