import QtQuick
import QtQuick.Controls
import Orvanta

// The control panel: node in use, download and upload speeds with the proxy switch, and the
// mode row that opens the mode sheet. Its controller follows the engine's streams while the
// panel exists.
Item {
    id: root
    readonly property alias controller: controller
    readonly property var texts: controller.texts
    readonly property color upColor: "#FE9D08"
    readonly property color downColor: "#23D99A"
    implicitHeight: column.implicitHeight + 2 * Units.dp(36)
    height: implicitHeight

    HomeControlController {
        id: controller
        Component.onCompleted: start()
        Component.onDestruction: stop()
    }

    PanelBackground {
        anchors.fill: parent
        decoration: AppStyle.indexTintBg
    }

    component Speed: Row {
        property bool isUp: true
        property string value
        property string unit
        spacing: Units.dp(12)
        SvgIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: Units.dp(32)
            height: width
            source: "qrc:/assets/images/up_arrow.svg"
            color: isUp ? root.upColor : root.downColor
            rotation: isUp ? 0 : 180
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.RichText
            color: "white"
            font.pixelSize: Math.max(1, Units.sp(36))
            font.weight: Font.Medium
            text: value + " " + "<span style=\"font-size:" + Math.max(1, Math.round(Units.sp(22)))
                  + "px; color:#8A93B8\">" + unit + "</span>"
        }
    }

    Column {
        id: column
        x: Units.dp(40)
        y: Units.dp(36)
        width: parent.width - 2 * Units.dp(40)
        spacing: Units.dp(24)

        Text {
            objectName: "nodeName"
            width: parent.width
            text: controller.nodeName
            color: "white"
            elide: Text.ElideRight
            font.pixelSize: Math.max(1, Units.sp(34))
        }

        Item {
            width: parent.width
            height: Math.max(speeds.implicitHeight, proxySwitch.implicitHeight)
            Row {
                id: speeds
                anchors.verticalCenter: parent.verticalCenter
                spacing: Units.dp(40)
                Speed {
                    objectName: "downSpeed"
                    isUp: false
                    value: controller.downSpeed
                    unit: controller.downUnit
                }
                Speed {
                    objectName: "upSpeed"
                    isUp: true
                    value: controller.upSpeed
                    unit: controller.upUnit
                }
            }
            Switch {
                id: proxySwitch
                objectName: "proxySwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                checked: controller.proxyOn
                palette.highlight: root.upColor
                palette.dark: root.upColor
                onToggled: {
                    controller.toggleProxy()
                    // The switch shows what the engine reports, not where the finger left it.
                    checked = Qt.binding(() => controller.proxyOn)
                }
            }
        }

        // The last minute of both speeds, under the speeds it follows.
        TrafficGraph {
            objectName: "trafficGraph"
            width: parent.width
            height: Units.dp(80)
            history: controller.history
            upColor: root.upColor
            downColor: root.downColor
        }

        Divider {
            width: parent.width
            color: Shortcuts.withOpacity("white", 0.08)
        }

        ClickableView {
            objectName: "modeRow"
            width: parent.width
            height: Units.dp(56)
            onClicked: controller.showModeSelector()
            SvgIcon {
                id: modeIcon
                anchors.verticalCenter: parent.verticalCenter
                width: Units.dp(36)
                height: width
                source: "qrc:/assets/images/mode.svg"
                color: "white"
            }
            Text {
                objectName: "modeName"
                anchors.left: modeIcon.right
                anchors.leftMargin: Units.dp(16)
                anchors.verticalCenter: parent.verticalCenter
                text: controller.modeName
                color: "white"
                font.pixelSize: Math.max(1, Units.sp(28))
            }
            Text {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: root.texts.modeConfig
                color: "#8A93B8"
                font.pixelSize: Math.max(1, Units.sp(26))
            }
        }
    }

    // The mode sheet: rises from the bottom edge, as wide as the window.
    Popup {
        id: sheet
        objectName: "modeSheet"
        parent: Overlay.overlay
        modal: true
        visible: controller.modeSelectorOpen
        onClosed: controller.closeModeSelector()
        x: 0
        width: parent ? parent.width : 0
        y: parent ? parent.height - height : 0
        padding: 0
        topPadding: Units.dp(24)
        bottomPadding: Units.dp(48)
        enter: Transition { NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: 180 } }
        background: Rectangle {
            color: "#232A45"
            radius: Units.dp(32)
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: parent.radius; color: parent.color }
        }
        contentItem: Column {
            Repeater {
                model: controller.modes
                ClickableView {
                    required property string modelData
                    objectName: "mode_" + modelData
                    width: sheet.width
                    height: Units.dp(112)
                    onClicked: controller.chooseMode(modelData)
                    Row {
                        x: Units.dp(48)
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Units.dp(24)
                        AssetImage {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Units.dp(44)
                            height: width
                            asset: modelData === controller.mode ? "qrc:/assets/images/checked.svg"
                                                                 : "qrc:/assets/images/uncheck.svg"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: controller.modeDisplayName(modelData)
                            color: "white"
                            font.pixelSize: Math.max(1, Units.sp(30))
                        }
                    }
                }
            }
        }
    }
}
