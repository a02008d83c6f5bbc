#pragma once
// The view state of one code block card: the language title, the rows of the
// body coloured by the line highlighter (or plain), and the copy button with
// its feedback. `code` is shown, read out and copied unchanged. The check mark
// shows for 2 seconds after the latest copy, on the environment's clock; a
// second copy restarts the 2 seconds, and a model that goes away takes its
// feedback with it (a new one starts with the copy glyph). Made in QML, it
// has no rows until it completes, and colours them then, once, not once a
// property. Main thread only.

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>

class QQuickTextDocument;

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varn::ui {

struct StyledText;

// Code as a user's bubble draws it, plain, in the edit's own font and ink:
// left to right whatever its first letter, every invisible format
// character drawn as a mark that stands for it, a pile of stacked marks as
// four and one mark for the rest (conversation::kShownCode).
StyledText bubbleCodeText(std::string_view code);

class ConversationEnvironment;

class CodeBlockModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QObject* environment READ environment WRITE setEnvironment NOTIFY environmentChanged)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY contentChanged)
  Q_PROPERTY(QVariant language READ language WRITE setLanguage NOTIFY contentChanged)
  Q_PROPERTY(bool plainText READ plainText WRITE setPlainText NOTIFY contentChanged)
  Q_PROPERTY(QString languageTitle READ languageTitle NOTIFY contentChanged)
  Q_PROPERTY(QFont titleFont READ titleFont NOTIFY styledTextChanged)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY contentChanged)
  Q_PROPERTY(QVariant styledText READ styledText NOTIFY styledTextChanged)
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
  Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY copiedChanged)

 public:
  explicit CodeBlockModel(QObject* parent = nullptr);
  ~CodeBlockModel() override;

  // What the code block view is built with: a fence's code and language, or
  // preformatted plain text (language "Plain text").
  void setCodeBlock(std::string code, std::optional<std::string> language);
  void setPlainTextBlock(std::string text);

  QObject* environment() const;
  void setEnvironment(QObject* environment);
  QString code() const;
  void setCode(const QString& code);
  QVariant language() const;
  void setLanguage(const QVariant& language);
  bool plainText() const { return plainText_; }
  void setPlainText(bool plainText);

  QString languageTitle() const;
  // 12 points at the default text size, grown as the footnote style grows;
  // medium weight.
  QFont titleFont() const;
  // The language title's font at `textScale`, and the code's.
  static QFont titleFontAt(double textScale);
  static QFont codeFont();
  QString accessibilityLabel() const;
  QVariant styledText() const;
  bool copied() const { return feedback_.has_value(); }
  QString copyLabel() const;

  // Writes `code` to the pasteboard and shows the check mark.
  Q_INVOKABLE void copy();
  // Writes what the body's selection [start, end) of `document` stands for
  // to the pasteboard: the code as the source holds it, whatever the body
  // draws in its stead.
  Q_INVOKABLE void copySelection(QQuickTextDocument* document, int start, int end) const;

  void classBegin() override;
  void componentComplete() override;

 Q_SIGNALS:
  void environmentChanged();
  void contentChanged();
  void styledTextChanged();
  void copiedChanged();

 private:
  void restyle();
  void endFeedback(std::uint64_t id);

  QPointer<ConversationEnvironment> environment_;
  std::string code_;
  std::optional<std::string> language_;
  bool plainText_ = false;
  std::optional<std::uint64_t> feedback_;  // the latest copy's identity while the check mark shows
  std::uint64_t lastFeedback_ = 0;
  struct Pending;
  std::shared_ptr<Pending> pending_;
  QVariant styled_;
  bool building_ = false;  // made in QML, not complete yet
};

}  // namespace varn::ui
