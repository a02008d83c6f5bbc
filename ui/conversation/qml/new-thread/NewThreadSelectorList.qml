// The list inside a selector panel: the switch-agent row and the branch
// search above, the option rows or the state that stands in for them, and
// the catalogue retry and create-branch footer below. It reports its height
// so the panel fits it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

ColumnLayout {
    id: root
    property var model
    property var list
    spacing: 0
    objectName: "new-thread.selector-list"

    // Reported once the panel has taken the list in: the report moves the
    // panel, which must not happen while the panel's own placement binding
    // still runs (the list is made inside it).
    function reportHeight() { if (implicitHeight > 0) root.model.setPanelContentHeight(implicitHeight) }
    onImplicitHeightChanged: Qt.callLater(reportHeight)
    Component.onCompleted: Qt.callLater(reportHeight)

    MouseArea {
        objectName: "new-thread.cascade.switch-agent"
        visible: root.list.switchAgent
        Layout.fillWidth: true
        implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, switchRow.implicitHeight + 12)
        onClicked: root.model.switchAgent()
        KeyPress.onPressed: root.model.switchAgent()
        KeyPress.group: "new-thread.options"
        Accessible.onPressAction: root.model.switchAgent()
        Accessible.role: Accessible.Button
        Accessible.name: root.list.switchAgentText
        // Both texts wrap to at most two lines. The row's own text is laid
        // out first and the agent's name takes what is left of the row.
        RowLayout {
            id: switchRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 8
            // The spacer between the texts takes its spacing too.
            readonly property real room: Math.max(0, width - switchGlyph.Layout.preferredWidth - 3 * spacing)
            TolmGlyph {
                id: switchGlyph
                Layout.preferredWidth: 20
                name: "person.crop.circle"
                color: Theme.palette.selectorPanelInk
                Accessible.ignored: true
            }
            Text {
                id: switchText
                Layout.preferredWidth: Math.min(implicitWidth, switchRow.room)
                text: root.list.switchAgentText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.fonts.control
                color: Theme.palette.selectorPanelInk
            }
            Item { Layout.fillWidth: true }
            // Qt elides only the end of wrapped text, so the name is cut in
            // its middle to what two lines hold, then wrapped anywhere: a
            // line wrapped so leaves less than one character unused.
            FontMetrics { id: agentTitleFont; font: Theme.fonts.control }
            TextMetrics {
                id: agentTitleMetrics
                font: Theme.fonts.control
                text: root.list.switchAgentTitle
                elide: Text.ElideMiddle
                elideWidth: Math.max(0, 2 * (agentTitle.width - agentTitleFont.maximumCharacterWidth))
            }
            Text {
                id: agentTitle
                visible: root.list.switchAgentTitle.length > 0
                Layout.preferredWidth: Math.min(agentTitleMetrics.advanceWidth + 1,
                                                Math.max(0, switchRow.room - switchText.width))
                horizontalAlignment: Text.AlignRight
                text: agentTitleMetrics.elidedText
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.fonts.control
                color: Theme.palette.selectorPanelInk
                opacity: Theme.tokens.Opacity.secondaryInk
            }
        }
    }
    TextField {
        objectName: "new-thread.branch.search"
        visible: root.list.showsSearch
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: Theme.spacing.block
        placeholderText: root.list.searchPlaceholder
        text: root.list.query
        inputMethodHints: Qt.ImhNoPredictiveText
        onTextEdited: root.model.setBranchQuery(text)
    }

    // The states that stand in for rows.
    DirectoryIssueButton {
        objectName: "new-thread.selector-retry"
        visible: root.list.showsFailure === true
        Layout.alignment: Qt.AlignHCenter
        Layout.margins: Theme.spacing.block
        title: root.list.issueTitle
        detail: root.list.issueDetail
        enabled: !root.list.loading
        onRetry: root.model.retryPanel()
    }
    Text {
        visible: root.list.showsMessage === true
        objectName: root.list.messageAxID
        Layout.fillWidth: true
        Layout.margins: Theme.spacing.block
        text: root.list.messageText
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font: Theme.fonts.control
        color: Theme.palette.contentSecondary
    }
    // Providers still loading: three placeholder rows at the top, read as
    // one element.
    Column {
        objectName: "new-thread.provider-placeholders"
        visible: root.list.placeholderCount > 0
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: root.list.loadingText
        Repeater {
            model: root.list.placeholderCount
            ProviderSkeletonRow {
                width: parent.width
                failed: root.list.failed === true
                Accessible.ignored: true
            }
        }
    }
    ColumnLayout {
        visible: root.list.showsLoading === true
        Layout.alignment: Qt.AlignHCenter
        Layout.margins: Theme.spacing.block
        spacing: Theme.spacing.block
        Accessible.name: root.list.loadingText
        BusySpinner {
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            text: root.list.loadingText
            textFormat: Text.PlainText
            font: Theme.fonts.metadata
            color: Theme.palette.contentSecondary
        }
    }

    // The option rows, by section.
    Repeater {
        model: root.list.groups
        ColumnLayout {
            required property var modelData
            Layout.fillWidth: true
            spacing: 0
            Text {
                visible: modelData.header.length > 0
                Layout.leftMargin: 16
                Layout.topMargin: Theme.spacing.tight
                Layout.bottomMargin: Theme.spacing.inline
                text: modelData.header
                textFormat: Text.PlainText
                font: Theme.fonts.metadata
                color: Theme.palette.contentTertiary
            }
            Repeater {
                model: modelData.rows
                RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 0
                    // An enabled provider still loading stands as its placeholder.
                    ProviderSkeletonRow {
                        visible: modelData.placeholder === true
                        objectName: modelData.placeholder === true ? modelData.axID : ""
                        Layout.fillWidth: true
                        failed: root.list.failed === true
                        Accessible.name: modelData.title
                        Accessible.description: modelData.placeholderValue
                    }
                    MouseArea {
                        visible: modelData.placeholder !== true
                        objectName: modelData.placeholder !== true ? modelData.axID : ""
                        Layout.fillWidth: true
                        implicitHeight: Math.max(Theme.tokens.Spacing.selectorOptionRowHeight,
                                                 optionColumn.implicitHeight + 2 * Theme.tokens.Spacing.selectorOptionVerticalInset)
                        enabled: !modelData.blocked && !modelData.placeholder
                        onClicked: root.model.pickOption(modelData.id)
                        KeyPress.onPressed: root.model.pickOption(modelData.id)
                        KeyPress.group: "new-thread.options"
                        Accessible.onPressAction: if (enabled) root.model.pickOption(modelData.id)
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.title
                        // The row's value ("OK" when selected, else its
                        // title), then its status as the hint.
                        Accessible.description: modelData.accessibleDescription
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: Theme.tokens.Spacing.selectorPanelContentInset
                            anchors.rightMargin: Theme.tokens.Spacing.selectorPanelContentInset
                            spacing: 0
                            opacity: modelData.blocked ? Theme.tokens.Opacity.disabled : 1
                            TolmGlyph {
                                Layout.preferredWidth: Theme.tokens.Spacing.selectorOptionCheckSlot
                                name: "checkmark"
                                color: Theme.palette.selectorPanelInk
                                opacity: modelData.selected ? 1 : 0
                                // It keeps its space on every row but is read only where it shows.
                                Accessible.role: Accessible.Graphic
                                Accessible.ignored: !modelData.selected
                            }
                            TolmGlyph {
                                Layout.preferredWidth: Theme.tokens.Spacing.selectorOptionIconSlot
                                name: root.list.fieldIcon
                                color: Theme.palette.selectorPanelInk
                                Accessible.ignored: true
                            }
                            ColumnLayout {
                                id: optionColumn
                                Layout.leftMargin: Theme.tokens.Spacing.selectorOptionIconTextGap
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    Layout.fillWidth: true
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: root.list.titleLines
                                    wrapMode: Text.Wrap
                                    font: Theme.fonts.body
                                    color: Theme.palette.selectorPanelInk
                                }
                                Text {
                                    objectName: modelData.subtitleAxID
                                    visible: modelData.subtitle.length > 0
                                    Layout.fillWidth: true
                                    text: modelData.subtitle
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font: Theme.fonts.metadata
                                    color: modelData.subtitleIsStatus ? Theme.palette.contentSecondary
                                                                                : Theme.palette.selectorPanelInk
                                    opacity: modelData.subtitleIsStatus ? 1 : Theme.tokens.Opacity.secondaryInk
                                }
                            }
                        }
                    }
                    DirectoryIssueButton {
                        visible: modelData.blocked && modelData.issueTitle.length > 0
                        Layout.rightMargin: 16
                        iconOnly: true
                        title: modelData.issueTitle
                        detail: root.list.optionIssueDetail
                        onRetry: root.model.retryPanel()
                    }
                }
            }
        }
    }

    // The footer.
    DirectoryIssueButton {
        objectName: "new-thread.selector-retry"
        visible: root.list.issueInFooter
        Layout.leftMargin: 16
        title: root.list.issueTitle
        detail: root.list.issueDetail
        enabled: !root.list.loading
        onRetry: root.model.retryPanel()
    }
    ColumnLayout {
        visible: root.list.createsBranch === true
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacing.inline
        spacing: 0
        Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; implicitHeight: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            MouseArea {
                objectName: "new-thread.branch.create"
                Layout.fillWidth: true
                implicitHeight: Theme.tokens.Spacing.minimumHit
                enabled: root.list.base !== undefined && root.list.base.length > 0
                onClicked: root.model.beginNewBranch(root.list.base)
                KeyPress.onPressed: root.model.beginNewBranch(root.list.base)
                Accessible.onPressAction: if (enabled) root.model.beginNewBranch(root.list.base)
                Accessible.role: Accessible.Button
                Accessible.name: root.list.createTitle || ""
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    TolmGlyph { name: "plus"; color: Theme.palette.selectorPanelInk }
                    Text {
                        text: root.list.createTitle || ""
                        textFormat: Text.PlainText
                        font: Theme.fonts.control
                        color: Theme.palette.selectorPanelInk
                    }
                    Item { Layout.fillWidth: true }
                }
            }
            MouseArea {
                objectName: "new-thread.branch.new-base"
                visible: root.list.bases !== undefined && root.list.bases.length >= 2
                implicitWidth: Theme.tokens.Spacing.minimumHit
                implicitHeight: Theme.tokens.Spacing.minimumHit
                onClicked: baseMenu.open()
                KeyPress.onPressed: baseMenu.open()
                Accessible.onPressAction: baseMenu.open()
                Accessible.role: Accessible.Button
                Accessible.name: root.list.baseMenuLabel || ""
                TolmGlyph { anchors.centerIn: parent; name: "ellipsis"; color: Theme.palette.selectorPanelInk }
                Menu {
                    id: baseMenu
                    Repeater {
                        model: root.list.bases || []
                        MenuItem {
                            required property var modelData
                            text: modelData.title
                            contentItem: PlainControlText {}
                            onTriggered: root.model.beginNewBranch(modelData.id)
                        }
                    }
                }
            }
        }
    }
}
