#pragma once
// The Markdown text of one message part as its owner holds it, handed to
// the part's view (`MarkdownTextViewModel::source`) instead of a string: the
// text stays a shared text from the message part to the view, so a streamed
// delta reaches the view as a signal and the view reads the text in C++,
// with no copy of the whole text into a QML string and back. Main thread
// only.

#include <QObject>

#include <string_view>

#include "support/shared_text.h"

namespace varn::ui {

class MarkdownTextSource : public QObject {
  Q_OBJECT

 public:
  explicit MarkdownTextSource(support::SharedText text = {}, QObject* parent = nullptr);

  const support::SharedText& text() const { return text_; }
  // A text of the same buffer and length is the same text: nothing is
  // compared or announced.
  void setText(support::SharedText text);

 Q_SIGNALS:
  void textChanged();

 private:
  support::SharedText text_;
};

// What a prose part's text is expected to take at `width` before its view
// lays it out: its lines wrapped in the body font at the default text
// size. The parts' column places a part not made yet at it, and a view
// that waits for its text's settle stands at it.
double estimatedProseHeight(std::string_view text, double width);

}  // namespace varn::ui
