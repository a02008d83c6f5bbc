#pragma once
// A pipe table of settled prose as the table views draw it: parsed with the
// GitHub-flavoured separator syntax, each cell's Markdown drawn as a prose
// label (header cells semibold), with the paddings, alignment and row rule of
// its place. A table that does not parse is drawn as its source. Main thread
// only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>

#include "markdown/markdown_table.h"

namespace varn::ui {

class ConversationEnvironment;

class MarkdownTableModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* environment READ environment WRITE setEnvironment NOTIFY environmentChanged)
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(bool parsed READ parsed NOTIFY cellsChanged)
  Q_PROPERTY(int columns READ columns NOTIFY cellsChanged)
  // The user bubble's table: smaller cells, no rules, body rows at least
  // 45 points high with their text at the bottom.
  Q_PROPERTY(bool userBubble READ userBubble WRITE setUserBubble NOTIFY cellsChanged)

 public:
  explicit MarkdownTableModel(QObject* parent = nullptr);

  QObject* environment() const;
  void setEnvironment(QObject* environment);
  QString source() const;
  void setSource(const QString& source);
  bool parsed() const { return table_.has_value(); }
  int columns() const;
  bool userBubble() const { return userBubble_; }
  void setUserBubble(bool userBubble);

  // The cells row by row (the header row first): {row, column, label,
  // alignment ("leading", "center", "trailing"), leading, trailing, top,
  // bottom, minHeight, bottomAligned, insetRuleLeading, insetRuleTrailing, rule (a colour,
  // or undefined), selectionPointSize (points, or undefined), selectionSemibold},
  // with the paddings of the scrolling variant when `overflow`.
  Q_INVOKABLE QVariantList cells(bool overflow) const;

 Q_SIGNALS:
  void environmentChanged();
  void sourceChanged();
  void cellsChanged();

 private:
  void reparse();
  QPointer<ConversationEnvironment> environment_;
  std::string source_;
  std::optional<markdown::MarkdownTable> table_;
  bool userBubble_ = false;
};

}  // namespace varn::ui
