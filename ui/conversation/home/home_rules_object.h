#pragma once
// The home lists' rules (home_row_rules.h, home_search.h, reference_glyph.h)
// as the QML singleton `HomeRules` of module "Varn.Conversation", so the
// home views ask them instead of repeating them. Main thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

namespace varn::ui::conversation {

class HomeRulesObject : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // {leadingColumn, attentionInColumn, attentionInMargin, unreadDot,
  // runningRing}: which marks a thread row shows.
  Q_INVOKABLE QVariantMap rowMarks(bool isPinned, bool showsAttentionDot, bool showsRunningIndicator,
                                   bool isMarkedUnread) const;
  // The row's context menu: [{action: "togglePin" | "rename" | "toggleUnread"
  // | "archive", textKey, glyph, destructive}], in order.
  Q_INVOKABLE QVariantList rowMenu(bool entryIsPinned, bool entryIsArchived, bool isMarkedUnread,
                                   bool offersToggleUnread) const;
  // "home.unread" or "".
  Q_INVOKABLE QString rowValueKey(bool isMarkedUnread) const;
  // The running ring's angle in degrees for a frame at `frameMsecsSinceEpoch`.
  Q_INVOKABLE double ringRotation(double frameMsecsSinceEpoch, bool still) const;

  // The pinned or the projects section's chevron symbol, "" for none.
  Q_INVOKABLE QString sectionChevron(bool pinned, bool collapsed) const;
  Q_INVOKABLE QString collapseValueKey(bool collapsed) const;
  Q_INVOKABLE QString projectToggleIdentifier(const QString& prefix, int folderIndex) const;
  Q_INVOKABLE QString projectNewThreadIdentifier(const QString& prefix, int folderIndex) const;
  // The profile's leading padding of rows and headers (22 warmGray, 20
  // otherwise) and its spacing between a row's columns (12 or 11).
  Q_INVOKABLE double leadingPadding(const QString& profile) const;
  Q_INVOKABLE double columnSpacing(const QString& profile) const;

  // `state` a connection state's raw value: its presence label's key and its
  // dot's palette token.
  Q_INVOKABLE QString presenceLabelKey(const QString& state) const;
  Q_INVOKABLE QString stateDotToken(const QString& state) const;
  // A host button's accessible description: its presence label, then
  // `hint`; `state` undefined, null or empty when the owner has none.
  Q_INVOKABLE QString hostButtonDescription(const QVariant& state, const QString& hint) const;
  // The palette token of the host strip's selection capsule.
  Q_INVOKABLE QString scopeSelectionToken(const QString& profile) const;

  // {showsField, showsClearButton, showsPlaceholder, takesTap, readsAsButton}.
  Q_INVOKABLE QVariantMap capsuleContent(bool isActive, const QString& query) const;
  // {showsEmptyCell, showsNoMatchMessage, showsRows, showsRetryCell}.
  Q_INVOKABLE QVariantMap resultsContent(int rowCount, bool failed, const QString& query) const;
  // A result's title as its row draws it: its first line, cut and marked
  // as a thread row's is (ShownTextRules::shownThreadTitle), its marks'
  // ranges in `resultTitleMarks`.
  Q_INVOKABLE QString resultTitle(const QString& title) const;
  Q_INVOKABLE QList<int> resultTitleMarks(const QString& title) const;

  // The live dot's opacity; `capturePhase` undefined for none.
  Q_INVOKABLE double liveDotOpacity(bool reduceMotion, const QVariant& capturePhase, bool breathing) const;
  Q_INVOKABLE bool liveDotStartsBreathing(const QVariant& capturePhase) const;
  // The agent-activity gradient's stops: [{position, color}].
  Q_INVOKABLE QVariantList aiSpectrumStops() const;
};

}  // namespace varn::ui::conversation
