// The transcript's smaller cards: progress steps, usage, the blocked pill,
// a day row, tags, the navigation title and prompt suggestions.
import QtQuick
import Varn.Conversation 1.0

Column {
    x: 16
    y: 16
    width: parent.width - 32
    spacing: 16
    Row {
        spacing: 16
        ConversationNavigationTitle { width: 280; title: "Fix the flaky test"; projectName: "varn-kiv"; hostName: "studio" }
        ConversationNavigationMoreLabel {}
    }
    ProgressSteps { model: progressSteps; width: parent.width }
    UsageIndicator { objectName: "fixture.usage.wide"; model: usageWide; width: parent.width }
    UsageIndicator { objectName: "fixture.usage.narrow"; model: usageNarrow; width: 120 }
    BlockedStatusPill { model: blockedPill }
    DaySeparatorView { width: parent.width; text: "Yesterday" }
    Row {
        spacing: 8
        TolmTagCapsule { objectName: "fixture.tag.review"; text: "review" }
        TolmTagCapsule { objectName: "fixture.tag.release"; text: "release" }
    }
    SuggestionChips { model: suggestions }
}
