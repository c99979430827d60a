import QtQuick
import QtQuick.Controls
import Orvanta

// The log viewer page: title "Log Viewer" with back arrow and the play/pause button, then the
// core's log lines, newest first.
Rectangle {
    id: page
    objectName: "logViewer"
    color: "white"
    readonly property alias controller: controller

    LogViewerController {
        id: controller
        Component.onCompleted: start()
        Component.onDestruction: stopTimer()
    }

    Rectangle {
        id: bar
        width: parent.width
        height: titleBar.height
        color: AppTheme.background
        PageTitleBar {
            id: titleBar
            width: parent.width
            title: "Log Viewer"
            trailing: Component {
                ToolButton {
                    objectName: "timerButton"
                    width: Units.dp(72)
                    height: width
                    flat: true
                    background: null
                    // Play while the timer runs, pause while it is stopped.
                    contentItem: SvgIcon {
                        source: controller.timerRunning ? "qrc:/assets/images/play.svg"
                                                        : "qrc:/assets/images/pause.svg"
                        color: "white"
                    }
                    onClicked: controller.toggleTimer()
                }
            }
        }
    }

    ListView {
        objectName: "logLines"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: controller.newestFirst
        ScrollBar.vertical: ScrollBar {}
        delegate: Text {
            required property string modelData
            width: ListView.view.width
            leftPadding: Units.dp(16)
            rightPadding: Units.dp(16)
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: "black"
            font.pixelSize: Math.max(1, Units.sp(22))
        }
    }
}
