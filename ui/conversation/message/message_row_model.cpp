/*
 * Turns the inputs of one message into a flat, keyed list of parts for the view, with a model
 * object behind those parts that hold state. The constructor and `update` both run `rebuild`,
 * which walks the presented rows, describes each in a map, and takes the objects behind them from
 * `children_` where the same key was there before. The finished list goes to `parts_`, which is
 * given `estimatedPartHeight` for parts without a measure. The sent images and the annotation chip
 * stand beside the list, in `strip_` and `chip_`. What the reader does in the view goes back out
 * through `callbacks_`.
 */
#include "ui/conversation/message/message_row_model.h"

#include <QHash>
#include <QQmlEngine>
#include <QVariantMap>

#include <optional>
#include <string>
#include <vector>

#include "support/text.h"
#include "ui/conversation/cards/file_edits_card_model.h"
#include "ui/conversation/cards/transcript_card_models.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/diff/diff_view_model.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/message/message_row_rules.h"
#include "ui/conversation/message/sent_annotation_chip_model.h"
#include "ui/conversation/message/sent_image_models.h"
#include "ui/conversation/message/user_message_model.h"
#include "ui/conversation/prose/markdown_text_source.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/conversation/variant_list_model.h"
#include "ui/theme/theme_families.h"

namespace varn::ui::conversation {

namespace {

namespace R = MessageRowRules;
namespace FEA = diff::FileEditsAggregation;

// The names are those `rebuild` writes into a row's "kind" entry, so a kind added there needs its
// line here too.
MessageRowModel::PartKind partKind(const QString& kind) {
  using K = MessageRowModel::PartKind;
  static const QHash<QString, K> kinds{
      {QStringLiteral("step"), K::Step},           {QStringLiteral("thinking"), K::Thinking},
      {QStringLiteral("prose"), K::Prose},         {QStringLiteral("userText"), K::UserText},
      {QStringLiteral("systemError"), K::SystemError}, {QStringLiteral("toolCard"), K::ToolCard},
      {QStringLiteral("fileGroup"), K::FileGroup}, {QStringLiteral("fileThumb"), K::FileThumb},
      {QStringLiteral("fileStrip"), K::FileStrip}, {QStringLiteral("statusLine"), K::StatusLine},
      {QStringLiteral("diff"), K::Diff}};
  // A name not in the table becomes a status line, and so does a row that was given no kind, whose
  // name reads as an empty string.
  return kinds.value(kind, K::StatusLine);
}

// What a part not made yet is expected to take (the parts' column makes
// only those near the viewport), by its kind: the row's own paddings and
// lines at the default text size, its text's lines for prose. Only the parts
// nobody sees stand at these; a made part measures itself.
double estimatedPartHeight(const QVariantMap& part, double width) {
  using K = MessageRowModel::PartKind;
  constexpr double kMinimumHit = 44;
  constexpr double kDivider = 25;
  constexpr double kOpenThinking = 120;
  constexpr double kBubblePadding = 12;
  constexpr double kFile = 60;
  constexpr double kDiff = 54;  // a closed card: its header line and padding
  constexpr double kCard = 48;
  // Looked up on the first call and kept, since this function runs for many parts; the heights
  // therefore stay those of the default text size.
  static const FontAdvances& body = advancesOf(themeFont(typography::body, 1));
  static const FontAdvances& callout = advancesOf(themeFont(typography::callout, 1));
  static const FontAdvances& fine = advancesOf(themeFont(typography::fine, 1));
  const QVariantMap row = part.value(QStringLiteral("row")).toMap();
  // Null for the kinds that carry no model, such as steps and file thumbs. The qobject_casts below
  // then give null too, and the estimate falls back to the kind's plain height.
  QObject* model = row.value(QStringLiteral("model")).value<QObject*>();
  // The divider belongs to the part above it, so it adds to that part's height: a diff with a
  // divider counts 25 + 54 = 79 points.
  const double divider = part.value(QStringLiteral("dividerAfter")).toBool() ? kDivider : 0;
  switch (static_cast<K>(part.value(QStringLiteral("kind")).toInt())) {
    case K::Step:
      return divider + kMinimumHit;
    case K::Thinking: {
      const auto* section = qobject_cast<ThinkingSectionModel*>(model);
      // Whether the section is open is read at the time of the estimate: a closed one counts a
      // single callout line, an open one 120 points more, however long its text is.
      return divider + callout.line + (section && section->isOpen() ? kOpenThinking : 0);
    }
    case K::Prose:
      if (const auto* text = qobject_cast<MarkdownTextSource*>(model)) {
        // The one kind whose estimate depends on the width, because its text wraps.
        return divider + estimatedProseHeight(text->text().view(), width);
      }
      return divider + body.line;
    case K::UserText:
      return divider + 2 * kBubblePadding + body.line;
    case K::FileThumb:
    case K::FileStrip:
      return divider + kFile;
    case K::StatusLine:
      return divider + fine.line;
    case K::Diff:
      return divider + kDiff;
    case K::SystemError:
    case K::ToolCard:
    case K::FileGroup:
      return divider + kCard;
  }
  // Reached only by a number that is none of the kinds above; it counts one line of body text.
  return divider + body.line;
}

}  // namespace

MessageRowModel::MessageRowModel(MessageRowInputs inputs, MessageRowCallbacks callbacks,
                                 ConversationEnvironment* environment, const ViewTasks& tasks,
                                 std::shared_ptr<UserMessageExpansionHistory> history, QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      callbacks_(std::move(callbacks)),
      environment_(environment),
      tasks_(tasks),
      history_(std::move(history)),
      parts_(std::make_unique<EstimatedListModel>(estimatedPartHeight)) {
  // `parts_` is owned by its unique_ptr. Without this the QML engine could take the object for its
  // own and collect it while this model still uses it.
  QQmlEngine::setObjectOwnership(parts_.get(), QQmlEngine::CppOwnership);
  // The roles are declared before `rebuild` puts the first parts into the list.
  parts_->declareRoles({QStringLiteral("key"), QStringLiteral("kind"), QStringLiteral("dividerAfter"), QStringLiteral("row")});
  rebuild();
}

MessageRowModel::~MessageRowModel() = default;

// Only the inputs are replaced; callbacks, environment and expansion history stay those given at
// construction.
void MessageRowModel::update(MessageRowInputs inputs) {
  inputs_ = std::move(inputs);
  rebuild();
}

// Makes the object only if the key has none yet, so `make` and whatever it captures count for the
// first time alone. The map keeps ownership, and callers get a plain pointer that lasts as long as
// the entry.
QObject* MessageRowModel::child(const std::string& key, const std::function<std::unique_ptr<QObject>()>& make) {
  auto& slot = children_[key];
  if (!slot) {
    slot = make();
    QQmlEngine::setObjectOwnership(slot.get(), QQmlEngine::CppOwnership);
  }
  return slot.get();
}

void MessageRowModel::rebuild() {
  const auto& display = inputs_.display;
  const FEA::KeyText keyString = [](std::string_view key) { return LocalizedText{std::string(key), {}}.resolved(); };
  const auto presented = R::presentedRows(display, inputs_.stepPresentation, inputs_.aggregatesTools, keyString);
  const auto finalAnswer = R::finalAnswerIndex(presented, inputs_.separatesFinalAnswer);
  const auto layout = R::sentImageLayout(display);
  const R::StripFiles stripFiles(layout);
  const bool user = display.role == domain::MessageRole::user;

  // The old children are set aside and claimed back one by one through `reuse`. Those no row
  // claims stay in `previous` and are destroyed when this function returns, after the list has let
  // go of them.
  std::map<std::string, std::unique_ptr<QObject>> previous = std::move(children_);
  children_.clear();
  // A child keeps its view state while its row keeps its identity and kind.
  const auto reuse = [&](const std::string& key, const std::function<std::unique_ptr<QObject>()>& make) {
    // Each key starts with a prefix for its kind ("group:", "prose:", "tool:"), and the
    // static_casts below rest on that: a key must always lead to the same class. A row that keeps
    // its identity but changes its kind gets a new object.
    if (auto it = previous.find(key); it != previous.end()) children_[key] = std::move(it->second);
    return child(key, make);
  };

  QVariantList rows;
  // A message of many files: those after the first strips share one strip
  // (at the first one's place), which bounds what it draws.
  std::size_t fileStrips = 0;
  std::optional<qsizetype> moreFilesRow;
  std::string moreFilesKey;
  std::vector<AttachmentStripItem> moreFiles;
  for (std::size_t i = 0; i < presented.size(); ++i) {
    const R::PresentedRow& row = presented[i];
    const std::string identity = row.identity();
    // The divider goes on the row just before the final answer: with the answer at index 3, the
    // row at index 2 carries it. An answer at index 0 has nothing above it and gets none.
    QVariantMap map{{"key", qs(identity)}, {"dividerAfter", finalAnswer && *finalAnswer > 0 && i + 1 == *finalAnswer}};
    if (const R::StepRow* step = row.step()) {
      map.insert("kind", QStringLiteral("step"));
      map.insert("id", qs(step->header.id));
      map.insert("title", qs(step->header.title));
      map.insert("expanded", step->header.isExpanded);
      map.insert("hint", keyText(step->header.isExpanded ? "file_edits.collapse" : "file_edits.expand"));
      rows.push_back(map);
      continue;
    }
    const R::ContentRow& content = *row.content();
    if (const FEA::Group* group = content.node.group()) {
      auto* card = static_cast<FileEditsCardModel*>(reuse("group:" + identity, [&] {
        // The stored disclosure is asked for only when the card is first made. A card that is kept
        // holds its own state, and `update` below brings it the current group.
        std::optional<FileEditsCardModel::Binding> restored;
        if (callbacks_.toolGroupDisclosure) {
          if (auto binding = callbacks_.toolGroupDisclosure(*group)) {
            restored = FileEditsCardModel::Binding{std::move(binding->get), std::move(binding->set)};
          }
        }
        return std::make_unique<FileEditsCardModel>(*group, std::move(restored), inputs_.archivedToolFiles,
                                                    environment_, tasks_);
      }));
      card->update(*group, inputs_.archivedToolFiles);
      map.insert("kind", QStringLiteral("fileGroup"));
      map.insert("model", QVariant::fromValue(static_cast<QObject*>(card)));
      rows.push_back(map);
      continue;
    }
    const renderer::RenderNode& node = *content.node.original();
    if (const auto* block = node.asTextBlock()) {
      const auto header = inputs_.stepPresentation.headers.find(content.part);
      if (block->thinking) {
        // A thinking block whose part has a step header is nested in that step: it is never shown
        // as streaming, starts closed, reports no manual toggles and carries the step's title.
        const bool nested = header != inputs_.stepPresentation.headers.end();
        const bool streaming = !nested && R::isStreamingThinkingTail(node, display.nodes, inputs_.isOpenTail);
        auto* section = static_cast<ThinkingSectionModel*>(reuse("thinking:" + identity, [&] {
          // Counts only when the section is made, so a later change of `initiallyExpandedThinking`
          // does not open or close a section the reader has already set.
          const bool open = !nested && inputs_.initiallyExpandedThinking;
          return std::make_unique<ThinkingSectionModel>(block->content, streaming, open,
                                                        nested ? ThinkingSectionModel::ManualToggle()
                                                               : callbacks_.onThinkingManualToggle);
        }));
        section->update(block->content, streaming);
        section->setEnclosingStepTitle(nested ? std::optional<std::string>(header->second.title) : std::nullopt);
        map.insert("kind", QStringLiteral("thinking"));
        map.insert("model", QVariant::fromValue(static_cast<QObject*>(section)));
      } else if (!user) {
        // Only the last text node of a message still open is the tail; the prose parts before it
        // are already selectable while the message grows.
        const bool tail = inputs_.isOpenTail && R::isLastTextNode(node, display.nodes);
        // The text reaches the view through its source, so a streamed delta
        // leaves this row as it was: no whole text copied into the map, no
        // change of the part for the list to announce.
        auto* text = static_cast<MarkdownTextSource*>(
            reuse("prose:" + identity, [&] { return std::make_unique<MarkdownTextSource>(block->content); }));
        text->setText(block->content);
        map.insert("kind", QStringLiteral("prose"));
        map.insert("model", QVariant::fromValue(static_cast<QObject*>(text)));
        // The separator keeps the two ids apart: without it, message "a" with part "bc" and
        // message "ab" with part "c" would share one key.
        map.insert("memoryKey", qs(display.id + "\x1f" + identity));
        map.insert("isOpenTail", tail);
        map.insert("selectable", !tail);
        map.insert("allowsShare", inputs_.allowsMessageShare);
        map.insert("annotations", annotationList(inputs_.replyAnnotations));
        map.insert("rendersProcessText", inputs_.rendersProcessText);
        // Wider than `selectable`: while the message is open no part of it can be annotated, not
        // even the finished ones.
        map.insert("annotates", !inputs_.isOpenTail && static_cast<bool>(callbacks_.annotate));
        map.insert("readable", !support::isBlank(block->content));
      } else {
        if (layout && !layout->showsTextBubble) continue;  // the images alone fill the message
        auto* text = static_cast<UserMessageModel*>(reuse("user:" + identity, [&] {
          return std::make_unique<UserMessageModel>(display.id, content.part, environment_, history_);
        }));
        // No copy text is handed over while the message is still open.
        text->update(block->content,
                     inputs_.isOpenTail ? std::nullopt : R::userCopyText(display, inputs_.userMessageCopyText),
                     !inputs_.isOpenTail);
        map.insert("kind", QStringLiteral("userText"));
        map.insert("model", QVariant::fromValue(static_cast<QObject*>(text)));
      }
    } else if (const auto* error = node.asSystemError()) {
      auto* card = reuse("error:" + identity, [&] { return std::make_unique<SystemErrorCardModel>(error->error); });
      map.insert("kind", QStringLiteral("systemError"));
      map.insert("model", QVariant::fromValue(card));
    } else if (const auto* tool = node.asToolCard()) {
      const renderer::ToolCardModel& model = *tool->model;
      // The call's id is part of the key, so another call at the same place in the message gets a
      // card and a disclosure of its own instead of those of the call before it.
      auto* card = static_cast<ToolCallCardViewModel*>(reuse("tool:" + identity + ":" + model.callID, [&] {
        std::optional<ExpansionBinding> binding;
        if (callbacks_.toolDisclosure) binding = callbacks_.toolDisclosure(model);
        return std::make_unique<ToolCallCardViewModel>(model, std::move(binding), inputs_.archivedToolFiles,
                                                       environment_, tasks_);
      }));
      card->update(model, inputs_.archivedToolFiles);
      map.insert("kind", QStringLiteral("toolCard"));
      map.insert("model", QVariant::fromValue(static_cast<QObject*>(card)));
    } else if (const auto* file = node.asFileThumb()) {
      if (stripFiles.shows(file->model)) continue;  // already in the strip
      if (inputs_.fileChannel) {
        const renderer::FileThumbModel& thumb = file->model;
        // Host and ecosystem are in the key because a strip holds on to the channel it was made
        // with: files that now come through another channel get a new strip.
        const std::string key = "files:" + identity + ":" + inputs_.fileChannel->hostID + ":" +
                                inputs_.fileChannel->ecosystem;
        AttachmentStripItem item{thumb.ref, thumb.name, thumb.mimeType, thumb.byteSize, thumb.thumbhash, std::nullopt};
        // The first `kShownStep` files get a strip each. The next one opens the shared row, and it
        // and the later ones are only collected here; that row gets its model after the loop, when
        // the list of files is complete.
        if (fileStrips == AttachmentStrip::kShownStep) {
          if (!moreFilesRow) {
            moreFilesRow = rows.size();
            // The "more-" in front keeps the shared strip's key apart from the key of a strip for
            // this file alone, should the file later move up among the first ones.
            moreFilesKey = "more-" + key;
            map.insert("kind", QStringLiteral("fileStrip"));
            rows.push_back(map);
          }
          moreFiles.push_back(std::move(item));
          continue;
        }
        ++fileStrips;
        auto* strip = static_cast<AttachmentStripModel*>(reuse(key, [&] {
          return std::make_unique<AttachmentStripModel>(*inputs_.fileChannel, AttachmentLoadState::loading, true,
                                                        tasks_);
        }));
        strip->update({std::move(item)});
        map.insert("kind", QStringLiteral("fileStrip"));
        map.insert("model", QVariant::fromValue(static_cast<QObject*>(strip)));
        rows.push_back(map);
        continue;
      }
      // Without a channel there is nothing to load the file through, so the part is described by
      // plain texts and has no child object.
      map.insert("kind", QStringLiteral("fileThumb"));
      const ShownText name = ShownTextRules::shownName(file->model.name);
      map.insert("name", qs(name.text));
      map.insert("nameMarks", QVariant::fromValue(shownMarks(name)));
      map.insert("typeText", file->model.mimeType ? qs(*file->model.mimeType) : keyText("common.file"));
      map.insert("glyph", qs(R::fileGlyph(file->model.mimeType)));
      // The label takes the file's name as it came; `resolved` puts it in an isolate where it
      // could reorder the sentence around it.
      map.insert("label", qs(LocalizedText{"surface.artifact", {file->model.name}}.resolved()));
    } else if (const auto* status = node.asStatusLine()) {
      // An empty status leaves no part at all, rather than a blank line.
      if (status->text.empty()) continue;
      map.insert("kind", QStringLiteral("statusLine"));
      map.insert("text", qs(status->text));
      map.insert("label", qs(LocalizedText{"message_row.a11y.status", {status->text}}.resolved()));
    } else if (const auto* edit = node.asDiffCard()) {
      auto* view = reuse("diff:" + identity, [&] { return DiffViewModel::forTimelinePart(*edit->edit, tasks_); });
      map.insert("kind", QStringLiteral("diff"));
      map.insert("model", QVariant::fromValue(view));
    }
    rows.push_back(map);
  }
  if (moreFilesRow) {
    // `fileChannel` is set here, since `moreFilesRow` is only filled in the branch that tested it.
    auto* strip = static_cast<AttachmentStripModel*>(reuse(moreFilesKey, [&] {
      return std::make_unique<AttachmentStripModel>(*inputs_.fileChannel, AttachmentLoadState::loading, true, tasks_);
    }));
    strip->update(std::move(moreFiles));
    // The list holds a copy of the map, so the model is added to a copy taken out and then written
    // back to the same place.
    QVariantMap map = rows[*moreFilesRow].toMap();
    map.insert("model", QVariant::fromValue(static_cast<QObject*>(strip)));
    rows[*moreFilesRow] = map;
  }
  rows_ = std::move(rows);
  // Kept by kind and identity: the rows whose children go away below leave
  // the list first.
  QVariantList parts;
  parts.reserve(rows_.size());
  for (const QVariant& entry : rows_) {
    const QVariantMap map = entry.toMap();
    const QString kind = map.value(QStringLiteral("kind")).toString();
    // The kind is part of the key, so a file that turns from thumb to strip when a channel arrives
    // changes from "fileThumb:…" to "fileStrip:…" and counts as a new part, not as a change of the
    // old one.
    parts.push_back(QVariantMap{{QStringLiteral("key"), kind + QLatin1Char(':') + map.value(QStringLiteral("key")).toString()},
                                {QStringLiteral("kind"), static_cast<int>(partKind(kind))},
                                {QStringLiteral("dividerAfter"), map.value(QStringLiteral("dividerAfter"))},
                                {QStringLiteral("row"), map}});
  }
  parts_->setKeyed(parts, QStringLiteral("key"));
  // A message has at most one image strip and one chip, so these are kept as members and not among
  // the keyed children. Each goes away when the message has nothing for it.
  if (!layout) {
    strip_.reset();
  } else {
    // Another source of bytes starts the squares afresh.
    if (!strip_ || strip_->channel() != inputs_.sentImageChannel || strip_->hostID() != inputs_.sentImageHostID) {
      strip_ = std::make_unique<SentImageStripModel>(inputs_.sentImageChannel, inputs_.sentImageHostID, tasks_);
      QQmlEngine::setObjectOwnership(strip_.get(), QQmlEngine::CppOwnership);
    }
    strip_->update(*layout, R::stripThumbs(display));
  }
  if (display.annotations.empty()) {
    chip_.reset();
  } else if (chip_) {
    chip_->update(display.annotations);
  } else {
    chip_ = std::make_unique<SentAnnotationChipModel>(display.annotations);
    QQmlEngine::setObjectOwnership(chip_.get(), QQmlEngine::CppOwnership);
  }
  // Comes last, when `rows_`, `parts_`, `strip_` and `chip_` all describe the same inputs. The
  // children dropped from the list still exist in `previous` while directly connected slots run.
  Q_EMIT changed();
}

QObject* MessageRowModel::parts() const { return parts_.get(); }
QObject* MessageRowModel::sentImages() const { return strip_.get(); }
QObject* MessageRowModel::annotationChip() const { return chip_.get(); }

QString MessageRowModel::accessibilityLabel() const {
  return keyText(isUser() ? "message_row.a11y.user_message" : "message_row.a11y.agent_message");
}

bool MessageRowModel::stacksTrailing() const { return R::stacksTrailing(inputs_.display); }

bool MessageRowModel::showsUnknownImagesNote() const { return R::showsUnknownImagesNote(inputs_.display); }

// The answer is -1 when the rule gives no width.
double MessageRowModel::bubbleMaxWidth() const { return R::userBubbleMaxWidth(rowWidth_).value_or(-1); }

// No part's map depends on the row's width, so a new width is announced without a rebuild.
void MessageRowModel::setRowWidth(double width) {
  if (width == rowWidth_) return;
  rowWidth_ = width;
  Q_EMIT rowWidthChanged();
}

void MessageRowModel::resendUnknown() const {
  // The callback is called on the strength of `showsResend` alone, so that must answer false while
  // no callback is set.
  if (showsResend()) callbacks_.onResendUnknown(inputs_.display.id);
}

void MessageRowModel::toggleStep(const QString& headerID) const {
  if (callbacks_.onStepToggle) callbacks_.onStepToggle(us(headerID));
}

void MessageRowModel::annotate(const QString& selected) const {
  // The same conditions as a prose part's `annotates` entry, tested again so that a call from a
  // view with an older entry does nothing.
  if (inputs_.isOpenTail || !callbacks_.annotate) return;
  const std::string passage = MessageTextSelection::passage(us(selected));
  // The offer is judged on the passage taken from the selection, not on the raw selection, and
  // that same passage is what the callback receives.
  if (!MessageTextSelection::offer(passage, true, false).annotate) return;
  callbacks_.annotate(inputs_.display.id, passage);
}

// The signal goes out only when the overall answer flips, not for each report. `rebuild` leaves
// `selectingParts_` alone, so a part that goes away while text in it is selected has to report the
// end itself.
void MessageRowModel::reportTextSelection(const QString& part, bool presented) {
  const bool before = textSelectionPresented();
  if (presented) {
    selectingParts_.insert(us(part));
  } else {
    selectingParts_.erase(us(part));
  }
  if (textSelectionPresented() != before) Q_EMIT textSelectionPresentedChanged();
}

}  // namespace varn::ui::conversation
