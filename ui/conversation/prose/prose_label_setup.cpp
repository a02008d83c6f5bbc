/*
 * Readies a read-only text label for drawing and selection, and holds the settings that a view's
 * labels share. Font, colour and selectability updates wait until componentComplete, which applies
 * them, fills the document and then connects the edit's signals. From there a changed selection
 * leads to selectionMoved, which drops the cached offer, reports a selection that appears or goes,
 * and shows or removes the actions. Running an action clears the selection, so the same path takes
 * the actions down again.
 */
#include "ui/conversation/prose/prose_label_setup.h"

#include <QHash>
#include <QJSValueList>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickTextDocument>
#include <QUrl>
#include <QtDebug>

#include <string>

#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/message_text_selection.h"
#include "ui/conversation/prose/markdown_table_cell.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/prose/selection_actions_frame.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/qt_text.h"
#include "ui/theme/theme_object.h"

namespace varn::ui::conversation {

namespace {

// A QML `var` property's value as a number, if it holds one.
std::optional<double> numberOf(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<QJSValue>()) {
    const auto script = value.value<QJSValue>();
    if (script.isNumber()) return script.toNumber();
    return std::nullopt;
  }
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  const double number = value.toDouble(&ok);
  if (!ok) return std::nullopt;
  return number;
}

// One of the edit's signals, looked up in Qt's own meta-object of
// TextEdit (a label's own meta-object goes with it).
QMetaMethod editSignal(const QQuickItem& label, const char* signature) {
  // Climbs from the label's QML-made class to Qt's own edit class. If that class lacks the signal
  // the search ends, and the invalid method returned is what componentComplete tests for before
  // connecting.
  for (const QMetaObject* meta = label.metaObject(); meta; meta = meta->superClass()) {
    if (qstrcmp(meta->className(), "QQuickTextEdit") != 0) continue;
    if (const int index = meta->indexOfSignal(signature); index >= 0) return meta->method(index);
    break;
  }
  return {};
}

QMetaMethod selectedTextChanged(const QQuickItem& label) {
  // One lookup serves the labels that follow, since the method belongs to Qt's class and not to
  // this label. A failed lookup is not kept and is tried again.
  static QMetaMethod found;
  if (!found.isValid()) found = editSignal(label, "selectedTextChanged()");
  return found;
}

QMetaMethod linkActivatedSignal(const QQuickItem& label) {
  static QMetaMethod found;
  if (!found.isValid()) found = editSignal(label, "linkActivated(QString)");
  return found;
}

QMetaMethod slotOf(const char* signature) {
  // The signature must be in the meta-object's normalized form: a `const QString&` parameter is
  // written "QString", or no slot is found.
  const QMetaObject& meta = ProseLabelSetup::staticMetaObject;
  return meta.method(meta.indexOfSlot(signature));
}

}  // namespace

QObject* ProseLabelShared::environmentObject() const { return environment_; }

void ProseLabelShared::setEnvironment(QObject* environment) {
  // An object of another type casts to null and so clears the environment, as null itself does.
  auto* value = qobject_cast<ConversationEnvironment*>(environment);
  if (value == environment_) return;
  // Without this, the old theme's appearance changes would go on recolouring the labels.
  if (environment_) disconnect(&environment_->theme(), nullptr, this, nullptr);
  environment_ = value;
  if (environment_) {
    connect(&environment_->theme(), &ThemeObject::appearanceChanged, this, &ProseLabelShared::colorsChanged);
  }
  Q_EMIT environmentChanged();
  Q_EMIT colorsChanged();
}

QQmlComponent* proseLabelComponent(QQmlEngine& engine) {
  return proseComponent(engine, QStringLiteral("AgentProseLabel"));
}

QQmlComponent* proseComponent(QQmlEngine& engine, const QString& name) {
  // Keyed by engine as well as name, because a component works only in the engine it was made for.
  // The QPointer turns null when an engine takes its component along, so a later engine at the
  // same address gets a new one.
  static QHash<QPair<const QQmlEngine*, QString>, QPointer<QQmlComponent>> compiled;
  QPointer<QQmlComponent>& component = compiled[{&engine, name}];
  if (!component) {
    // The engine's child: it goes with the engine.
    component = new QQmlComponent(&engine, QUrl(QStringLiteral("qrc:/varn/conversation/prose/%1.qml").arg(name)),
                                  &engine);
    // A component with errors stays in the table, so its errors are printed once and not for each
    // label.
    if (component->isError()) qWarning() << component->errors();
  }
  return component;
}

void ProseLabelShared::setSelectionEnabled(bool enabled) {
  if (enabled == selectionEnabled_) return;
  selectionEnabled_ = enabled;
  Q_EMIT selectionEnabledChanged();
}

void ProseLabelShared::setMessageAnnotationAction(const QJSValue& action) {
  // QJSValue has no == operator; strictlyEquals compares functions by identity, so setting the
  // same function again signals nothing.
  if (action.strictlyEquals(messageAnnotationAction_)) return;
  messageAnnotationAction_ = action;
  Q_EMIT messageAnnotationActionChanged();
}

void ProseLabelShared::setReportSelection(const QJSValue& report) {
  if (report.strictlyEquals(reportSelection_)) return;
  reportSelection_ = report;
  // ProseLabelSetup does not connect to this signal: it reads the function at the moment a
  // selection appears or goes.
  Q_EMIT reportSelectionChanged();
}

void ProseLabelShared::setShareAllowed(bool allowed) {
  if (allowed == shareAllowed_) return;
  shareAllowed_ = allowed;
  Q_EMIT shareAllowedChanged();
}

ProseLabelSetup::ProseLabelSetup(QObject* parent) : QObject(parent) {}

ProseLabelSetup::~ProseLabelSetup() {
  // The label goes with its selection showing: whom it told hears it went.
  if (presented_ && reportedTo_.isCallable()) reportedTo_.call({key_, false});
}

void ProseLabelSetup::classBegin() {
  filler_.classBegin();
  label_ = qobject_cast<QQuickItem*>(parent());
}

void ProseLabelSetup::componentComplete() {
  // The parent may not have been set yet at classBegin, so it is asked for again.
  if (!label_) label_ = qobject_cast<QQuickItem*>(parent());
  if (!label_) {
    qWarning() << "ProseLabelSetup outside a label";
    return;
  }
  // Until this is set, updateFont, updateColors and updateSelectable return at once, so properties
  // written during creation leave those parts of the label alone.
  complete_ = true;
  // The label's address in hexadecimal, unique among living labels: address 255 gives
  // "prose-label-ff".
  key_ = QStringLiteral("prose-label-%1").arg(reinterpret_cast<quintptr>(label_.data()), 0, 16);
  // The font before the text: the text is laid out once, in its font.
  updateFont();
  updateColors();
  updateSelectable();
  filler_.componentComplete(label_->property("textDocument").value<QQuickTextDocument*>(), styled_.value<StyledText>());
  static const QMetaMethod moved = slotOf("selectionMoved()");
  static const QMetaMethod opened = slotOf("linkActivated(QString)");
  // The edit's class is private to Qt, so there is no member pointer to connect to, and both ends
  // are given as meta-methods.
  if (const QMetaMethod changed = selectedTextChanged(*label_); changed.isValid()) connect(label_, changed, this, moved);
  if (const QMetaMethod link = linkActivatedSignal(*label_); link.isValid()) connect(label_, link, this, opened);
}

QObject* ProseLabelSetup::sharedObject() const { return shared_; }

void ProseLabelSetup::setShared(QObject* shared) {
  auto* settings = qobject_cast<ProseLabelShared*>(shared);
  if (settings == shared_) return;
  // A label handed to other settings would otherwise still answer the old ones.
  if (shared_) disconnect(shared_, nullptr, this, nullptr);
  shared_ = settings;
  if (shared_) {
    connect(shared_, &ProseLabelShared::colorsChanged, this, &ProseLabelSetup::updateColors);
    connect(shared_, &ProseLabelShared::selectionEnabledChanged, this, &ProseLabelSetup::updateSelectable);
    connect(shared_, &ProseLabelShared::messageAnnotationActionChanged, this, &ProseLabelSetup::offerMoved);
    connect(shared_, &ProseLabelShared::shareAllowedChanged, this, &ProseLabelSetup::offerMoved);
  }
  Q_EMIT sharedChanged();
  // The new settings may differ in any value, so each part catches up now. Before completion these
  // three calls do nothing.
  updateColors();
  updateSelectable();
  offerMoved();
}

void ProseLabelSetup::updateColors() {
  if (!complete_) return;
  // Without shared settings, the theme of the environment the label's QML
  // sees.
  const ConversationEnvironment* environment = shared_ ? shared_->environment() : this->environment();
  // Shared settings without an environment end here and the label keeps its colours; environment()
  // would instead go on to the one its QML sees.
  if (!environment) return;
  const ThemeObject& theme = environment->theme();
  label_->setProperty("color", theme.primaryText());
  label_->setProperty("selectionColor", theme.highlight());
}

// What the selection offers may have changed with a setting.
void ProseLabelSetup::offerMoved() {
  // Going through selectionMoved renews the cached offer, the `offer` property and the actions
  // together.
  if (complete_) selectionMoved();
}

void ProseLabelSetup::linkActivated(const QString& link) {
  if (link.startsWith(QLatin1String("varn-annotation:"))) {
    // The label's own signal, declared in its QML, then the view's.
    QMetaObject::invokeMethod(label_, "annotationActivated", Q_ARG(QString, link));
    if (shared_) Q_EMIT shared_->annotationActivated(link);
    return;
  }
  // A table cell's cut word: its cell drawn whole.
  if (link == QLatin1String(MarkdownTableModel::kWholeCellLink)) {
    // The nearest table cell above the label answers. Outside a table nothing happens, and the
    // link does not reach openURL.
    for (QQuickItem* item = label_ ? label_->parentItem() : nullptr; item; item = item->parentItem()) {
      if (auto* cell = qobject_cast<MarkdownTableCell*>(item)) return cell->showWhole();
    }
    return;
  }
  if (ConversationEnvironment* environment = this->environment()) environment->openURL(link);
}

void ProseLabelSetup::setStyled(const QVariant& styled) {
  // Not compared with the old value, unlike in setPlain: each write signals and refills the
  // document.
  styled_ = styled;
  Q_EMIT styledChanged();
  refill();
}

void ProseLabelSetup::setPlain(const QString& plain) {
  if (plain == plain_) return;
  plain_ = plain;
  Q_EMIT plainChanged();
  // The plain text only helps decide whether the label can be selected; what is drawn comes from
  // the styled text.
  updateSelectable();
}

void ProseLabelSetup::setSelectionPointSize(const QVariant& size) {
  if (size == selectionPointSize_) return;
  selectionPointSize_ = size;
  Q_EMIT selectionPointSizeChanged();
  updateFont();
}

void ProseLabelSetup::setSelectionSemibold(bool semibold) {
  if (semibold == selectionSemibold_) return;
  selectionSemibold_ = semibold;
  Q_EMIT selectionSemiboldChanged();
  updateFont();
}

QString ProseLabelSetup::selectedText() const {
  return label_ ? label_->property("selectedText").toString() : QString();
}

QString ProseLabelSetup::selectedSource() const {
  if (!label_) return {};
  const auto* document = label_->property("textDocument").value<QQuickTextDocument*>();
  if (!document || !document->textDocument()) return selectedText();
  return sourceText(*document->textDocument(), label_->property("selectionStart").toInt(),
                    label_->property("selectionEnd").toInt());
}

bool ProseLabelSetup::copySelection() {
  ConversationEnvironment* environment = this->environment();
  // The visible selection is tested first, so the source is looked up only when something is
  // selected.
  const QString selected = selectedText().isEmpty() ? QString() : selectedSource();
  if (!environment || selected.isEmpty()) return false;
  environment->writePasteboard(MessageTextSelection::passage(us(selected)));
  return true;
}

void ProseLabelSetup::refill() {
  if (!label_) return;
  filler_.fill(label_->property("textDocument").value<QQuickTextDocument*>(), styled_.value<StyledText>());
}

void ProseLabelSetup::updateSelectable() {
  if (!complete_) return;
  label_->setProperty("selectByMouse", ConversationEnvironment::messageRangeSelection(plain_, selecting()));
}

void ProseLabelSetup::updateFont() {
  if (!complete_) return;
  const std::optional<double> points = numberOf(selectionPointSize_);
  if (!points) {
    // Back to no size of its own: the font from before the first override returns, and forgetting
    // it lets the next override save the label's font afresh.
    if (baseFont_) label_->setProperty("font", *baseFont_);
    baseFont_.reset();
    return;
  }
  // Saved only at the first override. Going from size 20 to 24 still starts from the label's
  // original font, not from the one set for 20.
  if (!baseFont_) baseFont_ = label_->property("font").value<QFont>();
  // The cast below drops the fraction, so 17.9 gives 17 pixels, where wholePoints would give 18.
  QFont font = *baseFont_;
  // As QML writes a real to the font's whole pixel size.
  font.setPixelSize(static_cast<int>(*points));
  font.setWeight(selectionSemibold_ ? QFont::DemiBold : QFont::Normal);
  label_->setProperty("font", font);
}

ConversationEnvironment* ProseLabelSetup::environment() {
  // Asked on each call, so shared settings that arrive later win over an environment already found
  // through QML.
  if (shared_ && shared_->environment()) return shared_->environment();
  // The environment the label's own QML sees, looked up once it is asked
  // for.
  if (!environmentLooked_ && label_) {
    // Marked before the lookup, so one that finds nothing is not repeated on each call.
    environmentLooked_ = true;
    QQmlExpression expression(qmlContext(label_), label_, QStringLiteral("ConversationEnvironment"));
    environment_ = qobject_cast<ConversationEnvironment*>(expression.evaluate().value<QObject*>());
  }
  return environment_;
}

const ProseLabelSetup::Offer& ProseLabelSetup::currentOffer() {
  // Kept until selectionMoved resets it, which also ends the life of the reference returned here.
  if (offer_) return *offer_;
  Offer offer;
  if (!selectedText().isEmpty()) {
    // What the selection stands for: the source's text where the label
    // draws a mark or an isolate in its stead.
    const std::string passage = MessageTextSelection::passage(us(selectedSource()));
    ConversationEnvironment* environment = this->environment();
    const MessageTextSelection::Offer offered =
        MessageTextSelection::offer(passage, annotating().isCallable(),
                                    environment && environment->savesPromptSelection(), sharing());
    offer = {offered.annotate, offered.savePrompt, offered.share, qs(passage)};
  }
  // No selection is cached too, as an offer with nothing in it and an empty passage.
  offer_ = offer;
  return *offer_;
}

QVariantMap ProseLabelSetup::offer() {
  const Offer& offer = currentOffer();
  return {{QStringLiteral("annotate"), offer.annotate},
          {QStringLiteral("savePrompt"), offer.savePrompt},
          {QStringLiteral("share"), offer.share},
          {QStringLiteral("any"), offer.any()},
          {QStringLiteral("passage"), offer.passage}};
}

void ProseLabelSetup::selectionMoved() {
  if (!label_) return;
  // The passage may differ even while a selection stays, so the offer is dropped on each call and
  // worked out when next asked for.
  offer_.reset();
  const bool presented = !selectedText().isEmpty();
  if (presented != presented_) {
    // Stored before the report, so a reporter that leads back here with the selection still
    // showing is not called twice. Growing a selection from three characters to five skips this
    // block.
    presented_ = presented;
    const QJSValue reporter = reporting();
    reportedTo_ = presented ? reporter : QJSValue();
    // Saving as a prompt may come or go while the selection shows.
    disconnect(promptWatch_);
    if (ConversationEnvironment* environment = presented ? this->environment() : nullptr) {
      promptWatch_ = connect(environment, &ConversationEnvironment::savePromptSelectionChanged, this,
                             &ProseLabelSetup::selectionMoved);
    }
    if (reporter.isCallable()) reporter.call({key_, presented});
  }
  Q_EMIT offerChanged();
  // Without a selection the offer is not computed here.
  showActions(presented && currentOffer().any());
}

void ProseLabelSetup::showActions(bool shown) {
  if (!shown) {
    if (!actions_) return;
    // An action's own handler may be what let the selection go: the
    // actions go once it has returned.
    actions_->setVisible(false);
    actions_->setParentItem(nullptr);
    actions_->deleteLater();
    // Cleared now, though the frame is deleted later, so a selection made in between gets a new
    // frame.
    actions_ = nullptr;
    return;
  }
  // A frame already showing is kept while the selection changes.
  if (actions_ || !label_) return;
  QQmlEngine* engine = qmlEngine(label_);
  if (!engine) return;
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/varn/conversation/prose/ProseSelectionActions.qml")));
  QObject* made = component.beginCreate(engine->rootContext());
  auto* item = qobject_cast<QQuickItem*>(made);
  if (!item) {
    // Null when the component failed to load, which delete accepts; otherwise a root object that
    // is not an item.
    delete made;
    qWarning() << component.errors();
    return;
  }
  // Given between beginCreate and completeCreate, so the item's bindings find the label when they
  // are first evaluated.
  component.setInitialProperties(item, {{QStringLiteral("label"), QVariant::fromValue<QObject*>(label_.data())}});
  component.completeCreate();
  // Over the window's content, clear of the selected words; gone with
  // this setup.
  auto* frame = new SelectionActionsFrame(*label_, *item);
  // The setup owns the frame and the frame owns the item, so deleting the frame takes both.
  frame->setParent(this);
  item->setParent(frame);
  actions_ = frame;
}

bool ProseLabelSetup::annotate() {
  // A copy, not a reference: deselecting below runs selectionMoved, which resets the cached offer
  // while its passage is still needed.
  const Offer offer = currentOffer();
  const QJSValue action = annotating();
  if (!offer.annotate || !action.isCallable()) return false;
  QMetaObject::invokeMethod(label_, "deselect");
  action.call({offer.passage});
  return true;
}

bool ProseLabelSetup::savePrompt() {
  const Offer offer = currentOffer();
  ConversationEnvironment* environment = this->environment();
  if (!offer.savePrompt || !environment) return false;
  // The deselect takes effect at once, so the actions are hidden and the report is made before the
  // prompt is saved.
  QMetaObject::invokeMethod(label_, "deselect");
  environment->saveSelectionAsPrompt(offer.passage);
  return true;
}

bool ProseLabelSetup::share() {
  // Copied for the same reason as in annotate: the passage must outlive the selection.
  const Offer offer = currentOffer();
  ConversationEnvironment* environment = this->environment();
  if (!offer.share || !environment) return false;
  QMetaObject::invokeMethod(label_, "deselect");
  environment->shareSelection(offer.passage);
  return true;
}

}  // namespace varn::ui::conversation
