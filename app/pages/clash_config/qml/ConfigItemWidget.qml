import QtQuick
import Orvanta

// The header of a collapsible section: the arrow (turned half a turn while closed), the title
// and an empty trailing box. A tap opens or closes the section.
ClickableView {
    id: section
    property string title
    property bool expanded: true
    signal toggled()

    width: parent ? parent.width : 0
    height: Units.dp(88)
    onClicked: toggled()

    Item {
        width: section.width
        height: section.height
        AssetImage {
            id: arrow
            x: Units.dp(40)
            anchors.verticalCenter: parent.verticalCenter
            asset: Assets.image("arrow.svg")
            width: Units.dp(28)
            height: width
            rotation: section.expanded ? 0 : 180
        }
        Text {
            anchors.left: arrow.right
            anchors.leftMargin: Units.dp(16)
            anchors.right: trailing.left
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            text: section.title
            color: "white"
            font.pixelSize: Units.sp(30)
            font.weight: Font.Medium
        }
        Item {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: Units.dp(40)
            width: Units.dp(44)
            height: parent.height
        }
    }
}
