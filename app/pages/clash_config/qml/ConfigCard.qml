import QtQuick
import Orvanta

// One card of the configuration list: name with its check mark, source path, divider and the
// actions ("更新" only for http sources). A tap outside the actions chooses the entry.
Item {
    id: card
    required property int index
    required property string name
    required property string sourcePath
    required property bool checked
    required property bool refreshable
    required property real usageRatio
    required property string usageText
    required property string expiryText
    required property bool expired
    required property string lastUpdateText
    property var texts

    signal chosen()
    signal refreshRequested()
    signal editRequested()
    signal deleteRequested()

    readonly property real pad: Units.dp(30)
    height: body.height + actions.height + 2 * pad

    ClickableView {
        x: Units.dp(30)
        width: parent.width - Units.dp(60)
        height: parent.height
        onClicked: card.chosen()

        Rectangle {
            width: parent.width
            height: card.height
            radius: Units.dp(24)
            color: "#262D4A"
            border.color: Shortcuts.withOpacity("white", 0.06)
        }
        Column {
            id: body
            x: card.pad
            y: card.pad
            width: parent.width - 2 * card.pad
            spacing: Units.dp(12)
            Item {
                width: parent.width
                height: Math.max(nameText.height, mark.height)
                Text {
                    id: nameText
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - mark.width - Units.dp(20)
                    elide: Text.ElideRight
                    text: card.name
                    color: "white"
                    font.pixelSize: Units.sp(32)
                    font.weight: Font.Medium
                }
                AssetImage {
                    id: mark
                    objectName: card.checked ? "checkedMark" : "uncheckedMark"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    asset: Assets.image(card.checked ? "checked.svg" : "uncheck.svg")
                    width: Units.dp(40)
                    height: width
                }
            }
            Text {
                width: parent.width
                elide: Text.ElideMiddle
                text: card.sourcePath
                color: "#8A93B8"
                font.pixelSize: Units.sp(24)
            }
            // What the subscription server said: traffic used of the plan, when it ends, and
            // when the local copy was last replaced.
            Column {
                id: usage
                objectName: "subscriptionUsage"
                width: parent.width
                spacing: Units.dp(8)
                visible: card.usageText !== "" || card.expiryText !== "" || card.lastUpdateText !== ""
                Rectangle {
                    objectName: "usageBar"
                    visible: card.usageRatio >= 0
                    width: parent.width
                    height: Units.dp(10)
                    radius: height / 2
                    color: Shortcuts.withOpacity("white", 0.1)
                    Rectangle {
                        width: parent.width * Math.max(0, card.usageRatio)
                        height: parent.height
                        radius: parent.radius
                        color: card.usageRatio > 0.9 ? "#E54144" : "#23D99A"
                    }
                }
                Item {
                    width: parent.width
                    height: Math.max(usageLabel.height, expiryLabel.height)
                    Text {
                        id: usageLabel
                        objectName: "usageText"
                        text: card.usageText
                        color: "#C5CBE3"
                        font.pixelSize: Units.sp(24)
                    }
                    Text {
                        id: expiryLabel
                        objectName: "expiryText"
                        anchors.right: parent.right
                        text: card.expiryText
                        color: card.expired ? "#E54144" : "#C5CBE3"
                        font.pixelSize: Units.sp(24)
                    }
                }
                Text {
                    objectName: "lastUpdateText"
                    visible: text !== ""
                    text: card.lastUpdateText
                    color: "#8A93B8"
                    font.pixelSize: Units.sp(22)
                }
            }
            Divider {
                width: parent.width
                height: Units.dp(24)
                color: Shortcuts.withOpacity("white", 0.08)
            }
        }
    }

    Row {
        id: actions
        anchors.right: parent.right
        anchors.rightMargin: Units.dp(30) + card.pad
        anchors.bottom: parent.bottom
        anchors.bottomMargin: card.pad
        height: Units.dp(48)
        spacing: Units.dp(36)

        Repeater {
            model: [
                {key: "refresh", icon: "refresh.svg", tint: "white", shown: card.refreshable},
                {key: "edit", icon: "edit.svg", tint: "#23D99A", shown: true},
                {key: "delete", icon: "del.svg", tint: "#E54144", shown: true}
            ]
            delegate: ClickableView {
                required property var modelData
                objectName: "action_" + modelData.key
                visible: modelData.shown
                width: visible ? actionRow.width : 0
                height: actions.height
                onClicked: {
                    if (modelData.key === "refresh")
                        card.refreshRequested()
                    else if (modelData.key === "edit")
                        card.editRequested()
                    else
                        card.deleteRequested()
                }
                Row {
                    id: actionRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Units.dp(8)
                    AssetImage {
                        anchors.verticalCenter: parent.verticalCenter
                        asset: Assets.image(modelData.icon)
                        width: Units.dp(32)
                        height: width
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.texts ? card.texts[modelData.key] : ""
                        color: modelData.tint
                        font.pixelSize: Units.sp(26)
                    }
                }
            }
        }
    }
}
