import QtQuick
import Orvanta

// The node page of one group or provider: a virtualised list of group and node rows; taps
// choose a node only in a select group (the controller decides).
Rectangle {
    id: root
    objectName: "proxyListPage"
    /// The page's ProxyListController, made by the screen that opened the page.
    property ProxyListController controller: null
    readonly property var texts: controller ? controller.texts : null

    color: AppTheme.background

    PageTitleBar {
        id: titleBar
        width: parent.width
        title: root.controller ? root.controller.title : ""
    }

    ListView {
        id: list
        objectName: "nodeList"
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: root.controller ? root.controller.nodes : null
        // Rows are made afresh when they come back into view: each one tests its node again.
        reuseItems: false
        cacheBuffer: 0
        delegate: Loader {
            id: row
            required property int index
            required property string name
            required property bool isGroup
            required property string typeTag
            required property bool selected
            required property bool showArrow
            width: ListView.view.width
            sourceComponent: isGroup ? groupRow : nodeRow

            Divider {
                z: 1
                anchors.bottom: parent.bottom
                width: parent.width
                color: Shortcuts.withOpacity("white", 0.06)
            }

            Component {
                id: groupRow
                ProxyGroupItemWidget {
                    name: row.name
                    typeTag: row.typeTag
                    selected: row.selected
                    showArrow: row.showArrow
                    onClicked: root.controller.choose(row.index)
                }
            }
            Component {
                id: nodeRow
                ProxyItemWidget {
                    name: row.name
                    selected: row.selected
                    showArrow: row.showArrow
                    onClicked: root.controller.choose(row.index)
                }
            }
        }
    }
}
