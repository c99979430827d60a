// PageTitleBar: a page's title bar: the back arrow (Assets.iconNavBack, closes the page via
// Navigator.pop() unless onBack is handled), the title in AppStyle.appTitleTextStyle, and an
// optional item at the right (`trailing`).
//
//   PageTitleBar { width: parent.width; title: "Log Viewer"; trailing: Component { ... } }
import QtQuick
import Orvanta

Item {
    id: root
    property string title
    property Component trailing: null
    /// When true the back arrow emits back() instead of closing the page.
    property bool customBack: false
    signal back()

    implicitHeight: Units.dp(100)

    Item {
        id: backButton
        objectName: "backButton"
        width: Units.dp(88)
        height: parent.height
        AssetImage {
            anchors.centerIn: parent
            asset: Assets.iconNavBack
            width: Units.dp(44)
            height: Units.dp(44)
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.customBack ? root.back() : Navigator.pop()
        }
    }

    Text {
        anchors.centerIn: parent
        width: parent.width - 2 * Units.dp(120)
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: root.title
        color: AppStyle.appTitleTextStyle.color
        font.pixelSize: Math.max(1, AppStyle.appTitleTextStyle.fontSize)
        font.weight: AppStyle.appTitleTextStyle.fontWeight
    }

    Loader {
        anchors.right: parent.right
        anchors.rightMargin: Units.dp(24)
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: root.trailing
    }
}
