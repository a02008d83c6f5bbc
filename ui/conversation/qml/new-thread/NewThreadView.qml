// The new-thread screen: the status area, the resume buttons and the
// configuration area (environment entry, selector rows, approval menu) in a
// scrolling form while no creation runs, the status alone while one does, the
// composer with its chips below, and the selector panel, the alerts and the
// environment picker over the page. Everything it shows comes from the view
// model; it only reports taps, texts and geometry back.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: page
    property var model
    property var composer: null

    objectName: "new-thread.page"
    onWidthChanged: model.setPageSize(width, height)
    onHeightChanged: model.setPageSize(width, height)
    Component.onCompleted: {
        model.setPageSize(width, height)
        model.appear()
    }

    // While the owner holds the layout (a back transition) the page keeps
    // the height it had last, whatever room it is given meanwhile.
    ColumnLayout {
        id: pageColumn
        objectName: "new-thread.page-column"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: page.model.fixedPageHeight > 0 ? page.model.fixedPageHeight : page.height
        spacing: 0
        clip: true

        // The title, after the way back where the owner gives one: its
        // glyph at the title's height, its press area the minimum hit.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.spacing.rowInset
            spacing: Theme.spacing.inline
            Item {
                objectName: "new-thread.back"
                visible: page.model.offersBack
                implicitWidth: backGlyph.implicitWidth
                implicitHeight: title.implicitHeight
                KeyPress.onPressed: page.model.viewThreads()
                Accessible.role: Accessible.Button
                Accessible.name: page.model.backLabel
                Accessible.onPressAction: page.model.viewThreads()
                TolmGlyph {
                    id: backGlyph
                    anchors.centerIn: parent
                    name: "chevron.backward"
                    color: Theme.palette.contentPrimary
                }
                MinimumHitArea { onClicked: page.model.viewThreads() }
            }
            Text {
                id: title
                objectName: "new-thread.title"
                Layout.fillWidth: true
                text: page.model.title
                textFormat: Text.PlainText
                font: Theme.fonts.title
                color: Theme.palette.contentPrimary
            }
        }

        // The form, while there is no creation or it failed.
        Flickable {
            id: form
            // Brings the row into view with the least scroll (none when it
            // shows already).
            function reveal(item) {
                if (!item || !item.visible) return
                const top = item.mapToItem(formColumn, 0, 0).y + formColumn.y
                const bottom = top + item.height
                let y = contentY
                if (top < y) y = top
                else if (bottom > y + height) y = bottom - height
                contentY = Math.max(0, Math.min(y, Math.max(0, contentHeight - height)))
            }
            Connections {
                target: page.model
                function onScrollToRow(field, toEnvironmentEntry) {
                    // The errors that ask for the scroll also add status
                    // lines and chips: lay those out first, inner layouts
                    // before the ones that hold them, so the row is sought
                    // where it now stands.
                    for (const layout of [chips.chipRow, chips, composerArea, statusArea, configuration, formColumn,
                                          pageColumn]) {
                        layout.ensurePolished()
                    }
                    if (toEnvironmentEntry) {
                        form.reveal(environmentEntry)
                        return
                    }
                    for (let i = 0; i < rowRepeater.count; ++i) {
                        const row = rowRepeater.itemAt(i)
                        if (row && row.row.field === field) {
                            form.reveal(row)
                            return
                        }
                    }
                }
            }
            // Not there while the composer takes the page: neither pressed
            // nor read out.
            visible: page.model.showsSelectors && !page.model.composerFullscreen
            Layout.fillWidth: true
            Layout.fillHeight: true
            // A scrolled form stays under the title and above the chips.
            clip: true
            contentHeight: formColumn.implicitHeight + Theme.spacing.block
            interactive: !page.model.composerFullscreen
            onMovementStarted: page.forceActiveFocus()
            // A tap on the form closes the composer's plus menu. This
            // handler takes the taps on blank parts of the form (it sits on
            // the form itself: handlers in a Flickable's content never see
            // a tap); a row or button takes its own tap, and the action it
            // calls closes the menu as well.
            TapHandler {
                parent: form
                gesturePolicy: TapHandler.DragThreshold
                onTapped: page.model.formTapped()
            }
            // In the composer's column, so a wide page keeps the rows by it.
            ColumnLayout {
                id: formColumn
                readonly property real inset: page.model.columnInset(form.width) + Theme.spacing.rowInset
                objectName: "new-thread.form-column"
                x: inset
                y: Theme.spacing.block
                width: Math.max(0, form.width - 2 * inset)
                spacing: Theme.spacing.block
                NewThreadStatusArea { id: statusArea; model: page.model }
                Repeater {
                    model: page.model.resumeButtons
                    Button {
                        Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                        required property var modelData
                        objectName: modelData.axID
                        text: modelData.title
                        contentItem: PlainControlText {}
                        onClicked: page.model.resume(modelData.id)
                    }
                }
                ColumnLayout {
                    id: configuration
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.tokens.Spacing.selectorLeadingInset
                    Layout.bottomMargin: Theme.spacing.inline
                    spacing: 0
                    enabled: page.model.canEditDraft
                    NewThreadEnvironmentEntry { id: environmentEntry; model: page.model }
                    // Keyed by field: a row that changes is redrawn in
                    // place, so its delegate (and the frame it reported)
                    // stays.
                    Repeater {
                        id: rowRepeater
                        model: page.model.rows
                        NewThreadSelectorRow {
                            model: page.model
                            pageItem: page
                        }
                    }
                    NewThreadApprovalSelector {
                        visible: page.model.approval.shown
                        model: page.model
                    }
                }
            }
        }

        // The status alone while a creation runs or after it succeeded, in
        // the whole room under the title (in the form's column): at its top
        // while the creation environment shows, else in its middle.
        Item {
            objectName: "new-thread.status-face"
            visible: !page.model.showsSelectors && !page.model.composerFullscreen
            Layout.fillWidth: true
            Layout.fillHeight: true
            NewThreadStatusArea {
                readonly property real inset: page.model.columnInset(parent.width) + Theme.spacing.rowInset
                model: page.model
                x: inset
                width: Math.max(0, parent.width - 2 * inset)
                height: implicitHeight
                y: page.model.showsCreationEnvironment ? Theme.spacing.block : Math.max(0, (parent.height - height) / 2)
            }
        }

        // The composer area, with the fork row and the chips above the card.
        ColumnLayout {
            id: composerArea
            visible: !page.model.showsCreationEnvironment
            // In the conversation screen's one column, centred in a wide page.
            Layout.fillWidth: true
            Layout.maximumWidth: page.model.composerColumnWidth(page.width) - 2 * Theme.spacing.rowInset
            Layout.alignment: Qt.AlignHCenter
            // At its own height, the form above taking the rest (a layout in
            // a layout would fill by default and leave the form none); the
            // whole page while the composer is full screen.
            Layout.fillHeight: page.model.composerFullscreen
            Layout.leftMargin: Theme.spacing.rowInset
            Layout.rightMargin: Theme.spacing.rowInset
            Layout.bottomMargin: Theme.spacing.tight
            spacing: Theme.spacing.tight
            RowLayout {
                objectName: "newThread.forkContext"
                visible: page.model.forkAttachment.shown
                Layout.fillWidth: true
                TolmGlyph { name: "arrow.triangle.branch"; color: Theme.palette.contentSecondary }
                Text {
                    Layout.fillWidth: true
                    text: page.model.forkAttachment.text || ""
                    textFormat: Text.PlainText
                    font: Theme.fonts.metadata
                    color: Theme.palette.contentSecondary
                }
                MouseArea {
                    objectName: "newThread.removeForkContext"
                    implicitWidth: Theme.tokens.Spacing.minimumHit
                    implicitHeight: Theme.tokens.Spacing.minimumHit
                    enabled: page.model.forkAttachment.removeEnabled
                    onClicked: page.model.removeForkAttachment()
                    Accessible.role: Accessible.Button
                    Accessible.name: page.model.forkAttachment.removeLabel
                    TolmGlyph { anchors.centerIn: parent; name: "xmark"; color: Theme.palette.contentSecondary }
                }
            }
            NewThreadFeedback { id: chips; model: page.model }
            Loader {
                objectName: "new-thread.composer"
                Layout.fillWidth: true
                Layout.fillHeight: page.model.composerFullscreen
                active: page.composer !== null
                enabled: page.model.canEditDraft
                sourceComponent: ComposerCard { model: page.composer }
            }
        }
    }

    // Escape closes the open panel and gives the focus back to the row that
    // opened it; a panel opened from the keyboard takes the focus, on its
    // chosen option or its first once it has them (the panel itself until
    // then, whose Tab and arrows go on to its controls), and keeps it while
    // its list changes
    // (an agent picked turns it to the agent's models). Escape that nothing
    // open takes goes back out of the page.
    property Item focusBeforePanel: null
    readonly property bool panelOpen: page.model.visibleSelector.length > 0
    property bool panelHasKeyboard: false
    // The row whose panel closed last: the branch alert it led to gives
    // the focus back to it.
    property Item lastPanelOpener: null
    function focusIntoPanel() {
        if (!page.panelOpen || !page.panelHasKeyboard) return
        const at = page.Window.activeFocusItem
        if (KeyboardFocus.within(panel, at) && !KeyboardFocus.restsNowhere(at)) return
        const axID = panel.shown.list ? panel.shown.list.entryAxID : ""
        const entry = axID.length > 0 ? KeyboardFocus.entryControlIn(panel, axID) : null
        if (entry && entry.objectName === axID) entry.forceActiveFocus(Qt.TabFocusReason)
        else if (at !== panel) panel.forceActiveFocus(Qt.TabFocusReason)
    }
    onPanelOpenChanged: {
        if (panelOpen) {
            page.focusBeforePanel = page.Window.activeFocusItem
            page.panelHasKeyboard = KeyboardFocus.ringShown
            Qt.callLater(page.focusIntoPanel)
            // Escape closes a panel a click opened wherever the focus is
            // on the page (the branch search field, the composer), and
            // where it was on nothing.
            if (!KeyboardFocus.within(page, page.focusBeforePanel)) page.forceActiveFocus(Qt.OtherFocusReason)
        } else {
            page.panelHasKeyboard = false
            if (page.focusBeforePanel) page.focusBeforePanel.forceActiveFocus(Qt.OtherFocusReason)
            page.lastPanelOpener = page.focusBeforePanel
            page.focusBeforePanel = null
        }
    }
    Connections {
        target: page.Window.window
        enabled: page.panelHasKeyboard
        // The focused option went with the list it stood in.
        function onActiveFocusItemChanged() {
            if (KeyboardFocus.restsNowhere(page.Window.activeFocusItem)) Qt.callLater(page.focusIntoPanel)
        }
    }
    Keys.onEscapePressed: (event) => {
        if (page.panelOpen) page.model.closePanel()
        else if (page.model.offersBack) page.model.viewThreads()
        else event.accepted = false
    }

    // The selector panel over the page: a dim layer that closes it, and the
    // panel at its row.
    MouseArea {
        anchors.fill: parent
        visible: page.model.visibleSelector.length > 0
        onClicked: page.model.closePanel()
        Accessible.ignored: !visible
    }
    Rectangle {
        id: panel
        readonly property var placement: page.model.panel
        readonly property bool open: placement.shown === true && placement.placed === true
        // What the panel showed last: kept while it fades out.
        property var shown: ({})
        onPlacementChanged: if (placement.shown === true && placement.placed === true) shown = placement
        Component.onCompleted: if (open) shown = placement
        // A capture holds every motion where it ends.
        readonly property bool animates: ConversationEnvironment.capturePhase === undefined
        readonly property var motion: page.model.panelMotion(Theme.reduceMotion, !open)
        visible: opacity > 0
        enabled: open
        opacity: open ? 1 : 0
        // Its controls take the focus once they show.
        onOpacityChanged: if (opacity >= 1 && activeFocus) Qt.callLater(page.focusIntoPanel)
        scale: open ? 1 : motion.startScale
        transformOrigin: shown.opensUpward ? Item.Bottom : Item.Top
        x: shown.leading || 0
        width: shown.width || 0
        height: Math.min(shown.maxHeight || 0, listColumn.implicitHeight + 2 * Theme.tokens.Spacing.selectorPanelVerticalInset)
        y: shown.opensUpward ? Math.max(0, (shown.spaceAbove || 0) - height) : (shown.topOffset || 0)
        radius: Theme.tokens.Spacing.selectorPanelRadius
        clip: true
        color: Theme.palette.selectorPanelBackground
        // The keys stay in the open panel: Tab goes round its controls, an
        // arrow from the panel itself to its first or last.
        TabOrder.fence: open
        Accessible.role: Accessible.List
        Accessible.name: panel.shown.list ? panel.shown.list.title : ""
        Keys.onPressed: (event) => {
            if (!KeyboardFocus.stepsInGroup(event.key, event.modifiers)) return
            const entry = KeyboardFocus.entryControlIn(panel, "")
            if (entry) entry.forceActiveFocus(Qt.TabFocusReason)
            event.accepted = true
        }
        Behavior on opacity {
            enabled: panel.animates
            NumberAnimation {
                duration: panel.motion.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: panel.motion.curve
            }
        }
        Behavior on scale {
            enabled: panel.animates && panel.motion.startScale !== 1
            NumberAnimation {
                duration: panel.motion.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: panel.motion.curve
            }
        }
        Flickable {
            anchors.fill: parent
            anchors.topMargin: Theme.tokens.Spacing.selectorPanelVerticalInset
            anchors.bottomMargin: Theme.tokens.Spacing.selectorPanelVerticalInset
            contentHeight: listColumn.implicitHeight
            clip: true
            Loader {
                id: listColumn
                width: parent.width
                active: panel.shown.shown === true
                sourceComponent: NewThreadSelectorList {
                    width: panel.width
                    model: page.model
                    list: panel.shown.list
                }
                // Options that came to a panel the keyboard holds.
                onImplicitHeightChanged: if (panel.activeFocus) Qt.callLater(page.focusIntoPanel)
            }
        }
    }

    // The branch-creation alert.
    Popup {
        id: branchAlert
        readonly property var alert: page.model.branchAlert
        visible: alert.shown
        modal: true
        anchors.centerIn: parent
        width: Math.min(page.width - 48, 360)
        closePolicy: Popup.CloseOnEscape
        // It takes the keys as it opens, the name field first.
        focus: true
        onClosed: {
            if (alert.shown) page.model.cancelNewBranch()
            Qt.callLater(() => {
                if (page.lastPanelOpener && KeyboardFocus.restsNowhere(page.Window.activeFocusItem))
                    page.lastPanelOpener.forceActiveFocus(Qt.OtherFocusReason)
            })
        }
        contentItem: Item {
            implicitWidth: branchAlertColumn.implicitWidth
            implicitHeight: branchAlertColumn.implicitHeight
            FocusRing {}
            ColumnLayout {
                id: branchAlertColumn
                anchors.fill: parent
                spacing: Theme.spacing.block
                Text {
                    text: branchAlert.alert.title
                    textFormat: Text.PlainText
                    font: Theme.fonts.heading
                    color: Theme.palette.contentPrimary
                }
                Text {
                    visible: branchAlert.alert.message.length > 0
                    Layout.fillWidth: true
                    text: branchAlert.alert.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.fonts.metadata
                    color: Theme.palette.contentSecondary
                }
                TextField {
                    objectName: "new-thread.branch.new-name"
                    focus: true
                    Layout.fillWidth: true
                    placeholderText: branchAlert.alert.placeholder
                    text: branchAlert.alert.name
                    inputMethodHints: Qt.ImhNoPredictiveText
                    onTextEdited: page.model.setBranchName(text)
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    Button {
                        Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                        objectName: "new-thread.branch.new-cancel"
                        text: branchAlert.alert.cancelTitle
                        contentItem: PlainControlText {}
                        flat: true
                        onClicked: page.model.cancelNewBranch()
                    }
                    Button {
                        Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                        objectName: "new-thread.branch.new-confirm"
                        text: branchAlert.alert.confirmTitle
                        contentItem: PlainControlText {}
                        enabled: branchAlert.alert.confirmEnabled
                        onClicked: page.model.confirmNewBranch()
                    }
                }
            }
        }
    }

    // The recreate alert of an unknown-outcome failure.
    Popup {
        id: recreateAlert
        visible: page.model.confirmsRecreation
        modal: true
        anchors.centerIn: parent
        width: Math.min(page.width - 48, 360)
        closePolicy: Popup.CloseOnEscape
        onClosed: if (page.model.confirmsRecreation) page.model.cancelRecreation()
        contentItem: ColumnLayout {
            spacing: Theme.spacing.block
            Text {
                text: L10n.string("new_thread.review.recreate")
                textFormat: Text.PlainText
                font: Theme.fonts.heading
                color: Theme.palette.contentPrimary
            }
            Text {
                Layout.fillWidth: true
                text: L10n.string("new_thread.review.detail")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.metadata
                color: Theme.palette.contentSecondary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button { Layout.minimumHeight: Theme.tokens.Spacing.minimumHit; text: L10n.string("common.cancel"); flat: true; onClicked: page.model.cancelRecreation() }
                Button { Layout.minimumHeight: Theme.tokens.Spacing.minimumHit; text: L10n.string("new_thread.review.recreate"); onClicked: page.model.confirmRecreation() }
            }
        }
    }

    // The environment picker sheet, over a dimmed page.
    Rectangle {
        anchors.fill: parent
        visible: page.model.showingEnvironmentPicker
        color: "#66000000"
        MouseArea { anchors.fill: parent }
    }
    Loader {
        id: environmentSheet
        anchors.fill: parent
        anchors.margins: 24
        anchors.topMargin: 48
        active: page.model.showingEnvironmentPicker
        sourceComponent: NewThreadEnvironmentPicker { picker: page.model.environmentPicker }
        // The keyboard's focus goes into the sheet and stays in it while it
        // is open (Tab from its last control comes round to its first);
        // once it closes, back to the row that opened it.
        property Item focusBefore: null
        function focusInside() {
            const first = environmentSheet.item ? environmentSheet.item.nextItemInFocusChain(true) : null
            if (first && environmentSheet.item.contains(environmentSheet.item.mapFromItem(first, 0, 0)))
                first.forceActiveFocus(Qt.TabFocusReason)
        }
        onLoaded: {
            environmentSheet.focusBefore = page.Window.activeFocusItem
            if (KeyboardFocus.ringShown) Qt.callLater(environmentSheet.focusInside)
        }
        onActiveChanged: {
            if (!active && environmentSheet.focusBefore) {
                environmentSheet.focusBefore.forceActiveFocus(Qt.OtherFocusReason)
                environmentSheet.focusBefore = null
            }
        }
        Connections {
            target: page.Window.window
            enabled: environmentSheet.item !== null && KeyboardFocus.ringShown
            function onActiveFocusItemChanged() {
                const at = page.Window.activeFocusItem
                if (at && environmentSheet.item && !environmentSheet.item.contains(environmentSheet.item.mapFromItem(at, 0, 0)))
                    Qt.callLater(environmentSheet.focusInside)
            }
        }
    }
    // Over everything the screen draws: the ring of the keyboard's focus.
    FocusRing {}
}
