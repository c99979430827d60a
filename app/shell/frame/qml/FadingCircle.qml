import QtQuick

// Twelve dots around a circle whose opacity fades one after another.
Item {
    id: root
    property color color: "white"
    property real size: 50
    width: size
    height: size

    property int step: 0
    Timer {
        interval: 100
        running: root.visible
        repeat: true
        onTriggered: root.step = (root.step + 1) % 12
    }

    Repeater {
        model: 12
        Rectangle {
            required property int index
            width: root.size * 0.15
            height: width
            radius: width / 2
            color: root.color
            x: root.size / 2 - width / 2 + Math.sin(index * Math.PI / 6) * (root.size / 2 - width / 2)
            y: root.size / 2 - height / 2 - Math.cos(index * Math.PI / 6) * (root.size / 2 - height / 2)
            opacity: 0.15 + 0.85 * (((index - root.step + 12) % 12) / 11)
        }
    }
}
