/*
 * Turns the header values made by the card's rules into the strings and mark ranges that QML binds
 * to. `update` stores the header and the state, derives both shown texts and emits `changed` last,
 * so a binding that reads back finds one consistent set. Labels are looked up from their keys on
 * every read.
 */
#include "ui/conversation/cards/tool_call_header_model.h"

#include <utility>

#include "ui/conversation/shown_marks.h"

namespace varn::ui::conversation {

ToolCallHeaderModel::ToolCallHeaderModel(QObject* parent) : QObject(parent) {}

void ToolCallHeaderModel::update(ToolCallCardRules::Header header, domain::ToolCallState state) {
  header_ = std::move(header);
  state_ = state;
  // A tool's command and the names in its title read as they are: every
  // invisible format character drawn as a mark.
  shownSubject_ = showText(header_.subject, {.marks = ShownMarks::formatCharacters});
  shownSecondary_ = showText(header_.secondary.value_or(std::string()), {.marks = ShownMarks::formatCharacters});
  Q_EMIT changed();
}

QString ToolCallHeaderModel::iconInk() const {
  switch (header_.iconInk) {
    case ToolCallCardRules::Header::Ink::failure: return QStringLiteral("failure");
    case ToolCallCardRules::Header::Ink::toolHeader: return QStringLiteral("toolHeader");
    case ToolCallCardRules::Header::Ink::secondary: return QStringLiteral("secondary");
  }
  return QStringLiteral("secondary");
}

QString ToolCallHeaderModel::titleText() const {
  if (!header_.prefixKey) return qs(shownSubject_.text);
  return keyText(*header_.prefixKey) + QLatin1Char(' ') + qs(shownSubject_.text);
}

// The prefix and space must be counted exactly as `titleText` joins them, or the marks land on the
// wrong characters. Every entry is shifted, as each is a position in the title: after a
// three-letter prefix the offset is 4, and an entry of 2 becomes 6.
QList<int> ToolCallHeaderModel::titleMarks() const {
  QList<int> marks = shownMarks(shownSubject_);
  if (header_.prefixKey) {
    // After the prefix and its space.
    const auto offset = static_cast<int>(keyText(*header_.prefixKey).size() + 1);
    for (int& at : marks) at += offset;
  }
  return marks;
}

QList<int> ToolCallHeaderModel::secondaryMarks() const { return shownMarks(shownSecondary_); }

QString ToolCallHeaderModel::stateLabel() const { return keyText(ToolCallCardRules::stateLabelKey(state_)); }

QString ToolCallHeaderModel::accessibilityLabel() const {
  return qs(LocalizedText{"tool_card.a11y.tool", {header_.bareName, us(stateLabel())}}.resolved());
}

}  // namespace varn::ui::conversation
