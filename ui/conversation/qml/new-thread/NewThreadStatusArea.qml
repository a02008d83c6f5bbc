// The status lines of the new-thread screen: the creation's progress (a line,
// or the creation card while the environment is shown), an image error, an
// unreachable host, a provider error that has no chip, and a failed draft
// save.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

ColumnLayout {
    id: root
    property var model
    readonly property var status: model.status
    spacing: Theme.spacing.tight
    Layout.fillWidth: true

    RowLayout {
        objectName: "new-thread.status"
        visible: root.status.showsLine
        spacing: Theme.spacing.tight
        Accessible.role: Accessible.StaticText
        Accessible.name: root.status.progressText
        BusySpinner {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
        }
        Text {
            text: root.status.progressText
            textFormat: Text.PlainText
            font: Theme.fonts.control
            color: Theme.palette.contentPrimary
        }
    }
    CreationEnvironmentCard {
        visible: root.status.showsCard
        status: root.status
    }
    Text {
        visible: root.status.imageError.length > 0
        text: root.status.imageError
        textFormat: Text.PlainText
        font: Theme.fonts.control
        color: Theme.palette.failure
    }
    DirectoryIssueButton {
        objectName: "new-thread.host-unavailable"
        visible: root.status.hostUnavailable
        title: root.status.hostUnavailableTitle
        detail: root.status.hostUnavailableDetail
        onRetry: root.model.retryHost()
    }
    Text {
        objectName: "new_thread.validation_error"
        visible: root.status.providerError.length > 0
        text: root.status.providerError
        textFormat: Text.PlainText
        font: Theme.fonts.control
        color: Theme.palette.failure
    }
    Text {
        visible: root.status.draftUnsaved.length > 0
        text: root.status.draftUnsaved
        textFormat: Text.PlainText
        font: Theme.fonts.control
        color: Theme.palette.failure
    }
}
