// Divider: a horizontal line in `color` centred in `height` pixels of space.
//   Divider { width: parent.width; color: Shortcuts.withOpacity("white", 0.08) }
import QtQuick

Item {
    property color color: "white"
    implicitHeight: 1
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: parent.color
    }
}
