#include "ui/conversation/composer/composer_view_model.h"

#include <QPointer>

#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_editing_session.h"

namespace varn::ui::conversation {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

ComposerViewModel::ComposerViewModel(std::shared_ptr<ComposerController> controller, QObject* parent)
    : QObject(parent), controller_(std::move(controller)) {
  // The controller outlives no view model that listens to it: the listener
  // checks that this object still stands.
  QPointer<ComposerViewModel> self(this);
  controller_->onChange = [self] {
    if (self) self->refresh();
  };
}

ComposerViewModel::~ComposerViewModel() { controller_->onChange = nullptr; }

void ComposerViewModel::refresh() {
  controller_->bindings().setSlashPanelVisible(controller_->evaluate().slashPanelVisible);
  Q_EMIT changed();
}

QString ComposerViewModel::draft() const { return q(controller_->shownText()); }
QString ComposerViewModel::placeholder() const { return q(controller_->evaluate().placeholder.resolved()); }
QString ComposerViewModel::slot() const { return q(support::rawValue(controller_->evaluate().slot)); }
bool ComposerViewModel::sendEnabled() const { return controller_->evaluate().sendEnabled; }
QString ComposerViewModel::sendLabel() const {
  const auto& session = controller_->inputs().editingSession;
  const auto attachments = session ? session->attachments() : controller_->bindings().attachments();
  return q(LocalizedText{ComposerCard::sendLabelKey(controller_->inputs().isOffline, attachments), {}}.resolved());
}
QString ComposerViewModel::sendAccessibilityID() const { return q(controller_->inputs().sendAccessibilityID); }
bool ComposerViewModel::accepting() const { return controller_->accepting(); }
bool ComposerViewModel::sendOverdue() const { return controller_->sendOverdue(); }
QString ComposerViewModel::failedText() const {
  const auto& failed = controller_->failedText();
  return failed ? q(domain::ComposerInlineSkill::expandedText(*failed)) : QString();
}
bool ComposerViewModel::skillWarning() const { return !controller_->evaluate().skillTokensValid; }
bool ComposerViewModel::composing() const { return controller_->composing(); }
bool ComposerViewModel::focused() const { return controller_->focused(); }
QStringList ComposerViewModel::slashCommands() const {
  QStringList out;
  for (const auto command : controller_->evaluate().slashCommands) out.push_back(q(support::rawValue(command)));
  return out;
}
QString ComposerViewModel::dictationState() const { return q(support::rawValue(controller_->dictationState())); }
bool ComposerViewModel::dictationError() const { return controller_->dictationError().has_value(); }
bool ComposerViewModel::micShown() const { return controller_->micShown() && controller_->inputs().dictationAdmitted; }
bool ComposerViewModel::micEnabled() const { return controller_->micEnabled(); }

void ComposerViewModel::edit(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const std::string value(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  if (value == controller_->draftText()) return;
  controller_->edit(value);
}

void ComposerViewModel::setFocused(bool focused) { controller_->setFocused(focused); }

void ComposerViewModel::inputMethodChanged(bool composing, const QString& preeditText) {
  controller_->setComposing(composing || !preeditText.isEmpty());
}

void ComposerViewModel::send() { controller_->sendIfPossible(); }

void ComposerViewModel::interrupt() {
  const auto& in = controller_->inputs();
  if (in.isOffline || in.stopRequesting || !in.onInterrupt) return;
  in.onInterrupt();
}

void ComposerViewModel::selectSlashCommand(const QString& command) {
  const QByteArray raw = command.toUtf8();
  if (const auto parsed = support::enumFromRaw<ComposerSlashCommand>(std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())))) {
    controller_->selectSlashCommand(*parsed);
  }
}

void ComposerViewModel::startDictation() { controller_->startDictation(); }
void ComposerViewModel::finishDictation() { controller_->finishDictationAndSend(); }
void ComposerViewModel::cancelDictation() { controller_->cancelDictation(); }

}  // namespace varn::ui::conversation
