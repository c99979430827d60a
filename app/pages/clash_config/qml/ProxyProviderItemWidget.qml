import QtQuick
import Orvanta

// A provider row of the detail: its name as stored and an arrow; a tap opens its node page.
ClickableView {
    id: row
    property string name
    width: parent ? parent.width : 0
    height: Units.dp(88)

    Item {
        width: row.width
        height: row.height
        Text {
            x: Units.dp(80)
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - Units.dp(160)
            elide: Text.ElideRight
            text: row.name
            color: "white"
            font.pixelSize: Units.sp(28)
        }
        AssetImage {
            anchors.right: parent.right
            anchors.rightMargin: Units.dp(40)
            anchors.verticalCenter: parent.verticalCenter
            asset: Assets.image("right_arrow.svg")
            width: Units.dp(28)
            height: width
        }
    }
}
