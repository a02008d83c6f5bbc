#pragma once
// The layout rules of the cards (card_layout_rules.h) as the QML singleton
// `CardRules` of module "Varn.Conversation", so the QML asks them instead of
// repeating them. Main thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace varn::ui::conversation {

class CardRulesObject : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The new measured height, or the current one when the report is ignored.
  Q_INVOKABLE double acceptHeight(double current, double reported) const;
  // The fixed height of a measured surface, or -1 for none.
  Q_INVOKABLE double fixedHeight(double contentHeight, double maximum) const;
  Q_INVOKABLE bool scrolls(double contentHeight, double viewHeight) const;
  // The question card's fixed height, or -1 for none (`maximum` < 0: no cap).
  Q_INVOKABLE double questionHeight(bool hasOptions, double maximum, bool customFocused, int questions) const;
  // A docked request's surface in the attention card's body.
  Q_INVOKABLE double dockedTop(bool compact) const;
  Q_INVOKABLE double dockedBottom(bool compact) const;
  Q_INVOKABLE double dockedSide() const;
  // The permission card in a room that may bound it (PermissionCardLayout).
  Q_INVOKABLE double permissionBottomInset(bool dock, bool compact, double spacing) const;
  Q_INVOKABLE double permissionTextHeight(double maximum, double around, double least, double whole) const;
  Q_INVOKABLE double permissionTextLeast(double lineTop, double line, double paddingBelow, double whole,
                                         bool lineShown) const;
  Q_INVOKABLE double permissionHiddenFrom(double lineTop, double lineHeight, double shown) const;
  // Where a Qt key pressed on the card's text scrolls it
  // (PermissionCardLayout::scrolledByKey); -1 where it does not.
  Q_INVOKABLE double permissionTextScrolled(int key, double contentY, double view, double content, double line) const;
  // The question card at rest in a bounded room, and its header's place in
  // the compact form.
  Q_INVOKABLE double questionRestHeight(double column, double options, double firstOption) const;
  Q_INVOKABLE bool questionHeaderBesidePager(bool compact, bool pager, bool hasHeader) const;
  Q_INVOKABLE double actionOpacity(bool fitsTitle, bool enabled, bool pressed) const;
  Q_INVOKABLE double skipOpacity(bool enabled, bool pressed) const;
  Q_INVOKABLE double skipOutlineOpacity(bool increasedContrast) const;
  Q_INVOKABLE QString skipOrSendKey(const QString& note) const;
  Q_INVOKABLE double planHeaderPadding(int buttons, bool shareable) const;
  // The plan card's owner buttons in their order: [{id, symbol, labelKey, copies}].
  Q_INVOKABLE QVariantList planButtons(const QStringList& ids) const;
  Q_INVOKABLE bool mirrored(const QString& symbol) const;
  // "tracking", "interacting", "decelerating", "idle", "animating": true,
  // false, or undefined for nothing to report.
  Q_INVOKABLE QVariant scrollIntent(const QString& phase) const;
  // The conversation title's context line; an empty text is no project or
  // host. A pile of stacked marks in it is folded, its count a mark whose
  // range `navigationContextMarks` gives (shown_marks.h).
  Q_INVOKABLE QString navigationContext(const QString& projectName, const QString& hostName) const;
  Q_INVOKABLE QList<int> navigationContextMarks(const QString& projectName, const QString& hostName) const;
  // The conversation's title as the bar draws it: its first line, cut and
  // marked as a home row's is (ShownTextRules::shownThreadTitle), its marks'
  // ranges in `navigationTitleMarks`.
  Q_INVOKABLE QString navigationTitle(const QString& title) const;
  Q_INVOKABLE QList<int> navigationTitleMarks(const QString& title) const;
  // A text a user approves as it is drawn (a plan's title): every invisible
  // format character a mark, never obeyed, and the look-alike letters of a
  // word that mixes scripts; {text, marks} for MarkedText.
  Q_INVOKABLE QVariantMap shownApproved(const QString& text) const;
};

}  // namespace varn::ui::conversation
