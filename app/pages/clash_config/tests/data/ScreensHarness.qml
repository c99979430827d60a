import QtQuick
import QtQuick.Controls
import Orvanta

// A window like the app's: the configuration detail as the home view (as the home page embeds
// it), pages pushed through Navigator above it, and the toast overlay on top.
ApplicationWindow {
    id: window
    width: 390
    height: 844
    visible: true
    color: AppTheme.background
    property int switchConfigRequests: 0

    StackView {
        id: pages
        objectName: "pages"
        anchors.fill: parent
        initialItem: Item {
            Loader {
                id: detailLoader
                objectName: "detailLoader"
                anchors.fill: parent
                anchors.topMargin: Units.dp(200)
                source: "qrc:/Orvanta/ClashConfigWidget.qml"
            }
            Connections {
                target: detailLoader.item
                function onSwitchConfig() { window.switchConfigRequests += 1 }
            }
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

    ToastOverlay {
        anchors.fill: parent
        z: 1000
    }
}
