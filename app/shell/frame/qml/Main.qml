import QtQuick
import QtQuick.Controls
import Orvanta

// The root view: the screen-size adaptation root holding the frame (home view, then the toast
// and progress overlay above every screen).
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: AppFrame.title
    width: 390
    height: 844
    minimumWidth: 320
    minimumHeight: 480
    visible: false
    color: AppTheme.background

    palette.window: AppTheme.background
    palette.base: AppTheme.background
    palette.button: AppTheme.primary
    palette.highlight: AppTheme.primary
    palette.windowText: "white"
    palette.text: "white"
    palette.buttonText: "white"
    font.pixelSize: Math.max(1, AppTheme.bodyFontSize)

    onWidthChanged: MyApp.build(width)
    Component.onCompleted: {
        MyApp.build(width)
        AppFrame.start()
    }

    Loader {
        id: home
        objectName: "home"
        anchors.fill: parent
        source: AppFrame.isStarted ? AppFrame.home : ""
    }

    ToastOverlay {
        anchors.fill: parent
        z: 1000
    }
}
