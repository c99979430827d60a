import QtQuick
import Orvanta

// Shows the Toast service's message above every screen with the overlay settings.
Item {
    id: overlay
    objectName: "toastOverlay"
    visible: Toast.visible

    readonly property var s: ToastOverlaySettings

    // Input passes through to the screens beneath, and a tap never dismisses the overlay.
    Rectangle {
        anchors.fill: parent
        color: overlay.s.maskColor
    }

    Rectangle {
        id: box
        objectName: "toastBox"
        anchors.centerIn: parent
        color: overlay.s.backgroundColor
        radius: Units.dp(10)
        width: Math.min(overlay.width * 0.8, content.implicitWidth + Units.dp(60))
        height: content.implicitHeight + Units.dp(40)

        Column {
            id: content
            anchors.centerIn: parent
            width: Math.min(implicitWidth, overlay.width * 0.8 - Units.dp(60))
            spacing: Units.dp(16)

            FadingCircle {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: Toast.kind === "progress"
                size: overlay.s.indicatorSize
                color: overlay.s.indicatorColor
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: Toast.kind === "success" || Toast.kind === "error"
                text: Toast.kind === "success" ? "\u2713" : "\u2715"
                color: overlay.s.indicatorColor
                font.pixelSize: overlay.s.indicatorSize
            }
            Text {
                objectName: "toastText"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, overlay.width * 0.8 - Units.dp(60))
                visible: text.length > 0
                text: Toast.text
                color: overlay.s.textColor
                font.pixelSize: Math.max(1, overlay.s.fontSize)
                font.weight: overlay.s.fontWeight
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
