import QtQuick
import Orvanta

// The connections page: the running core's live connections, newest first, with a filter,
// a close button per row and "close all". Rows have one fixed height and are reused, so a
// list of thousands scrolls as cheaply as a short one.
Rectangle {
    id: root
    objectName: "connectionsPage"
    /// The page's ConnectionsController, made by the screen that opened the page.
    property ConnectionsController controller: null
    readonly property var texts: controller ? controller.texts : null

    color: AppTheme.background

    Component.onCompleted: if (controller) controller.start()
    Component.onDestruction: if (controller) controller.stop()

    PageTitleBar {
        id: titleBar
        width: parent.width
        title: root.texts ? root.texts.connections : ""
        trailing: Component {
            ClickableView {
                objectName: "connectionsCloseAll"
                visible: root.controller && root.controller.coreRunning
                width: closeAllText.implicitWidth + Units.dp(32)
                height: Units.dp(52)
                Rectangle {
                    anchors.fill: parent
                    radius: Units.dp(10)
                    color: Shortcuts.withOpacity("#FF5C5C", 0.18)
                }
                Text {
                    id: closeAllText
                    anchors.centerIn: parent
                    text: root.texts ? root.texts.connectionsCloseAll : ""
                    color: "#FF7A7A"
                    font.pixelSize: Math.max(1, Units.sp(22))
                }
                onClicked: root.controller.closeAll()
            }
        }
    }

    Item {
        id: tools
        anchors.top: titleBar.bottom
        width: parent.width
        height: Units.dp(88)

        Rectangle {
            x: Units.dp(32)
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 2 * x
            height: Units.dp(60)
            radius: height / 2
            color: Shortcuts.withOpacity("white", 0.08)
            AppTextField {
                objectName: "connectionsFilter"
                anchors.fill: parent
                anchors.leftMargin: Units.dp(24)
                anchors.rightMargin: Units.dp(24)
                font.pixelSize: Math.max(1, Units.sp(24))
                placeholderText: root.texts ? root.texts.connectionsFilterHint : ""
                text: root.controller ? root.controller.filter : ""
                onTextEdited: if (root.controller) root.controller.filter = text
            }
        }
    }

    Text {
        objectName: "connectionsNotice"
        anchors.top: tools.bottom
        anchors.topMargin: Units.dp(120)
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        visible: text !== ""
        text: root.controller ? root.controller.notice : ""
        color: "#8A93B8"
        font.pixelSize: Math.max(1, Units.sp(28))
    }

    ListView {
        id: list
        objectName: "connectionsList"
        anchors.top: tools.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        visible: root.controller && root.controller.coreRunning
        model: root.controller ? root.controller.connections : null
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds

        delegate: Item {
            id: row
            required property string connectionId
            required property string address
            required property string network
            required property string rule
            required property string chain
            required property string upload
            required property string download
            required property string duration
            width: ListView.view.width
            height: Units.dp(150)

            Column {
                x: Units.dp(32)
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x - closeButton.width - Units.dp(32)
                spacing: Units.dp(6)

                Row {
                    width: parent.width
                    spacing: Units.dp(12)
                    Text {
                        id: networkTag
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.network.toUpperCase()
                        color: row.network === "udp" ? "#FE9D08" : "#23D99A"
                        font.pixelSize: Math.max(1, Units.sp(18))
                        font.weight: Font.DemiBold
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - networkTag.width - parent.spacing
                        text: row.address
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: "white"
                        font.pixelSize: Math.max(1, Units.sp(26))
                    }
                }
                Text {
                    width: parent.width
                    text: row.rule === "" ? row.chain : row.rule + "  ·  " + row.chain
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "#8A93B8"
                    font.pixelSize: Math.max(1, Units.sp(22))
                }
                Text {
                    width: parent.width
                    text: "↑ " + row.upload + "   ↓ " + row.download + "   " + row.duration
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "#8A93B8"
                    font.pixelSize: Math.max(1, Units.sp(22))
                }
            }

            ClickableView {
                id: closeButton
                objectName: "connectionClose"
                anchors.right: parent.right
                anchors.rightMargin: Units.dp(24)
                anchors.verticalCenter: parent.verticalCenter
                width: Units.dp(72)
                height: width
                SvgIcon {
                    x: Units.dp(16)
                    y: Units.dp(16)
                    width: Units.dp(40)
                    height: width
                    source: "qrc:/assets/images/close.svg"
                    color: "#8A93B8"
                }
                onClicked: root.controller.close(row.connectionId)
            }

            Divider {
                anchors.bottom: parent.bottom
                width: parent.width
                color: Shortcuts.withOpacity("white", 0.06)
            }
        }
    }
}
