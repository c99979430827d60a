// VerticalBar: a bar 1 logical pixel wide (not converted) filled with `color`.
//   VerticalBar { height: Units.dp(80); color: "#33FFFFFF" }
import QtQuick

Rectangle {
    implicitWidth: 1
    width: 1
}
