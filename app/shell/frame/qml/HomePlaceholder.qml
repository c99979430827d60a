import QtQuick
import Orvanta

// Stands in for the home page until the screens exist.
Rectangle {
    color: AppTheme.background

    Column {
        anchors.centerIn: parent
        spacing: Units.dp(32)

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppFrame.title
            color: "white"
            font.pixelSize: Units.sp(64)
            font.weight: Font.DemiBold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Clash proxy client"
            color: "#8A93B8"
            font.pixelSize: Units.sp(30)
        }
    }
}
