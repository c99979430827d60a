import QtQuick
import QtQuick.Controls
import Orvanta

// The home page's side drawer: close button, logo, then "添加节点", "扫码添加" and "连接", and the
// switch that lets devices on the local network use the proxy. Stateless: it reports a
// HomeDrawerAction through action() and the switch through lanAllowedToggled().
Item {
    id: root
    property var texts
    property bool lanAllowed: false
    signal action(string action)
    signal lanAllowedToggled(bool allowed)

    PanelBackground {
        anchors.fill: parent
        decoration: AppStyle.indexDrawerBg
    }

    Column {
        anchors.fill: parent
        anchors.topMargin: Units.dp(24)
        spacing: Units.dp(24)

        ToolButton {
            objectName: "drawerClose"
            x: Units.dp(16)
            width: Units.dp(88)
            height: width
            flat: true
            background: null
            contentItem: SvgIcon {
                source: "qrc:/assets/images/close.svg"
                color: "white"
            }
            onClicked: root.action("close")
        }
        AssetImage {
            x: Units.dp(48)
            asset: "qrc:/assets/images/orvanta.svg"
            height: Units.dp(64)
            width: height * 220 / 48
        }
        Item { width: 1; height: Units.dp(24) }

        Repeater {
            model: [
                { icon: "add_node.svg", text: root.texts.nodeAdd, action: "nodeAdd" },
                { icon: "scan.svg", text: root.texts.scanToAdd, action: "scanToAdd" },
                { icon: "exchange.svg", text: root.texts.connections, action: "connections" }
            ]
            ClickableView {
                required property var modelData
                objectName: "drawerEntry" + modelData.action
                width: root.width
                height: Units.dp(104)
                onClicked: root.action(modelData.action)
                Row {
                    x: Units.dp(48)
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Units.dp(24)
                    SvgIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Units.dp(48)
                        height: width
                        source: "qrc:/assets/images/" + modelData.icon
                        color: "white"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.text
                        color: "white"
                        font.pixelSize: Math.max(1, Units.sp(30))
                    }
                }
            }
        }

        Item {
            width: root.width
            height: Units.dp(104)
            Text {
                x: Units.dp(48)
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x - lanSwitch.width - Units.dp(32)
                text: root.texts.allowLanDevices
                color: "white"
                wrapMode: Text.Wrap
                font.pixelSize: Math.max(1, Units.sp(26))
            }
            Switch {
                id: lanSwitch
                objectName: "drawerAllowLan"
                anchors.right: parent.right
                anchors.rightMargin: Units.dp(32)
                anchors.verticalCenter: parent.verticalCenter
                checked: root.lanAllowed
                onToggled: {
                    root.lanAllowedToggled(checked)
                    // Shows what is stored, not where the finger left it.
                    checked = Qt.binding(() => root.lanAllowed)
                }
            }
        }

        // Desktop settings: start at login, the proxy at start, and (with a tray) keep running there.
        Repeater {
            model: [
                { key: "StartAtLogin", text: DesktopSettings.startAtLoginText, shown: true },
                { key: "ProxyOnAtStart", text: DesktopSettings.proxyOnAtStartText, shown: true },
                { key: "KeepInTray", text: DesktopSettings.keepInTrayText,
                  shown: DesktopSettings.trayAvailable }
            ]
            Item {
                id: setting
                required property var modelData
                readonly property bool stored: modelData.key === "StartAtLogin"
                    ? DesktopSettings.startAtLogin
                    : modelData.key === "ProxyOnAtStart" ? DesktopSettings.proxyOnAtStart
                                                         : DesktopSettings.keepInTray
                visible: modelData.shown
                width: root.width
                height: visible ? Units.dp(88) : 0
                Text {
                    x: Units.dp(48)
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - x - settingSwitch.width - Units.dp(32)
                    text: modelData.text
                    color: "white"
                    wrapMode: Text.Wrap
                    font.pixelSize: Math.max(1, Units.sp(26))
                }
                Switch {
                    id: settingSwitch
                    objectName: "drawer" + modelData.key
                    anchors.right: parent.right
                    anchors.rightMargin: Units.dp(32)
                    anchors.verticalCenter: parent.verticalCenter
                    checked: setting.stored
                    onToggled: {
                        DesktopSettings["set" + setting.modelData.key](checked)
                        checked = Qt.binding(() => setting.stored)
                    }
                }
            }
        }
    }
    Component.onCompleted: DesktopSettings.refresh()
}
