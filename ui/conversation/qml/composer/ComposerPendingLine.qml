// The send waiting for the owner's answer: a progress indicator with its
// line, one element for accessibility.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

RowLayout {
    id: root
    required property var sending
    objectName: "fixture.composer.submission.pending"
    Layout.fillWidth: true
    spacing: Theme.spacing.inline
    Accessible.role: Accessible.ProgressBar
    Accessible.name: root.sending.pendingText
    BusyIndicatorDots {
        objectName: "fixture.composer.submission.progress"
        Layout.alignment: Qt.AlignVCenter
        color: Theme.palette.contentSecondary
        Accessible.ignored: true
    }
    Text {
        Layout.fillWidth: true
        text: root.sending.pendingText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fonts.metadata.family
        font.pixelSize: Theme.fonts.metadata.pixelSize
        color: Theme.palette.contentSecondary
        Accessible.ignored: true
    }
}
