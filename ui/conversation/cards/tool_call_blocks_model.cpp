/*
 * Derives what an opened tool-call card draws and keeps it for QML. ToolCallBlocksModel::update
 * compares the call's body with the last one, caps it only when it differs, then hands the call's
 * values to the shell block and the body block with a flag telling whether the body is new. Both
 * blocks rebuild the body's texts only under that flag, while the command line and the labels
 * follow every update. The shell block reads the capped body through a pointer into its parent, so
 * the capping has to come first.
 */
#include "ui/conversation/cards/tool_call_blocks_model.h"

#include <QQmlEngine>
#include <QVariantMap>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "support/text.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/diff/diff_viewer_sheet_model.h"
#include "ui/conversation/shown_marks.h"

namespace varn::ui::conversation {

namespace {

QString toolText(const LocalizedText& text) { return qs(text.resolved()); }

// Gives the blocks a call to point at until their first update, so the getters can dereference
// `model_` without a null check. Being static, it keeps its address however long a block holds it.
const renderer::ToolCardModel& emptyCall() {
  static const renderer::ToolCardModel call;
  return call;
}

const char* toneName(BodyBlock::Tone tone) {
  switch (tone) {
    case BodyBlock::Tone::neutral: return "neutral";
    case BodyBlock::Tone::removed: return "removed";
    case BodyBlock::Tone::added: return "added";
  }
  return "neutral";
}

// The palette colour a line of the tone is drawn in; "" for the plain text's.
const char* toneInk(BodyBlock::Tone tone) {
  switch (tone) {
    case BodyBlock::Tone::neutral: return "";
    case BodyBlock::Tone::removed: return "failure";
    case BodyBlock::Tone::added: return "success";
  }
  return "";
}

// A host's text as a tool's panel draws it: every invisible format
// character and look-alike letter a mark on its tint, each standing for
// what it marks, as code draws them.
QVariant styledShown(std::string_view text, double lineSpacing = 0) {
  StyledText styled;
  appendShown(styled, text, QTextCharFormat());
  styled.lineSpacing = lineSpacing;
  return QVariant::fromValue(std::move(styled));
}

}  // namespace

// --- the shell block ----------------------------------------------------------

ToolCallShellBlockModel::ToolCallShellBlockModel(ConversationEnvironment* environment, const CappedBody& capped,
                                                 QObject* parent)
    : QObject(parent), environment_(environment), capped_(&capped), model_(&emptyCall()) {}

// Keeps the address of the call, so resultLabel() and copyCommand() read the caller's value as it
// is when they run, whereas the output and the command line are snapshots taken here.
void ToolCallShellBlockModel::update(const renderer::ToolCardModel& model, bool newBody) {
  model_ = &model;
  if (newBody) {
    const std::string output = ShellBlock::output(*capped_);
    output_ = qs(output);
    // The output's lines the terminal panel's gap apart ("Copy output"
    // takes it as printed).
    styledOutput_ = styledShown(output, ShellBlock::lineSpacing(1));
    isLong_ = ShellBlock::isLong(output);
  }
  // A command as it ran: its invisible controls and look-alike letters
  // drawn as marks; a summary in its stead marked so, its runs of blank
  // lines and spaces folded.
  const auto line = ShellBlock::commandLine(*model_);
  // Without a line this is false and the text below is empty. Both are derived on every update,
  // since the command can change while the body stays the same.
  commandIsSummary_ = line && line->summary;
  commandLine_ = !line            ? ShownText{}
                 : line->summary ? showText(line->text, {.marks = ShownMarks::formatCharacters, .folds = true})
                                 : ShownTextRules::shownName(line->text);
  // Sent only for a new body, so the styled output is not drawn again when just the state or the
  // command changed.
  if (newBody) Q_EMIT bodyChanged();
  Q_EMIT changed();
}

QList<int> ToolCallShellBlockModel::commandLineMarks() const { return shownMarks(commandLine_); }

QString ToolCallShellBlockModel::resultLabel() const { return toolText(ShellBlock::resultLabel(*model_)); }

void ToolCallShellBlockModel::copyCommand() const {
  // Writes the stored command, without the marks put into `commandLine_`; a call with no
  // shellCommand writes nothing, whatever the line draws.
  if (environment_ && model_->shellCommand) environment_->writePasteboard(*model_->shellCommand);
}

void ToolCallShellBlockModel::copyOutput() const {
  // Taken from the capped body like the drawn output, so the copy ends where the panel's text
  // does.
  if (environment_ && !output_.isEmpty()) environment_->writePasteboard(ShellBlock::output(*capped_));
}

// --- the body block -----------------------------------------------------------

ToolCallBodyBlockModel::ToolCallBodyBlockModel(QObject* parent) : QObject(parent) {}

void ToolCallBodyBlockModel::update(const std::optional<domain::ToolCallBody>& body, const CappedBody& capped,
                                    domain::ToolCallState state, bool newBody) {
  if (newBody) {
    // A call without a body goes back to the default content, so no text of an earlier body stays
    // behind.
    content_ = body ? BodyBlock::content(*body, capped, state) : BodyBlock::Content{};
    styledPlain_ = styledShown(content_.plain);
    styledMetadata_ = styledShown(content_.metadata.value_or(std::string()));
    styledRemoved_ = styledShown(content_.removed.value_or(std::string()));
    styledWritten_ = styledShown(content_.written.value_or(std::string()));
    lines_.clear();
    lines_.reserve(static_cast<qsizetype>(content_.lines.size()));
    for (const auto& line : content_.lines) {
      lines_.push_back(QVariantMap{{"text", qs(line.text)},
                                   {"styled", styledShown(line.text)},
                                   {"tone", QLatin1String(toneName(line.tone))},
                                   {"ink", QLatin1String(toneInk(line.tone))}});
    }
    hunks_ = content_.diff ? diffHunkItems(*content_.diff) : QVariantList();
  } else if (body && body->style == domain::ToolCallBody::Style::replacement) {
    // With the body unchanged, only this flag has to move: a replacement first shown before its
    // call was done has the labels "-" and "+", and once the state is done the same content gets
    // the worded ones.
    content_.labelsWorded = state == domain::ToolCallState::done;  // the labels follow the state alone
  }
  if (newBody) Q_EMIT bodyChanged();
  Q_EMIT changed();
}

QString ToolCallBodyBlockModel::contentKind() const {
  using K = BodyBlock::Content::Kind;
  switch (content_.kind) {
    case K::none: return QStringLiteral("none");
    case K::plain: return QStringLiteral("plain");
    case K::parsedDiff: return QStringLiteral("parsedDiff");
    case K::diffLines: return QStringLiteral("diffLines");
    case K::replacement: return QStringLiteral("replacement");
  }
  return QStringLiteral("none");
}

QString ToolCallBodyBlockModel::removedLabel() const {
  return content_.labelsWorded ? keyText("tool_card.body.removed") : QStringLiteral("-");
}

QString ToolCallBodyBlockModel::writtenLabel() const {
  return content_.labelsWorded ? keyText("tool_card.body.written") : QStringLiteral("+");
}

// --- the blocks ---------------------------------------------------------------

ToolCallBlocksModel::ToolCallBlocksModel(ConversationEnvironment* environment, QObject* parent)
    : QObject(parent),
      model_(&emptyCall()),
      shell_(new ToolCallShellBlockModel(environment, capped_, this)),
      bodyBlock_(new ToolCallBodyBlockModel(this)) {
  // The blocks are children of this object and are deleted with it, so the QML engine is told not
  // to collect them when a binding hands them out.
  for (QObject* block : std::initializer_list<QObject*>{shell_, bodyBlock_}) {
    QQmlEngine::setObjectOwnership(block, QQmlEngine::CppOwnership);
  }
}

void ToolCallBlocksModel::update(const renderer::ToolCardModel& model) {
  model_ = &model;
  // Capping and parsing read the whole body: only a new body pays for them.
  const bool newBody = model_->body != body_ || derivations_ == 0;
  // The count forces the first pass: a first call without a body equals the empty `body_`, and
  // without that test the blocks would never announce their first content. From then on the
  // comparison alone decides.
  if (newBody) {
    body_ = model_->body;
    ++derivations_;
    // Assigned into the same member, because the shell block holds its address. A call that lost
    // its body gets an empty value, which also resets truncated().
    capped_ = body_ ? CappedBody::of(*body_) : CappedBody{};
  }
  shell_->update(*model_, newBody);
  bodyBlock_->update(body_, capped_, model_->state, newBody);
  Q_EMIT changed();
}

QString ToolCallBlocksModel::description() const {
  // A description of nothing but blanks counts as none.
  return support::isBlank(model_->description) ? QString() : qs(model_->description);
}

QStringList ToolCallBlocksModel::captions() const {
  QStringList list;
  if (!model_->body) return list;
  for (const LocalizedText& caption : ToolCallCaptions::strings(*model_->body)) list.push_back(toolText(caption));
  return list;
}

QString ToolCallBlocksModel::cutoffText() const { return keyText("tool_card.body.cutoff"); }

QObject* ToolCallBlocksModel::shellObject() const { return shell_; }

QObject* ToolCallBlocksModel::bodyObject() const { return bodyBlock_; }

}  // namespace varn::ui::conversation
