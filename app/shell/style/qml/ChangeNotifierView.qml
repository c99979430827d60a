// ChangeNotifierView: rebuilds `builder` each time `notifier` (a ChangeNotifier) notifies.
// A different notifier gives fresh content.
//
//   ChangeNotifierView {
//       notifier: controller.someNotifier
//       builder: Component { Text { text: controller.value } }
//   }
import QtQuick
import Orvanta

Item {
    id: root
    property ChangeNotifier notifier: null
    property Component builder: null
    readonly property Item shown: loader.item
    /// Number of builds so far (tests).
    property int builds: 0

    implicitWidth: loader.item ? loader.item.implicitWidth : 0
    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    function rebuild() {
        loader.sourceComponent = null
        loader.sourceComponent = root.builder
        root.builds += 1
    }

    onNotifierChanged: rebuild()
    onBuilderChanged: rebuild()

    Connections {
        target: root.notifier
        function onChanged() { root.rebuild() }
    }

    Loader {
        id: loader
        anchors.fill: parent
    }
}
