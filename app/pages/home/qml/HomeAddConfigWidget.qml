import QtQuick
import Orvanta

// The add panel: two equal halves split by a thin line — "添加节点" (addConfig, blank editor)
// and "扫码添加" (scan; the page opens the editor only when the scan read something).
Item {
    id: root
    property var texts
    signal addConfig()
    signal scan()
    implicitHeight: Units.dp(220)
    height: implicitHeight

    PanelBackground {
        anchors.fill: parent
        decoration: AppStyle.indexTintBg
    }

    Row {
        anchors.fill: parent
        Repeater {
            model: [
                { icon: "add_node.svg", text: root.texts.nodeAdd, name: "addHalf" },
                { icon: "scan.svg", text: root.texts.scanToAdd, name: "scanHalf" }
            ]
            ClickableView {
                required property var modelData
                required property int index
                objectName: modelData.name
                width: (root.width - 1) / 2
                height: root.height
                onClicked: index === 0 ? root.addConfig() : root.scan()
                Column {
                    anchors.centerIn: parent
                    spacing: Units.dp(20)
                    SvgIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Units.dp(64)
                        height: width
                        source: "qrc:/assets/images/" + modelData.icon
                        color: "white"
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: modelData.text
                        color: "white"
                        font.pixelSize: Math.max(1, Units.sp(28))
                    }
                }
            }
        }
    }
    VerticalBar {
        anchors.centerIn: parent
        height: parent.height * 0.4
        color: Shortcuts.withOpacity("white", 0.15)
    }
}
