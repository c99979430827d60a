import QtQuick
import Orvanta

Item {
    property int clicks: 0
    ClickableView {
        objectName: "target"
        width: 100; height: 100
        onClicked: parent.clicks += 1
        // The content draws only a small corner.
        Rectangle { width: 10; height: 10; color: "red" }
    }
}
