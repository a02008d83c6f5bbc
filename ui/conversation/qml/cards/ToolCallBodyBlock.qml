// The detail of every other call: its description, the body's captions and
// the body drawn by its style (plain text, parsed hunks or coloured lines of
// a diff, a before and after pair), then a cutoff notice when it was cut.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Column {
    id: root
    property var blocks
    readonly property var body: root.blocks ? root.blocks.body : null
    objectName: "fixture.tool-call.details"
    topPadding: Theme.spacing.tight
    spacing: Theme.spacing.tight
    Accessible.role: Accessible.Grouping

    // A text of the body as code is drawn: its invisible controls and
    // look-alike letters as marks on their tint (`styled`, from the body block).
    component Mono: TextEdit {
        id: mono
        // A palette colour's name; "" for the plain text's.
        property string ink: ""
        property var styled
        width: root.width
        readOnly: true
        selectByMouse: false
        activeFocusOnPress: false
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAnywhere
        font.family: Theme.fonts.code.family
        font.pixelSize: Theme.fonts.metadata.pixelSize
        color: ink.length > 0 ? Theme.palette[ink] : Theme.primaryText
        Accessible.role: Accessible.StaticText
        StyledDocument { target: mono.textDocument; text: mono.styled }
    }
    component Quiet: Text {
        width: root.width
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.fonts.metadata
        color: Theme.palette.contentTertiary
    }

    Text {
        visible: root.blocks && root.blocks.description !== ""
        width: root.width
        text: root.blocks ? root.blocks.description : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.fonts.control
        color: root.blocks && root.blocks.descriptionProminent ? Theme.primaryText : Theme.secondaryText
    }
    Repeater {
        model: root.blocks ? root.blocks.captions : []
        delegate: Quiet {
            required property string modelData
            text: modelData
        }
    }
    Mono {
        visible: !!root.body && root.body.showsPlain
        styled: root.body ? root.body.styledPlain : undefined
        Accessible.name: root.body ? root.body.plain : ""
    }
    Mono {
        visible: !!root.body && root.body.showsMetadata
        styled: root.body ? root.body.styledMetadata : undefined
        Accessible.name: root.body ? root.body.metadata : ""
    }
    Repeater {
        model: root.body && root.body.showsHunks ? root.body.hunks : []
        delegate: DiffHunkView {
            required property var modelData
            width: root.width
            hunk: modelData
        }
    }
    Repeater {
        model: root.body && root.body.showsLines ? root.body.lines : []
        delegate: Mono {
            required property var modelData
            styled: modelData.styled
            ink: modelData.ink
            Accessible.name: modelData.text
        }
    }
    Quiet {
        visible: !!root.body && root.body.showsRemoved
        text: root.body ? root.body.removedLabel : ""
    }
    Mono {
        visible: !!root.body && root.body.showsRemoved
        styled: root.body ? root.body.styledRemoved : undefined
        Accessible.name: root.body ? root.body.removed : ""
        ink: "failure"
    }
    Quiet {
        visible: !!root.body && root.body.showsWritten
        text: root.body ? root.body.writtenLabel : ""
    }
    Mono {
        visible: !!root.body && root.body.showsWritten
        styled: root.body ? root.body.styledWritten : undefined
        Accessible.name: root.body ? root.body.written : ""
    }
    Text {
        visible: root.blocks && root.blocks.truncated
        text: root.blocks ? root.blocks.cutoffText : ""
        textFormat: Text.PlainText
        font: Theme.fonts.metadata
        color: Theme.palette.contentTertiary
    }
}
