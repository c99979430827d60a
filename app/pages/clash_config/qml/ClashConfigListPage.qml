import QtQuick
import QtQuick.Controls
import Orvanta

// The configuration list: one card per stored configuration, the add button below them, and
// the delete confirmation. Everything a tap does is the controller's.
Rectangle {
    id: root
    objectName: "clashConfigListPage"
    property var onConfigDeleted: null
    property var onConfigSaved: null
    readonly property alias controller: controller
    readonly property var texts: controller.texts

    color: AppTheme.background

    ClashConfigListController {
        id: controller
        configDeletedCallback: root.onConfigDeleted
        configSavedCallback: root.onConfigSaved
    }
    Component.onCompleted: controller.loadConfigs()

    PageTitleBar {
        id: titleBar
        width: parent.width
        title: root.texts.configExchange
    }

    ListView {
        id: list
        objectName: "configList"
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        topMargin: Units.dp(20)
        spacing: Units.dp(24)
        model: controller.configs
        delegate: ConfigCard {
            width: list.width
            texts: root.texts
            onChosen: controller.choose(index)
            onRefreshRequested: controller.refresh(index)
            onEditRequested: controller.edit(index)
            onDeleteRequested: controller.tryToDelConfig(index)
        }
        footer: Item {
            width: list.width
            height: Units.dp(160)
            ClickableView {
                objectName: "addButton"
                anchors.centerIn: parent
                width: addRow.width
                height: Units.dp(88)
                onClicked: controller.add()
                Row {
                    id: addRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Units.dp(16)
                    AssetImage {
                        anchors.verticalCenter: parent.verticalCenter
                        asset: Assets.image("add_node.svg")
                        width: Units.dp(40)
                        height: width
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.texts.nodeAdd
                        color: "white"
                        font.pixelSize: Units.sp(30)
                    }
                }
            }
        }
    }

    // Delete confirmation: a centred dialog 80 units narrower than the window.
    Rectangle {
        anchors.fill: parent
        visible: controller.confirmingDelete
        color: "#99000000"
        MouseArea { anchors.fill: parent }

        Rectangle {
            objectName: "deleteDialog"
            anchors.centerIn: parent
            width: parent.width - Units.dp(80)
            height: dialogColumn.height + Units.dp(80)
            radius: Units.dp(24)
            color: "#2A3150"

            Column {
                id: dialogColumn
                anchors.centerIn: parent
                width: parent.width - Units.dp(80)
                spacing: Units.dp(48)
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.texts.configDelTips
                    color: "white"
                    font.pixelSize: Units.sp(32)
                }
                Row {
                    width: parent.width
                    Repeater {
                        model: [{label: root.texts["delete"], tint: "#E54144", confirm: true},
                                {label: root.texts.cancel, tint: "#8A93B8", confirm: false}]
                        delegate: ClickableView {
                            required property var modelData
                            width: parent.width / 2
                            height: Units.dp(80)
                            onClicked: modelData.confirm ? controller.confirmDelete()
                                                         : controller.cancelDelete()
                            Text {
                                width: parent.width
                                height: parent.height
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                text: modelData.label
                                color: modelData.tint
                                font.pixelSize: Units.sp(30)
                            }
                        }
                    }
                }
            }
        }
    }
}
