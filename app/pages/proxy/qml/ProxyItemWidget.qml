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
    /// The page's rows: the row's own result goes there too (sorting, "test all").
    property alias results: latency.results
    /// What the latency slot shows: the row's own test unless the page passes the rows' last.
    property string latencyText: latency.text
    property color latencyColor: latency.color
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
            text: row.latencyText
            color: row.latencyColor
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
