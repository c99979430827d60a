import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Orvanta

// The configuration editor: name, URL (file import, scan), the compatibility switch and
// "提交". Validation, loading and storing are the controller's.
Rectangle {
    id: root
    objectName: "configEditPage"
    property string initialUrl
    property string initialName
    property bool initialClashCompatible: false
    property var onPosted: null
    readonly property alias controller: controller
    readonly property var texts: controller.texts
    readonly property color orange: "#FC9C09"

    color: AppTheme.background

    ConfigEditController {
        id: controller
        postedCallback: root.onPosted
        onFilePickerRequested: filePicker.open()
        onDismissKeyboardRequested: root.forceActiveFocus()
    }
    Component.onCompleted: controller.initialize(initialUrl, initialName, initialClashCompatible)

    FileDialog {
        id: filePicker
        title: root.texts.pickYamlFile
        fileMode: FileDialog.OpenFile
        onAccepted: controller.importFile(selectedFile)
    }

    PageTitleBar {
        id: titleBar
        width: parent.width
        title: controller.title
        trailing: Component {
            ClickableView {
                objectName: "importButton"
                width: importText.width
                height: Units.dp(60)
                onClicked: controller.import()
                Text {
                    id: importText
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.texts["import"]
                    color: root.orange
                    font.pixelSize: Units.sp(30)
                }
            }
        }
    }

    Flickable {
        id: body
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: form.height + Units.dp(80)
        clip: true

        // A tap outside the fields takes the keyboard away.
        MouseArea {
            width: body.width
            height: Math.max(body.height, body.contentHeight)
            onClicked: root.forceActiveFocus()
        }

        Column {
            id: form
            x: Units.dp(40)
            y: Units.dp(30)
            width: parent.width - Units.dp(80)
            spacing: Units.dp(20)

            Text {
                text: root.texts.configName
                color: "white"
                font.pixelSize: Units.sp(28)
            }
            Rectangle {
                width: parent.width
                height: Units.dp(88)
                radius: Units.dp(16)
                color: "#262D4A"
                AppTextField {
                    id: nameField
                    objectName: "nameField"
                    anchors.fill: parent
                    anchors.leftMargin: Units.dp(20)
                    anchors.rightMargin: Units.dp(20)
                    font.pixelSize: Units.sp(28)
                    placeholderText: root.texts.configNameHint
                    text: controller.name
                    onTextChanged: controller.name = text
                }
            }

            Item { width: 1; height: Units.dp(10) }
            Item {
                width: parent.width
                height: Units.dp(48)
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "URL"
                    color: "white"
                    font.pixelSize: Units.sp(28)
                }
                ClickableView {
                    objectName: "scanButton"
                    anchors.right: parent.right
                    width: Units.dp(48)
                    height: Units.dp(48)
                    onClicked: controller.scan()
                    AssetImage {
                        asset: Assets.image("scan.svg")
                        width: Units.dp(48)
                        height: width
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: Units.dp(240)
                radius: Units.dp(16)
                color: "#262D4A"
                ScrollView {
                    anchors.fill: parent
                    anchors.margins: Units.dp(12)
                    TextArea {
                        id: urlField
                        objectName: "urlField"
                        color: "white"
                        placeholderTextColor: "#8A93B8"
                        background: Item {}
                        wrapMode: TextEdit.WrapAnywhere
                        font.pixelSize: Units.sp(28)
                        placeholderText: root.texts.configUrlHint
                        text: controller.url
                        onTextChanged: controller.url = text
                    }
                }
            }

            Item { width: 1; height: Units.dp(10) }
            Item {
                width: parent.width
                height: Units.dp(64)
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.texts.clashCompatible
                    color: "white"
                    font.pixelSize: Units.sp(28)
                }
                Switch {
                    id: compatSwitch
                    objectName: "compatibleSwitch"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    checked: controller.clashCompatible
                    onToggled: controller.toggleClashCompatible()
                    indicator: Rectangle {
                        implicitWidth: Units.dp(96)
                        implicitHeight: Units.dp(52)
                        x: compatSwitch.leftPadding
                        y: parent.height / 2 - height / 2
                        radius: height / 2
                        color: compatSwitch.checked ? root.orange : "#3A4163"
                        Rectangle {
                            x: compatSwitch.checked ? parent.width - width - Units.dp(4)
                                                    : Units.dp(4)
                            anchors.verticalCenter: parent.verticalCenter
                            width: Units.dp(44)
                            height: width
                            radius: width / 2
                            color: "white"
                        }
                    }
                }
            }

            Item {
                width: parent.width
                height: Units.dp(64)
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.texts.autoUpdate
                    color: "white"
                    font.pixelSize: Units.sp(28)
                }
                ClickableView {
                    objectName: "autoUpdateSelector"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: autoUpdateLabel.width + Units.dp(40)
                    height: Units.dp(52)
                    onClicked: controller.cycleAutoUpdate()
                    Rectangle {
                        anchors.fill: parent
                        radius: height / 2
                        color: "#3A4163"
                    }
                    Text {
                        id: autoUpdateLabel
                        anchors.centerIn: parent
                        text: controller.autoUpdateText
                        color: "white"
                        font.pixelSize: Units.sp(26)
                    }
                }
            }

            Item { width: 1; height: Units.dp(40) }
            ClickableView {
                objectName: "postButton"
                width: parent.width
                height: Units.dp(96)
                onClicked: controller.post()
                Rectangle {
                    width: parent.width
                    height: parent.height
                    radius: Units.dp(16)
                    color: root.orange
                    Text {
                        anchors.centerIn: parent
                        text: root.texts.post
                        color: "white"
                        font.pixelSize: Units.sp(32)
                        font.weight: Font.Medium
                    }
                }
            }
        }
    }
}
