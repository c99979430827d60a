import QtQuick
import Orvanta

// A group row: the selection dot, the decoded name, the type tag and, for a chooser, the arrow.
ClickableView {
    id: row
    property string name
    property string typeTag
    property bool selected: false
    property bool showArrow: false
    property real indent: Units.dp(40)
    width: parent ? parent.width : 0
    height: Units.dp(96)

    Item {
        width: row.width
        height: row.height
        Rectangle {
            id: dot
            objectName: "selectionDot"
            x: row.indent
            anchors.verticalCenter: parent.verticalCenter
            width: Units.dp(14)
            height: width
            radius: width / 2
            color: "#23D99A"
            visible: row.selected
        }
        Text {
            id: nameText
            anchors.left: dot.right
            anchors.leftMargin: Units.dp(20)
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - x - tag.width - Units.dp(140))
            elide: Text.ElideRight
            text: row.name
            color: "white"
            font.pixelSize: Units.sp(28)
        }
        Rectangle {
            id: tag
            anchors.left: nameText.right
            anchors.leftMargin: Units.dp(16)
            anchors.verticalCenter: parent.verticalCenter
            width: tagText.implicitWidth + Units.dp(20)
            height: Units.dp(38)
            radius: Units.dp(8)
            color: Shortcuts.withOpacity("#23D99A", 0.15)
            Text {
                id: tagText
                anchors.centerIn: parent
                text: row.typeTag
                color: "#23D99A"
                font.pixelSize: Units.sp(20)
            }
        }
        AssetImage {
            visible: row.showArrow
            anchors.right: parent.right
            anchors.rightMargin: Units.dp(40)
            anchors.verticalCenter: parent.verticalCenter
            asset: Assets.image("right_arrow.svg")
            width: Units.dp(28)
            height: width
        }
    }
}
