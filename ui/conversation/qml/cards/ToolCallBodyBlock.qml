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
        property string tone: "neutral"
        width: root.width
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
        font.family: Theme.fonts.code.family
        font.pixelSize: Theme.fonts.metadata.pixelSize
        color: tone === "removed" ? Theme.palette.failure : tone === "added" ? Theme.palette.success : Theme.primaryText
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
        visible: root.blocks && root.blocks.contentKind === "plain"
        text: root.blocks ? root.blocks.plain : ""
    }
    Mono {
        visible: root.blocks && root.blocks.contentKind === "parsedDiff" && root.blocks.metadata !== ""
        text: root.blocks ? root.blocks.metadata : ""
    }
    Repeater {
        model: root.blocks && root.blocks.contentKind === "parsedDiff" ? root.blocks.hunks : []
        delegate: DiffHunkView {
            required property var modelData
            width: root.width
            hunk: modelData
        }
    }
    Repeater {
        model: root.blocks && root.blocks.contentKind === "diffLines" ? root.blocks.lines : []
        delegate: Mono {
            required property var modelData
            text: modelData.text
            tone: modelData.tone
        }
    }
    Quiet {
        visible: root.blocks && root.blocks.contentKind === "replacement" && root.blocks.hasRemoved
        text: root.blocks ? root.blocks.removedLabel : ""
    }
    Mono {
        visible: root.blocks && root.blocks.contentKind === "replacement" && root.blocks.hasRemoved
        text: root.blocks ? root.blocks.removed : ""
        tone: "removed"
    }
    Quiet {
        visible: root.blocks && root.blocks.contentKind === "replacement" && root.blocks.hasWritten
        text: root.blocks ? root.blocks.writtenLabel : ""
    }
    Mono {
        visible: root.blocks && root.blocks.contentKind === "replacement" && root.blocks.hasWritten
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
