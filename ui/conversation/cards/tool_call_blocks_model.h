#pragma once
// What a tool-call card opens to, as QML reads it: the texts both blocks draw
// (the description, the body's captions, the cutoff notice) and the two
// blocks, each an object of its own: the shell block of a command and the
// body block of every other call. The body is capped once per body: a newer
// value of the call with the same body derives nothing again.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstddef>
#include <optional>

#include "domain/tool_call_part.h"
#include "renderer/display_message.h"
#include "ui/conversation/cards/tool_call_rules.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/theme/qt_text.h"

namespace varn::ui {
class ConversationEnvironment;
}

namespace varn::ui::conversation {

// The terminal-like panel of a call that ran a command: the command line and
// the output, their invisible controls as marks (`commandLineMarks`; the
// output's on their tint in `styledOutput`, which a TextEdit's
// StyledDocument draws), and the result.
class ToolCallShellBlockModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString commandLine READ commandLine NOTIFY changed)
  Q_PROPERTY(QList<int> commandLineMarks READ commandLineMarks NOTIFY changed)
  Q_PROPERTY(bool hasShellCommand READ hasShellCommand NOTIFY changed)
  // The line shows the host's summary, no command ("tool_card.shell.command_not_shown" above it).
  Q_PROPERTY(bool commandIsSummary READ commandIsSummary NOTIFY changed)
  Q_PROPERTY(bool showsCopyCommand READ showsCopyCommand NOTIFY changed)
  Q_PROPERTY(QString output READ output NOTIFY changed)
  Q_PROPERTY(QVariant styledOutput READ styledOutput NOTIFY bodyChanged)
  Q_PROPERTY(bool isLong READ isLong NOTIFY changed)
  Q_PROPERTY(QString resultLabel READ resultLabel NOTIFY changed)

 public:
  // `capped` is the blocks' capped body, read in place (the blocks outlive
  // this object and keep it at one address).
  ToolCallShellBlockModel(ConversationEnvironment* environment, const CappedBody& capped, QObject* parent = nullptr);

  // The call, read in place; `newBody` when its body is not the one of the
  // last update (the output is derived again only then).
  void update(const renderer::ToolCardModel& model, bool newBody);

  QString commandLine() const { return qs(commandLine_.text); }
  QList<int> commandLineMarks() const;
  bool hasShellCommand() const { return model_->shellCommand.has_value(); }
  bool commandIsSummary() const { return commandIsSummary_; }
  bool showsCopyCommand() const { return ShellBlock::showsCopyCommand(*model_); }
  QString output() const { return output_; }
  QVariant styledOutput() const { return styledOutput_; }
  bool isLong() const { return isLong_; }
  QString resultLabel() const;

  // The command as stored, and the output as shown, to the pasteboard.
  Q_INVOKABLE void copyCommand() const;
  Q_INVOKABLE void copyOutput() const;

 Q_SIGNALS:
  void changed();
  void bodyChanged();  // a new output: drawn again

 private:
  ConversationEnvironment* environment_;
  const CappedBody* capped_;
  const renderer::ToolCardModel* model_;
  QString output_;
  QVariant styledOutput_;
  ShownText commandLine_;
  bool commandIsSummary_ = false;
  bool isLong_ = false;
};

// The body as its style draws it: "none", "plain", "parsedDiff", "diffLines"
// or "replacement" (`contentKind`), which of its pieces show, and each text
// as drawn (`styled…`: its invisible controls and look-alike letters as
// marks on their tint, as code draws them).
class ToolCallBodyBlockModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString contentKind READ contentKind NOTIFY changed)
  Q_PROPERTY(bool showsPlain READ showsPlain NOTIFY changed)
  Q_PROPERTY(bool showsMetadata READ showsMetadata NOTIFY changed)
  Q_PROPERTY(bool showsHunks READ showsHunks NOTIFY changed)
  Q_PROPERTY(bool showsLines READ showsLines NOTIFY changed)
  Q_PROPERTY(bool showsRemoved READ showsRemoved NOTIFY changed)
  Q_PROPERTY(bool showsWritten READ showsWritten NOTIFY changed)
  Q_PROPERTY(QString plain READ plain NOTIFY changed)
  Q_PROPERTY(QVariant styledPlain READ styledPlain NOTIFY bodyChanged)
  Q_PROPERTY(QString metadata READ metadata NOTIFY changed)
  Q_PROPERTY(QVariant styledMetadata READ styledMetadata NOTIFY bodyChanged)
  Q_PROPERTY(QVariantList hunks READ hunks NOTIFY changed)
  // {text, styled, tone: "neutral" | "removed" | "added", ink: the tone's
  // palette colour, "" for the plain text's} per line.
  Q_PROPERTY(QVariantList lines READ lines NOTIFY bodyChanged)
  Q_PROPERTY(QString removedLabel READ removedLabel NOTIFY changed)
  Q_PROPERTY(QString removed READ removed NOTIFY changed)
  Q_PROPERTY(QVariant styledRemoved READ styledRemoved NOTIFY bodyChanged)
  Q_PROPERTY(bool hasRemoved READ hasRemoved NOTIFY changed)
  Q_PROPERTY(QString writtenLabel READ writtenLabel NOTIFY changed)
  Q_PROPERTY(QString written READ written NOTIFY changed)
  Q_PROPERTY(QVariant styledWritten READ styledWritten NOTIFY bodyChanged)
  Q_PROPERTY(bool hasWritten READ hasWritten NOTIFY changed)

 public:
  explicit ToolCallBodyBlockModel(QObject* parent = nullptr);

  // The call's body, capped, and its state; `newBody` when the body is not
  // the one of the last update (its texts are derived again only then).
  void update(const std::optional<domain::ToolCallBody>& body, const CappedBody& capped, domain::ToolCallState state,
              bool newBody);

  QString contentKind() const;
  bool showsPlain() const { return content_.kind == BodyBlock::Content::Kind::plain; }
  bool showsMetadata() const { return showsHunks() && content_.metadata && !content_.metadata->empty(); }
  bool showsHunks() const { return content_.kind == BodyBlock::Content::Kind::parsedDiff; }
  bool showsLines() const { return content_.kind == BodyBlock::Content::Kind::diffLines; }
  bool showsRemoved() const { return content_.kind == BodyBlock::Content::Kind::replacement && hasRemoved(); }
  bool showsWritten() const { return content_.kind == BodyBlock::Content::Kind::replacement && hasWritten(); }
  QString plain() const { return qs(content_.plain); }
  QString metadata() const { return qs(content_.metadata.value_or(std::string())); }
  QVariantList hunks() const { return hunks_; }
  QVariantList lines() const { return lines_; }
  QVariant styledPlain() const { return styledPlain_; }
  QVariant styledMetadata() const { return styledMetadata_; }
  QVariant styledRemoved() const { return styledRemoved_; }
  QVariant styledWritten() const { return styledWritten_; }
  QString removedLabel() const;
  QString removed() const { return qs(content_.removed.value_or(std::string())); }
  bool hasRemoved() const { return content_.removed.has_value(); }
  QString writtenLabel() const;
  QString written() const { return qs(content_.written.value_or(std::string())); }
  bool hasWritten() const { return content_.written.has_value(); }

 Q_SIGNALS:
  void changed();
  void bodyChanged();  // a new body: its texts drawn again

 private:
  BodyBlock::Content content_;
  QVariant styledPlain_;
  QVariant styledMetadata_;
  QVariant styledRemoved_;
  QVariant styledWritten_;
  QVariantList lines_;
  QVariantList hunks_;
};

// The texts both blocks draw, and the blocks (`shell`, `body`), children of
// this object.
class ToolCallBlocksModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString description READ description NOTIFY changed)
  Q_PROPERTY(bool descriptionProminent READ descriptionProminent NOTIFY changed)
  Q_PROPERTY(QStringList captions READ captions NOTIFY changed)
  Q_PROPERTY(bool truncated READ truncated NOTIFY changed)
  Q_PROPERTY(QString cutoffText READ cutoffText CONSTANT)
  // The shell block (ToolCallShellBlockModel).
  Q_PROPERTY(QObject* shell READ shellObject CONSTANT)
  // The body block (ToolCallBodyBlockModel).
  Q_PROPERTY(QObject* body READ bodyObject CONSTANT)

 public:
  explicit ToolCallBlocksModel(ConversationEnvironment* environment, QObject* parent = nullptr);
  // The card's call, read in place (the card outlives its blocks and keeps
  // the value at one address); the body's texts are derived again only when
  // the body changed.
  void update(const renderer::ToolCardModel& model);

  QString description() const;
  bool descriptionProminent() const { return model_->state == domain::ToolCallState::failed; }
  QStringList captions() const;
  bool truncated() const { return capped_.truncated; }
  QString cutoffText() const;
  ToolCallShellBlockModel* shell() const { return shell_; }
  QObject* shellObject() const;
  ToolCallBodyBlockModel* body() const { return bodyBlock_; }
  QObject* bodyObject() const;

  // How many times the body's texts were capped (for tests of caching).
  std::size_t derivations() const { return derivations_; }

 Q_SIGNALS:
  void changed();

 private:
  const renderer::ToolCardModel* model_;
  std::optional<domain::ToolCallBody> body_;  // the body `capped_` was derived from
  CappedBody capped_;
  std::size_t derivations_ = 0;
  ToolCallShellBlockModel* shell_;
  ToolCallBodyBlockModel* bodyBlock_;
};

}  // namespace varn::ui::conversation
