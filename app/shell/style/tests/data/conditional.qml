import QtQuick
import Orvanta

Item {
    property bool cond: false
    property bool withFalseBuilder: false
    Component { id: yes; Item { objectName: "yes"; implicitWidth: 30; implicitHeight: 20 } }
    Component { id: no; Item { objectName: "no" } }
    ConditionalView {
        objectName: "cond"
        condition: parent.cond
        builder: yes
        falseBuilder: parent.withFalseBuilder ? no : null
    }
}
