import QtQuick
import Orvanta

// A rule row: the type tag, the payload (shrinking to fit), a "no-resolve" tag when set, and
// the policy at the right end. Rule rows do not react to taps.
Item {
    id: row
    property string typeTag
    property string payload
    property bool noResolve: false
    property string policy
    width: parent ? parent.width : 0
    height: Units.dp(76)

    Rectangle {
        id: tag
        x: Units.dp(80)
        anchors.verticalCenter: parent.verticalCenter
        width: tagText.implicitWidth + Units.dp(20)
        height: Units.dp(40)
        radius: Units.dp(8)
        color: Shortcuts.withOpacity("white", 0.1)
        Text {
            id: tagText
            anchors.centerIn: parent
            text: row.typeTag
            color: "#C8CEE8"
            font.pixelSize: Units.sp(20)
        }
    }
    Text {
        id: payloadText
        anchors.left: tag.right
        anchors.leftMargin: Units.dp(16)
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, policyText.x - x - Units.dp(16)
                        - (resolveTag.visible ? resolveTag.width + Units.dp(12) : 0))
        height: Units.dp(40)
        verticalAlignment: Text.AlignVCenter
        text: row.payload
        color: "white"
        font.pixelSize: Units.sp(26)
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.max(1, Units.sp(14))
        elide: Text.ElideRight
    }
    Rectangle {
        id: resolveTag
        visible: row.noResolve
        anchors.left: payloadText.right
        anchors.leftMargin: Units.dp(12)
        anchors.verticalCenter: parent.verticalCenter
        width: resolveText.implicitWidth + Units.dp(16)
        height: Units.dp(36)
        radius: Units.dp(8)
        color: "#FC9C09"
        Text {
            id: resolveText
            anchors.centerIn: parent
            text: "no-resolve"
            color: "white"
            font.pixelSize: Units.sp(18)
        }
    }
    Text {
        id: policyText
        anchors.right: parent.right
        anchors.rightMargin: Units.dp(40)
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, row.width * 0.35)
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideRight
        text: row.policy
        color: "#8A93B8"
        font.pixelSize: Units.sp(24)
    }
}
