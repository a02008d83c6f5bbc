#include "ui/conversation/cards/tool_call_card_model.h"

#include <QQmlEngine>
#include <QStringList>
#include <QVariantMap>

#include <initializer_list>
#include <utility>

#include "support/text.h"
#include "ui/conversation/cards/task_progress_card_model.h"
#include "ui/conversation/cards/tool_call_header_model.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/diff/diff_view_model.h"
#include "ui/conversation/diff/diff_viewer_sheet_model.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"

namespace varn::ui::conversation {

namespace {

QString toolText(const LocalizedText& text) { return qs(text.resolved()); }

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

// --- the blocks ---------------------------------------------------------------

ToolCallBlocksModel::ToolCallBlocksModel(ConversationEnvironment* environment, QObject* parent)
    : QObject(parent), environment_(environment), model_(&emptyCall()) {}

void ToolCallBlocksModel::update(const renderer::ToolCardModel& model) {
  model_ = &model;
  bool newBody = false;
  // Capping and parsing read the whole body: only a new body pays for them.
  if (model_->body != body_ || derivations_ == 0) {
    body_ = model_->body;
    ++derivations_;
    if (body_) {
      capped_ = CappedBody::of(*body_);
      content_ = BodyBlock::content(*body_, capped_, model_->state);
    } else {
      capped_ = {};
      content_ = {};
    }
    const std::string output = ShellBlock::output(capped_);
    output_ = qs(output);
    // The output's lines the terminal panel's gap apart ("Copy output"
    // takes it as printed).
    styledOutput_ = styledShown(output, ShellBlock::lineSpacing(1));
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
    newBody = true;
    isLong_ = ShellBlock::isLong(output);
    hunks_ = content_.diff ? diffHunkItems(*content_.diff) : QVariantList();
  } else if (body_ && body_->style == domain::ToolCallBody::Style::replacement) {
    content_.labelsWorded = model_->state == domain::ToolCallState::done;  // the labels follow the state alone
  }
  // A command as it ran: its invisible controls and look-alike letters
  // drawn as marks.
  const auto line = ShellBlock::commandLine(*model_);
  commandLine_ = line ? ShownTextRules::shownName(*line) : ShownText{};
  if (newBody) Q_EMIT bodyChanged();
  Q_EMIT changed();
}

QString ToolCallBlocksModel::description() const {
  return support::isBlank(model_->description) ? QString() : qs(model_->description);
}

QStringList ToolCallBlocksModel::captions() const {
  QStringList list;
  if (!model_->body) return list;
  for (const LocalizedText& caption : ToolCallCaptions::strings(*model_->body)) list.push_back(toolText(caption));
  return list;
}

QString ToolCallBlocksModel::cutoffText() const { return keyText("tool_card.body.cutoff"); }

QList<int> ToolCallBlocksModel::commandLineMarks() const { return shownMarks(commandLine_); }

QString ToolCallBlocksModel::resultLabel() const { return toolText(ShellBlock::resultLabel(*model_)); }

QString ToolCallBlocksModel::contentKind() const {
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

QString ToolCallBlocksModel::removedLabel() const {
  return content_.labelsWorded ? keyText("tool_card.body.removed") : QStringLiteral("-");
}

QString ToolCallBlocksModel::writtenLabel() const {
  return content_.labelsWorded ? keyText("tool_card.body.written") : QStringLiteral("+");
}

void ToolCallBlocksModel::copyCommand() const {
  if (environment_ && model_->shellCommand) environment_->writePasteboard(*model_->shellCommand);
}

void ToolCallBlocksModel::copyOutput() const {
  if (environment_ && !output_.isEmpty()) environment_->writePasteboard(ShellBlock::output(capped_));
}

// --- the card -----------------------------------------------------------------

ToolCallCardViewModel::ToolCallCardViewModel(renderer::ToolCardModel model, std::optional<ExpansionBinding> expansion,
                                             ArchivedToolFiles archived, ConversationEnvironment* environment,
                                             const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      model_(std::move(model)),
      expansion_(std::move(expansion)),
      ownExpanded_(ToolCallCardRules::initiallyExpanded(model_)),
      archived_(std::move(archived)),
      tasks_(tasks),
      headerFace_(new ToolCallHeaderModel(this)),
      blocks_(new ToolCallBlocksModel(environment, this)),
      task_(new TaskProgressCardModel(model_, [this] { return expanded(); }, this)) {
  for (QObject* face : std::initializer_list<QObject*>{headerFace_, blocks_, task_}) {
    QQmlEngine::setObjectOwnership(face, QQmlEngine::CppOwnership);
  }
  derive();
}

ToolCallCardViewModel::~ToolCallCardViewModel() = default;

void ToolCallCardViewModel::update(renderer::ToolCardModel model, ArchivedToolFiles archived) {
  const bool stateChanged = model.state != model_.state;
  model_ = std::move(model);
  archived_ = std::move(archived);
  if (stateChanged && ToolCallCardRules::opensOnFailure(model_, model_.state, !expansion_)) ownExpanded_ = true;
  derive();
  expansionChanged();
}

void ToolCallCardViewModel::derive() {
  header_ = ToolCallCardRules::header(model_, archived_);
  headerFace_->update(header_, model_.state);
  blocks_->update(model_);
  task_->refresh();
  auto files = ToolCallCardRules::toolFiles(model_, archived_);
  if (files != files_) {
    files_ = std::move(files);
    fileViews_.clear();
    for (const auto& patch : files_) {
      domain::FileEditPart part;
      part.path = patch.path;
      part.unifiedPatch = patch.patch;
      part.callID = model_.callID;
      auto view = DiffViewModel::forTimelinePart(std::move(part), tasks_);
      QQmlEngine::setObjectOwnership(view.get(), QQmlEngine::CppOwnership);
      fileViews_.push_back(std::move(view));
    }
  }
  Q_EMIT changed();
}

void ToolCallCardViewModel::expansionChanged() {
  task_->refreshExpansion();
  Q_EMIT expandedChanged();
}

bool ToolCallCardViewModel::taskList() const { return domain::ToolTaskList::supports(model_.name); }

bool ToolCallCardViewModel::expanded() const { return expansion_ ? expansion_->get() : ownExpanded_; }

QString ToolCallCardViewModel::detail() const {
  switch (shownDetail()) {
    case ToolCallCardRules::Detail::none: return QStringLiteral("none");
    case ToolCallCardRules::Detail::archivedFiles: return QStringLiteral("archivedFiles");
    case ToolCallCardRules::Detail::shell: return QStringLiteral("shell");
    case ToolCallCardRules::Detail::body: return QStringLiteral("body");
  }
  return QStringLiteral("none");
}

QVariantList ToolCallCardViewModel::archivedFiles() const {
  QVariantList list;
  for (const auto& view : fileViews_) list.push_back(QVariant::fromValue(static_cast<QObject*>(view.get())));
  return list;
}

QObject* ToolCallCardViewModel::headerObject() const { return headerFace_; }

QObject* ToolCallCardViewModel::blocks() const { return blocks_; }

QObject* ToolCallCardViewModel::taskObject() const { return task_; }

void ToolCallCardViewModel::toggle() {
  const bool next = !expanded();
  if (expansion_) {
    expansion_->set(next);
  } else {
    ownExpanded_ = next;
  }
  expansionChanged();
}

}  // namespace varn::ui::conversation
