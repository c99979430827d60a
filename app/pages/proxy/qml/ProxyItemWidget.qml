import QtQuick
import Orvanta

// A node row: the selection dot, the decoded name, the latency (tested once when the row is
// created) and, for a chooser, the arrow.
ClickableView {
    id: row
    property string name
    property bool selected: false
    property bool showArrow: false
    readonly property alias latency: latency
    width: parent ? parent.width : 0
    height: Units.dp(96)

    ProxyItemLatency {
        id: latency
        nodeName: row.name
    }

    Item {
        width: row.width
        height: row.height
        Rectangle {
            id: dot
            x: Units.dp(40)
            anchors.verticalCenter: parent.verticalCenter
            width: Units.dp(14)
            height: width
            radius: width / 2
            color: "#23D99A"
            visible: row.selected
        }
        Text {
            anchors.left: dot.right
            anchors.leftMargin: Units.dp(20)
            anchors.right: latencyText.left
            anchors.rightMargin: Units.dp(20)
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            text: row.name
            color: "white"
            font.pixelSize: Units.sp(28)
        }
        // A fixed size: the latency does not follow the screen scaling.
        Text {
            id: latencyText
            objectName: "latencyText"
            anchors.right: arrow.visible ? arrow.left : parent.right
            anchors.rightMargin: arrow.visible ? Units.dp(16) : Units.dp(40)
            anchors.verticalCenter: parent.verticalCenter
            text: latency.text
            color: latency.color
            font.pixelSize: 12
        }
        AssetImage {
            id: arrow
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
