/*
 * Turns a block of code into styled text for a view and puts the code, or a selection of it, on
 * the pasteboard. Changes to the content, the environment or its theme's look lead to `restyle`,
 * which rebuilds the whole styled text, except while QML is still setting the first properties.
 * `copy` also starts a copied state that a spawned task ends after a wait. That task and the model
 * share a `Pending`, whose owner pointer and feedback id decide whether the task may still touch
 * the model.
 */
#include "ui/conversation/prose/code_block_model.h"

#include <QQuickTextDocument>

#include <chrono>

#include "markdown/code_line_tokens.h"
#include "support/task_handle.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/l10n.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui {

namespace {

// How long the copied state lasts, counted from the latest copy.
constexpr auto kCopyFeedback = std::chrono::seconds(2);

const char* tokenColor(markdown::CodeToken::Color color) {
  switch (color) {
    case markdown::CodeToken::Color::plain:
      return "codePlain";
    case markdown::CodeToken::Color::keyword:
      return "codeKeyword";
    case markdown::CodeToken::Color::number:
      return "codeNumber";
    case markdown::CodeToken::Color::string:
      return "codeString";
    case markdown::CodeToken::Color::comment:
      return "codeComment";
  }
  // Reached only by a value outside the cases above, so that a colour name is still returned.
  return "codePlain";
}

}  // namespace

// The feedback's wait, held weakly by its task: a model that goes away
// clears `owner`, and the task then writes nothing.
struct CodeBlockModel::Pending {
  // Also cleared when a later copy replaces this wait, not only when the model goes away.
  CodeBlockModel* owner = nullptr;
  support::TaskHandle<void> task;
};

namespace {

// Code reads left to right whatever its first letter: a left-to-right mark
// in front, which stands for nothing, sets the direction of all its rows.
void leadLeftToRight(StyledText& text, const QTextCharFormat& base) {
  QTextCharFormat direction = base;
  standsFor(direction, QString());
  text.runs.push_back(StyledRun{QString(QChar(0x200E)), direction, std::nullopt, 0, 0});
}

}  // namespace

// Leaves the formats empty and colours no tokens: the code goes in as one piece, with the same
// direction mark and shown marks as a card's code.
StyledText bubbleCodeText(std::string_view code) {
  StyledText text;
  leadLeftToRight(text, QTextCharFormat());
  conversation::appendShown(text, code, QTextCharFormat(), conversation::kShownCode);
  return text;
}

CodeBlockModel::CodeBlockModel(QObject* parent) : QObject(parent) { restyle(); }

CodeBlockModel::~CodeBlockModel() {
  // The owner is cleared before the cancel, so a task that resumes because of it finds nothing to
  // write to.
  if (pending_) {
    pending_->owner = nullptr;
    pending_->task.cancel();
  }
}

// Does not compare with the old content, so both signals go out even for the same code.
// `contentChanged` comes first, while `styledText` still holds the former text.
void CodeBlockModel::setCodeBlock(std::string code, std::optional<std::string> language) {
  code_ = std::move(code);
  language_ = std::move(language);
  plainText_ = false;
  Q_EMIT contentChanged();
  restyle();
}

void CodeBlockModel::setPlainTextBlock(std::string text) {
  code_ = std::move(text);
  language_ = "Plain text";
  plainText_ = true;
  Q_EMIT contentChanged();
  restyle();
}

QObject* CodeBlockModel::environment() const { return environment_; }

void CodeBlockModel::setEnvironment(QObject* environment) {
  // An object of another type casts to null and counts as no environment.
  auto* value = qobject_cast<ConversationEnvironment*>(environment);
  if (value == environment_) return;
  // Must come before the reassignment, or the former theme would go on restyling this model.
  if (environment_) disconnect(&environment_->theme(), nullptr, this, nullptr);
  environment_ = value;
  if (environment_) {
    connect(&environment_->theme(), &ThemeObject::appearanceChanged, this, &CodeBlockModel::restyle);
    connect(&environment_->theme(), &ThemeObject::textScaleChanged, this, &CodeBlockModel::restyle);
  }
  Q_EMIT environmentChanged();
  restyle();
}

QString CodeBlockModel::code() const { return qs(code_); }

void CodeBlockModel::setCode(const QString& code) {
  const std::string value = code.toStdString();
  if (value == code_) return;
  code_ = value;
  Q_EMIT contentChanged();
  restyle();
}

QVariant CodeBlockModel::language() const { return language_ ? QVariant(qs(*language_)) : QVariant(); }

void CodeBlockModel::setLanguage(const QVariant& language) {
  std::optional<std::string> value;
  // An undefined or null value from QML means no language, which is kept apart from an empty name.
  if (language.isValid() && !language.isNull()) value = language.toString().toStdString();
  if (value == language_) return;
  language_ = std::move(value);
  Q_EMIT contentChanged();
  restyle();
}

void CodeBlockModel::setPlainText(bool plainText) {
  if (plainText == plainText_) return;
  plainText_ = plainText;
  Q_EMIT contentChanged();
  restyle();
}

QString CodeBlockModel::languageTitle() const { return qs(markdown::CodeBlockText::languageTitle(language_)); }

QFont CodeBlockModel::titleFont() const { return titleFontAt(environment_ ? environment_->theme().textScale() : 1.0); }

QFont CodeBlockModel::titleFontAt(double textScale) {
  // The title grows in step with the footnote style: where the scaled footnote is 1.5 times its
  // base size, the title is 1.5 times `languagePointSize`.
  const double size = tokens::md_code_block::languagePointSize * pointSize(typography::footnote, textScale) /
                      basePointSize(TextStyle::footnote);
  return prose::systemFont(size, FontWeight::medium);
}

// The size is fixed at 12 here; unlike the title's, it takes no text scale.
QFont CodeBlockModel::codeFont() { return prose::systemFont(12, FontWeight::regular, true); }

QString CodeBlockModel::accessibilityLabel() const {
  // The raw language in parentheses, not its title; nothing without one.
  const std::string language = language_ ? "(" + *language_ + ")" : "";
  return qs(TolmL10n::string("code_block.a11y.block", {language}));
}

QString CodeBlockModel::copyLabel() const { return qs(TolmL10n::string(copied() ? "common.copied" : "common.copy")); }

QVariant CodeBlockModel::styledText() const { return styled_; }

void CodeBlockModel::classBegin() {
  // Holds `restyle` back while QML assigns the initial properties, so the text is built once, in
  // `componentComplete`, and not once for each property.
  building_ = true;
  styled_ = QVariant();
}

void CodeBlockModel::componentComplete() {
  building_ = false;
  restyle();
}

void CodeBlockModel::restyle() {
  if (building_) return;
  StyledText text;
  // Without an environment there is no theme to ask, and every token is black.
  const auto color = [&](const char* token) {
    return environment_ ? environment_->theme().color(QLatin1String(token)) : QColor(Qt::black);
  };
  QTextCharFormat base;
  base.setFont(codeFont());
  const bool plainRows = markdown::CodeBlockText::hasPlainRows(language_);
  const std::vector<std::string> rows = markdown::CodeBlockText::lines(code_, plainText_);
  leadLeftToRight(text, base);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The break goes before each row but the first, so the text gains no trailing line: the rows
    // "a" and "" give "a", a break and a space.
    if (r > 0) text.runs.push_back(StyledRun{QStringLiteral("\n"), base, std::nullopt, 0, 0});
    // An empty row shows one space, so it keeps its height.
    const std::string& row = rows[r];
    // Every invisible format character of the code is drawn as a mark
    // that stands for it: no control reorders a row.
    if (plainRows || row.empty()) {
      QTextCharFormat format = base;
      format.setForeground(color("codePlain"));
      conversation::appendShown(text, row.empty() ? std::string_view(" ") : std::string_view(row), format,
                                conversation::kShownCode);
      continue;
    }
    // Only this row and the language are passed, nothing from the rows before it.
    for (const markdown::CodeToken& token : markdown::CodeLine::tokenize(row, language_)) {
      QTextCharFormat format = base;
      format.setForeground(color(tokenColor(token.color)));
      conversation::appendShown(text, token.text, format, conversation::kShownCode);
    }
  }
  styled_ = QVariant::fromValue(std::move(text));
  Q_EMIT styledTextChanged();
}

void CodeBlockModel::copySelection(QQuickTextDocument* document, int start, int end) const {
  if (!environment_ || !document || !document->textDocument() || start == end) return;
  // Goes through `sourceText` because the styled text holds characters the code lacks, such as the
  // direction mark and the space of an empty row. The copied state is left alone.
  environment_->writePasteboard(us(sourceText(*document->textDocument(), start, end)));
}

void CodeBlockModel::copy() {
  if (!environment_) return;
  // The raw code is written, not the styled text, so no mark gets into it.
  environment_->writePasteboard(code_);
  const std::uint64_t id = ++lastFeedback_;
  // Read before `feedback_` is set: a second copy while the first still shows extends the state
  // without announcing it again.
  const bool was = copied();
  feedback_ = id;
  if (!was) Q_EMIT copiedChanged();
  if (pending_) {
    pending_->owner = nullptr;
    pending_->task.cancel();
  }
  pending_ = std::make_shared<Pending>();
  pending_->owner = this;
  // The task holds the wait weakly, so it does not keep it alive once the model has dropped it.
  std::weak_ptr<Pending> weak = pending_;
  const auto& services = environment_->services();
  std::shared_ptr<support::Clock> clock = services.clock;
  pending_->task = support::spawn(services.executor, [weak, clock, id]() -> support::Task<void> {
    // A cancelled wait is no error: the identity check decides.
    const bool reached = co_await clock->reached(kCopyFeedback);
    const auto pending = weak.lock();
    if (!reached || !pending || !pending->owner) co_return;
    pending->owner->endFeedback(id);
  });
}

void CodeBlockModel::endFeedback(std::uint64_t id) {
  // A wait may end only its own feedback: if copy 1 is followed by copy 2, a late call with id 1
  // finds 2 here and leaves the state standing.
  if (feedback_ != id) return;
  feedback_.reset();
  Q_EMIT copiedChanged();
}

}  // namespace varn::ui
