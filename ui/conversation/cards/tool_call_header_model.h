#pragma once
// The tool-call card's one-line header as QML reads it: the verb icon and its
// ink, the title with its prefix, the summary beside it, their shimmer, and
// what a screen reader says of the row. The card hands it each newer call.

#include <QList>
#include <QObject>
#include <QString>

#include "domain/tool_call_part.h"
#include "ui/conversation/cards/tool_call_rules.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

class ToolCallHeaderModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool terminal READ terminal NOTIFY changed)
  Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
  // "failure", "toolHeader" or "secondary".
  Q_PROPERTY(QString iconInk READ iconInk NOTIFY changed)
  // The same as finished values: the icon takes the failure ink, the tool
  // header's ink, or (neither) the secondary one.
  Q_PROPERTY(bool iconFailureInk READ iconFailureInk NOTIFY changed)
  Q_PROPERTY(bool iconHeaderInk READ iconHeaderInk NOTIFY changed)
  Q_PROPERTY(bool hasPrefix READ hasPrefix NOTIFY changed)
  // The title and the summary as drawn: a command's and a name's invisible
  // format characters as marks, never obeyed (shown_text_rules.h), and the
  // marks' UTF-16 ranges for MarkedText.
  Q_PROPERTY(QString titleText READ titleText NOTIFY changed)
  Q_PROPERTY(QList<int> titleMarks READ titleMarks NOTIFY changed)
  Q_PROPERTY(QString secondaryText READ secondaryText NOTIFY changed)
  Q_PROPERTY(QList<int> secondaryMarks READ secondaryMarks NOTIFY changed)
  Q_PROPERTY(bool titleFailure READ titleFailure NOTIFY changed)
  Q_PROPERTY(bool titleRunning READ titleRunning NOTIFY changed)
  Q_PROPERTY(bool titleShimmers READ titleShimmers NOTIFY changed)
  Q_PROPERTY(bool rowShimmers READ rowShimmers NOTIFY changed)
  Q_PROPERTY(QString stateLabel READ stateLabel NOTIFY changed)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)

 public:
  explicit ToolCallHeaderModel(QObject* parent = nullptr);

  // The header the card's rules made of its call, and the call's state.
  void update(ToolCallCardRules::Header header, domain::ToolCallState state);

  bool terminal() const { return header_.terminal; }
  QString iconName() const { return qs(header_.iconName); }
  QString iconInk() const;
  bool iconFailureInk() const { return header_.iconInk == ToolCallCardRules::Header::Ink::failure; }
  bool iconHeaderInk() const { return header_.iconInk == ToolCallCardRules::Header::Ink::toolHeader; }
  bool hasPrefix() const { return header_.prefixKey.has_value(); }
  QString titleText() const;
  QList<int> titleMarks() const;
  QString secondaryText() const { return qs(shownSecondary_.text); }
  QList<int> secondaryMarks() const;
  bool titleFailure() const { return header_.titleFailure; }
  bool titleRunning() const { return header_.titleRunning; }
  bool titleShimmers() const { return header_.titleShimmers; }
  bool rowShimmers() const { return header_.rowShimmers; }
  QString stateLabel() const;
  QString accessibilityLabel() const;

 Q_SIGNALS:
  void changed();

 private:
  ToolCallCardRules::Header header_;
  domain::ToolCallState state_ = domain::ToolCallState::running;
  // The header's subject and summary as drawn.
  ShownText shownSubject_;
  ShownText shownSecondary_;
};

}  // namespace varn::ui::conversation
