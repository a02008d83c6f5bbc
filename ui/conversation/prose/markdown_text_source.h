#pragma once
// The Markdown text of one message part as its owner holds it, handed to
// the part's view (`MarkdownTextViewModel::source`) instead of a string: the
// text stays a shared text from the message part to the view, so a streamed
// delta reaches the view as a signal and the view reads the text in C++,
// with no copy of the whole text into a QML string and back. Main thread
// only.

#include <QObject>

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

}  // namespace varn::ui
