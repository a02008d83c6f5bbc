#pragma once
// A prose label's setup and selection, as the QML type `ProseLabelSetup`
// of module "Varn.Conversation": one object inside each AgentProseLabel (a
// read-only TextEdit, its parent), in place of a dozen bindings, a Loader
// and a Component per label. A settle makes dozens of labels (every
// paragraph, heading and table cell near the viewport), and few of them
// are ever selected, so what only a selection needs is made when one comes.
//
// The label's own properties are aliases of this object's, which it
// follows, and its view's shared settings (`shared`, a ProseLabelShared):
//   - fills the label's document with `styled` once the label is built,
//     as StyledDocument does (laid out once, at the label's width and in
//     its font);
//   - lets the system's selection work only on text that is not blank
//     (`selectByMouse`), where the view's `selectionEnabled`;
//   - gives the label its selection's point size and weight while
//     `selectionPointSize` is a number;
//   - while the label's selection shows: tells `reportSelection` (a
//     function of a key and whether a selection shows), also when the
//     label goes with it showing; computes what it offers (`offer`) and,
//     while it offers anything, shows the offer's actions beside the
//     selected words, over the window's content (ProseSelectionActions.qml
//     in a SelectionActionsFrame, made then and dropped after);
//   - opens a link the label's text activates through the environment's
//     outer open action, and sends an annotation reference to the label's
//     `annotationActivated` signal and its shared settings';
//   - gives the label its ink and selection colour, in the appearance in
//     force.
// Without `shared`, a label offers no selection and takes its colours from
// the environment its QML sees.
//   TextEdit { id: label; property alias plain: setup.plain; ...
//              ProseLabelSetup { id: setup } }
// Main thread only.

#include <QFont>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/styled_text.h"

class QQmlComponent;
class QQmlEngine;

namespace varn::ui::conversation {

// The prose label (AgentProseLabel.qml) compiled once for `engine`. Every
// view makes its labels of it, in the engine's root context: a label needs
// nothing of the view around it (what a view's labels share comes as their
// `shared`), and one made from the view's own inline component would cost
// a second object creator and context a label. Main thread only.
QQmlComponent* proseLabelComponent(QQmlEngine& engine);

// One of the prose views' components (qrc:/varn/conversation/prose/<name>.qml)
// compiled once for `engine`, as the engine's child. Main thread only.
QQmlComponent* proseComponent(QQmlEngine& engine, const QString& name);

// What every label of a view shares, as the QML type `ProseLabelShared`:
// the environment (its theme gives the labels' ink and selection colour, in
// the appearance in force), whether a selection may show, what it offers
// and whom it reports to, and whom an annotation reference goes to. A view
// makes one and gives it to each label it makes (`shared`), in place of
// half a dozen bindings and a handler a label; a label follows it as it
// changes.
class ProseLabelShared : public QObject {
  Q_OBJECT
  // A ConversationEnvironment.
  Q_PROPERTY(QObject* environment READ environmentObject WRITE setEnvironment NOTIFY environmentChanged)
  Q_PROPERTY(bool selectionEnabled READ selectionEnabled WRITE setSelectionEnabled NOTIFY selectionEnabledChanged)
  // A function of the selected passage, or nothing.
  Q_PROPERTY(QJSValue messageAnnotationAction READ messageAnnotationAction WRITE setMessageAnnotationAction NOTIFY
                 messageAnnotationActionChanged)
  // A function of a key and whether a selection shows, or nothing.
  Q_PROPERTY(QJSValue reportSelection READ reportSelection WRITE setReportSelection NOTIFY reportSelectionChanged)
  Q_PROPERTY(bool shareAllowed READ shareAllowed WRITE setShareAllowed NOTIFY shareAllowedChanged)

 public:
  using QObject::QObject;

  ConversationEnvironment* environment() const { return environment_; }
  QObject* environmentObject() const;
  void setEnvironment(QObject* environment);
  bool selectionEnabled() const { return selectionEnabled_; }
  void setSelectionEnabled(bool enabled);
  QJSValue messageAnnotationAction() const { return messageAnnotationAction_; }
  void setMessageAnnotationAction(const QJSValue& action);
  QJSValue reportSelection() const { return reportSelection_; }
  void setReportSelection(const QJSValue& report);
  bool shareAllowed() const { return shareAllowed_; }
  void setShareAllowed(bool allowed);

 Q_SIGNALS:
  void environmentChanged();
  // The environment, or its appearance, changed.
  void colorsChanged();
  void selectionEnabledChanged();
  void messageAnnotationActionChanged();
  void reportSelectionChanged();
  void shareAllowedChanged();
  // A label's annotation reference was activated.
  void annotationActivated(const QString& link);

 private:
  QPointer<ConversationEnvironment> environment_;
  bool selectionEnabled_ = false;
  QJSValue messageAnnotationAction_;
  QJSValue reportSelection_;
  bool shareAllowed_ = false;
};

class ProseLabelSetup : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QVariant styled READ styled WRITE setStyled NOTIFY styledChanged)
  Q_PROPERTY(QString plain READ plain WRITE setPlain NOTIFY plainChanged)
  // A number, or nothing for a block without a size of its own.
  Q_PROPERTY(QVariant selectionPointSize READ selectionPointSize WRITE setSelectionPointSize NOTIFY
                 selectionPointSizeChanged)
  Q_PROPERTY(bool selectionSemibold READ selectionSemibold WRITE setSelectionSemibold NOTIFY selectionSemiboldChanged)
  // A ProseLabelShared: whether a selection may show, what it offers and
  // whom it tells; without one, a label offers no selection.
  Q_PROPERTY(QObject* shared READ sharedObject WRITE setShared NOTIFY sharedChanged)
  // What the selection offers now: {annotate, savePrompt, share, any,
  // passage} (MessageTextSelection); nothing without a selection.
  Q_PROPERTY(QVariantMap offer READ offer NOTIFY offerChanged)

 public:
  explicit ProseLabelSetup(QObject* parent = nullptr);
  ~ProseLabelSetup() override;

  QVariant styled() const { return styled_; }
  void setStyled(const QVariant& styled);
  QString plain() const { return plain_; }
  void setPlain(const QString& plain);
  QVariant selectionPointSize() const { return selectionPointSize_; }
  void setSelectionPointSize(const QVariant& size);
  bool selectionSemibold() const { return selectionSemibold_; }
  void setSelectionSemibold(bool semibold);
  QObject* sharedObject() const;
  void setShared(QObject* shared);
  QVariantMap offer();

  // Each runs its action on the selected passage and lets the selection go,
  // if the selection offers it; false otherwise.
  Q_INVOKABLE bool annotate();
  Q_INVOKABLE bool savePrompt();
  Q_INVOKABLE bool share();
  // Puts what the selection stands for on the environment's pasteboard (the
  // source's own text where the label draws marks in its stead); false
  // without a selection.
  Q_INVOKABLE bool copySelection();

  void classBegin() override;
  void componentComplete() override;

 Q_SIGNALS:
  void styledChanged();
  void plainChanged();
  void selectionPointSizeChanged();
  void selectionSemiboldChanged();
  void sharedChanged();
  void offerChanged();

 public Q_SLOTS:
  // Opens a link of the label's text, as a click on it does (its link
  // stops' Return too).
  void linkActivated(const QString& link);

 private Q_SLOTS:
  void selectionMoved();

 private:
  void refill();
  // What the label follows: its view's shared settings.
  bool selecting() const { return shared_ && shared_->selectionEnabled(); }
  QJSValue annotating() const { return shared_ ? shared_->messageAnnotationAction() : QJSValue(); }
  QJSValue reporting() const { return shared_ ? shared_->reportSelection() : QJSValue(); }
  bool sharing() const { return shared_ && shared_->shareAllowed(); }
  void offerMoved();
  void updateColors();
  void updateSelectable();
  void updateFont();
  struct Offer {
    bool annotate = false;
    bool savePrompt = false;
    bool share = false;
    bool any() const { return annotate || savePrompt || share; }
    QString passage;
  };
  const Offer& currentOffer();
  void showActions(bool shown);
  ConversationEnvironment* environment();
  QString selectedText() const;
  QString selectedSource() const;

  QPointer<QQuickItem> label_;
  bool complete_ = false;
  QVariant styled_;
  QString plain_;
  QVariant selectionPointSize_;
  bool selectionSemibold_ = false;
  QPointer<ProseLabelShared> shared_;
  DocumentFiller filler_;
  std::optional<QFont> baseFont_;
  QPointer<ConversationEnvironment> environment_;
  bool environmentLooked_ = false;
  std::optional<Offer> offer_;  // none: to be computed
  bool presented_ = false;
  // Whom the label told its selection shows, and as what.
  QJSValue reportedTo_;
  QString key_;
  QPointer<QQuickItem> actions_;  // the actions' frame
  QMetaObject::Connection promptWatch_;
};

}  // namespace varn::ui::conversation
