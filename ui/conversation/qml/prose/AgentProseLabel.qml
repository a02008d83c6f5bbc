// One paragraph, heading or table cell of settled agent prose: the styled
// text the blocks model built (hand-painted or ordinary), selectable when the
// surroundings allow it. A link opens through the environment's one outer
// open action; an annotation reference goes to `annotationActivated`.
//
// A selection offers, beside its words, what its surroundings give (its
// view's ProseLabelShared, `shared`): annotating the passage
// (`messageAnnotationAction`, a function of the selected text), saving it
// as a prompt (the environment's) and, where `shareAllowed`, sharing it (to
// the pasteboard: Linux has no share sheet); `reportSelection` (a function
// of a key and whether a selection shows) hears when this label's
// selection comes and goes.
//
// The block's selection measures with its own point size and weight
// (`selectionPointSize`, undefined for a block without one, and
// `selectionSemibold`): they are the label's font, which the system's
// selection uses for its caret and for any text the block's runs leave
// without a format of their own.
//
// A settle makes a label for every block and table cell near the viewport:
// its properties are its ProseLabelSetup's, which does in C++ what they
// ask (its ink and selection colour the theme's, in the appearance in
// force), and makes what a selection needs when one comes.
import QtQuick
import Varn.Conversation 1.0

TextEdit {
    id: label
    property alias styled: setup.styled
    property alias plain: setup.plain
    // A ProseLabelShared: whether a selection may show, what it offers and
    // whom it reports to, as every label of the view has them.
    property alias shared: setup.shared
    property alias selectionPointSize: setup.selectionPointSize
    property alias selectionSemibold: setup.selectionSemibold
    // What the selection offers now: {annotate, savePrompt, share, any, passage}.
    readonly property alias selectionOffer: setup.offer
    signal annotationActivated(string link)

    readOnly: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: plain

    // Fills the document, selects only text that is not blank, sets the
    // selection's font; shows the selection's actions while it offers any;
    // opens links and sends annotation references on.
    ProseLabelSetup { id: setup }
    // Draws the text in the edit's stead, only what the window shows.
    TextEditPainter { edit: label }

    // A copy takes what the selection stands for, the source's own text.
    Keys.onPressed: event => {
        if (event.matches(StandardKey.Copy) && setup.copySelection())
            event.accepted = true
    }

    function annotateSelection() { return setup.annotate() }
    function saveSelectionAsPrompt() { return setup.savePrompt() }
    function shareSelection() { return setup.share() }
}
