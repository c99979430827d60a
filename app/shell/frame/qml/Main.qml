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

    // The home view at the bottom; pages opened through Navigator above it.
    StackView {
        id: pages
        objectName: "pages"
        anchors.fill: parent
        initialItem: Loader {
            id: home
            objectName: "home"
            source: AppFrame.isStarted ? AppFrame.home : ""
        }

        Connections {
            target: Navigator
            function onPushed(page, properties) {
                const component = Qt.createComponent(page)
                if (component.status !== Component.Ready) {
                    console.warn("cannot open page", page, component.errorString())
                    Navigator.discardUnopened()
                    return
                }
                pages.push(component, properties, StackView.Immediate)
            }
            function onPopped() {
                if (pages.depth > 1)
                    pages.pop(StackView.Immediate)
            }
        }
    }

    Shortcut {
        sequences: [StandardKey.Back, "Esc"]
        enabled: Navigator.depth > 0
        onActivated: Navigator.pop()
    }

    ToastOverlay {
        anchors.fill: parent
        z: 1000
    }
}
