// ConditionalView: shows `builder` when `condition` is true, otherwise `falseBuilder`; with
// no false-builder (or one that yields nothing) it is an empty 0 × 0 box.
//
//   ConditionalView {
//       condition: controller.loading
//       builder: Component { BusyIndicator {} }
//       falseBuilder: Component { Text { text: "ready" } }
//   }
import QtQuick

Item {
    id: root
    property bool condition: false
    property Component builder: null
    property Component falseBuilder: null
    readonly property Item shown: loader.item

    implicitWidth: loader.item ? loader.item.implicitWidth : 0
    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: root.condition ? root.builder : root.falseBuilder
    }
}
