import QtQuick
import QtQuick.Controls
import Orvanta

// The home view: title bar (menu, logo, log), then the add panel and the empty notice, or the
// control panel above the running configuration's detail; the drawer with the add actions.
Item {
    id: page
    objectName: "homePage"
    readonly property alias controller: controller
    readonly property var texts: controller.texts

    HomePageController {
        id: controller
        Component.onCompleted: start()
        onDrawerOpenChanged: drawerOpen ? drawer.open() : drawer.close()
    }

    Rectangle {
        anchors.fill: parent
        color: AppTheme.background
    }

    // Title bar.
    Item {
        id: titleBar
        anchors.top: parent.top
        width: parent.width
        height: Units.dp(112)

        ToolButton {
            objectName: "menuButton"
            anchors.left: parent.left
            anchors.leftMargin: Units.dp(16)
            anchors.verticalCenter: parent.verticalCenter
            width: Units.dp(88)
            height: width
            flat: true
            background: null
            contentItem: SvgIcon {
                source: "qrc:/assets/images/menu.svg"
                color: "white"
            }
            onClicked: controller.openDrawer()
        }
        AssetImage {
            anchors.centerIn: parent
            asset: "qrc:/assets/images/orvanta.svg"
            height: Units.dp(56)
            width: height * 220 / 48
        }
        ClickableView {
            objectName: "logButton"
            anchors.right: parent.right
            anchors.rightMargin: Units.dp(16)
            anchors.verticalCenter: parent.verticalCenter
            width: Units.dp(88)
            height: width
            onClicked: controller.openLogViewer()
            SvgIcon {
                anchors.centerIn: parent
                width: Units.dp(44)
                height: width
                source: "qrc:/assets/images/log.svg"
                color: "white"
            }
        }
    }

    // Body: empty while loading (the overlay shows the spinner).
    Item {
        id: body
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        visible: !controller.loading

        Loader {
            anchors.fill: parent
            active: !controller.loading && !controller.hasConfig
            sourceComponent: Item {
                HomeAddConfigWidget {
                    id: addPanel
                    objectName: "homeAddConfigWidget"
                    anchors.top: parent.top
                    anchors.topMargin: Units.dp(16)
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width - Units.dp(64)
                    texts: page.texts
                    onAddConfig: controller.addConfig("")
                    onScan: controller.scanToAdd()
                }
                // The empty notice, centred in the remaining space.
                Item {
                    anchors.top: addPanel.bottom
                    anchors.bottom: parent.bottom
                    width: parent.width
                    Column {
                        objectName: "emptyNotice"
                        anchors.centerIn: parent
                        spacing: Units.dp(24)
                        AssetImage {
                            anchors.horizontalCenter: parent.horizontalCenter
                            asset: Assets.iconEmpty
                            width: Units.dp(320)
                            height: Units.dp(240)
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: page.texts.nodesEmpty
                            color: "#8A93B8"
                            font.pixelSize: Math.max(1, Units.sp(28))
                        }
                    }
                }
            }
        }

        Loader {
            anchors.fill: parent
            active: !controller.loading && controller.hasConfig
            sourceComponent: Item {
                HomeControlWidget {
                    id: control
                    objectName: "homeControlWidget"
                    anchors.top: parent.top
                    anchors.topMargin: Units.dp(16)
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width - Units.dp(64)
                }
                // The detail comes from its own file; home works without it.
                Loader {
                    id: detail
                    objectName: "configDetail"
                    anchors.top: control.bottom
                    anchors.topMargin: Units.dp(32)
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width - Units.dp(64)
                    source: "qrc:/Orvanta/ClashConfigWidget.qml"
                    Connections {
                        target: detail.item
                        ignoreUnknownSignals: true
                        function onSwitchConfig() { controller.openConfigList() }
                    }
                }
            }
        }
    }

    Drawer {
        id: drawer
        objectName: "homeDrawer"
        edge: Qt.LeftEdge
        width: Math.min(page.width * 0.75, Units.dp(560))
        height: page.height
        background: Item {}
        onClosed: controller.drawerOpen = false
        HomeDrawer {
            anchors.fill: parent
            texts: page.texts
            lanAllowed: controller.lanAllowed
            onAction: action => controller.drawerAction(action)
            onLanAllowedToggled: allowed => controller.lanAllowed = allowed
        }
    }
}
