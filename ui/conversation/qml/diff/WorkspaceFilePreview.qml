// One workspace file, read-only: its text, selectable; a Markdown file
// rendered; or a note (too large, cannot be shown, unavailable with a retry).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    required property var model
    signal closed()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            PagerButton { glyph: "chevron.backward"; label: L10n.string("common.close"); onActivated: root.closed() }
            MarkedText { Layout.fillWidth: true; text: root.model.title; marks: root.model.titleMarks; font: Theme.fonts.heading; color: Theme.primaryText; elide: MarkedTextItem.ElideMiddle; Accessible.role: Accessible.Heading }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ColumnLayout {
                x: 16
                width: root.width - 32
                BusyIndicatorDots { visible: root.model.loading }
                TextEdit {
                    id: source
                    objectName: "diff-viewer.workspace-source"
                    visible: root.model.showsSource
                    Layout.fillWidth: true
                    textFormat: TextEdit.PlainText
                    MarkedDocument {
                        target: source.textDocument
                        text: source.visible ? root.model.sourceText : ""
                        marks: source.visible ? root.model.sourceMarks : []
                    }
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                    font: Theme.fonts.code
                    color: Theme.primaryText
                    // What the preview draws as marks is copied as the file holds it.
                    Keys.onPressed: event => {
                        if (!event.matches(StandardKey.Copy))
                            return
                        ConversationEnvironment.copyPlainText(root.model.sourceOf(selectionStart, selectionEnd))
                        event.accepted = true
                    }
                }
                // A Markdown file rendered; the views draw no images, so
                // nothing the file names is ever fetched.
                MarkdownTextView {
                    objectName: "diff-viewer.workspace-markdown"
                    visible: root.model.showsMarkdown
                    Layout.fillWidth: true
                    content: visible ? root.model.text : ""
                    isOpenTail: false
                    usesReadingInset: false
                    selectable: true
                    allowsShare: false
                }
                Text { visible: root.model.truncated; text: L10n.string("diff.too_large"); font: Theme.fonts.callout; color: Theme.mutedText }
                Text { visible: root.model.unsupported; text: L10n.string("diff.file_unsupported"); font: Theme.fonts.callout; color: Theme.mutedText }
                Text { visible: root.model.unavailable; text: L10n.string("diffviewer.workspace_unavailable"); font: Theme.fonts.callout; color: Theme.mutedText }
                Button {
                    objectName: "diff-viewer.workspace-file-retry"
                    visible: root.model.unavailable
                    text: L10n.string("common.retry")
                    onClicked: root.model.retry()
                }
            }
        }
    }
}
