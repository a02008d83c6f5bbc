// The detail of every other call: its description, the body's captions and
// the body drawn by its style (plain text, parsed hunks or coloured lines of
// a diff, a before and after pair), then a cutoff notice when it was cut.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Column {
    id: root
    property var blocks
    objectName: "fixture.tool-call.details"
    topPadding: Theme.spacing.tight
    spacing: Theme.spacing.tight
    Accessible.role: Accessible.Grouping

    component Mono: Text {
        // A palette colour's name; "" for the plain text's.
        property string ink: ""
        width: root.width
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
        font.family: Theme.fonts.code.family
        font.pixelSize: Theme.fonts.metadata.pixelSize
        color: ink.length > 0 ? Theme.palette[ink] : Theme.primaryText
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
        visible: !!root.blocks && root.blocks.showsPlain
        text: root.blocks ? root.blocks.plain : ""
    }
    Mono {
        visible: !!root.blocks && root.blocks.showsMetadata
        text: root.blocks ? root.blocks.metadata : ""
    }
    Repeater {
        model: root.blocks && root.blocks.showsHunks ? root.blocks.hunks : []
        delegate: DiffHunkView {
            required property var modelData
            width: root.width
            hunk: modelData
        }
    }
    Repeater {
        model: root.blocks && root.blocks.showsLines ? root.blocks.lines : []
        delegate: Mono {
            required property var modelData
            text: modelData.text
            ink: modelData.ink
        }
    }
    Quiet {
        visible: !!root.blocks && root.blocks.showsRemoved
        text: root.blocks ? root.blocks.removedLabel : ""
    }
    Mono {
        visible: !!root.blocks && root.blocks.showsRemoved
        text: root.blocks ? root.blocks.removed : ""
        ink: "failure"
    }
    Quiet {
        visible: !!root.blocks && root.blocks.showsWritten
        text: root.blocks ? root.blocks.writtenLabel : ""
    }
    Mono {
        visible: !!root.blocks && root.blocks.showsWritten
        text: root.blocks ? root.blocks.written : ""
    }
    Text {
        visible: root.blocks && root.blocks.truncated
        text: root.blocks ? root.blocks.cutoffText : ""
        textFormat: Text.PlainText
        font: Theme.fonts.metadata
        color: Theme.palette.contentTertiary
    }
}
