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

    // Search, sort and "test all"; the controller keeps the choices.
    Item {
        id: tools
        objectName: "nodeTools"
        anchors.top: titleBar.bottom
        width: parent.width
        height: Units.dp(88)

        Rectangle {
            id: searchBox
            x: Units.dp(32)
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - x - sortRow.width - testAll.width - Units.dp(96)
            height: Units.dp(60)
            radius: height / 2
            color: Shortcuts.withOpacity("white", 0.08)
            AppTextField {
                id: searchField
                objectName: "nodeSearch"
                anchors.fill: parent
                anchors.leftMargin: Units.dp(24)
                anchors.rightMargin: Units.dp(24)
                font.pixelSize: Units.sp(24)
                placeholderText: root.texts ? root.texts.nodeSearchHint : ""
                text: root.controller ? root.controller.searchText : ""
                onTextEdited: if (root.controller) root.controller.searchText = text
            }
        }

        Row {
            id: sortRow
            anchors.left: searchBox.right
            anchors.leftMargin: Units.dp(24)
            anchors.verticalCenter: parent.verticalCenter
            spacing: Units.dp(8)
            Repeater {
                model: root.texts ? [root.texts.nodeSortListed, root.texts.nodeSortName,
                                     root.texts.nodeSortLatency] : []
                delegate: ClickableView {
                    id: sortChoice
                    required property int index
                    required property string modelData
                    readonly property bool chosen: root.controller && root.controller.sort === index
                    objectName: "nodeSort" + index
                    width: sortText.implicitWidth + Units.dp(28)
                    height: Units.dp(52)
                    Rectangle {
                        anchors.fill: parent
                        radius: Units.dp(10)
                        color: sortChoice.chosen ? Shortcuts.withOpacity("#23D99A", 0.18)
                                                 : "transparent"
                        border.width: 1
                        border.color: sortChoice.chosen ? "#23D99A"
                                                        : Shortcuts.withOpacity("white", 0.2)
                    }
                    Text {
                        id: sortText
                        anchors.centerIn: parent
                        text: sortChoice.modelData
                        color: sortChoice.chosen ? "#23D99A" : "white"
                        font.pixelSize: Units.sp(22)
                    }
                    onClicked: root.controller.sort = index
                }
            }
        }

        ClickableView {
            id: testAll
            objectName: "nodeTestAll"
            anchors.right: parent.right
            anchors.rightMargin: Units.dp(32)
            anchors.verticalCenter: parent.verticalCenter
            readonly property bool testing: root.controller && root.controller.testingAll
            width: testAllText.implicitWidth + Units.dp(32)
            height: Units.dp(52)
            Rectangle {
                anchors.fill: parent
                radius: Units.dp(10)
                color: testAll.testing ? Shortcuts.withOpacity("#FE9D08", 0.18)
                                       : Shortcuts.withOpacity("#23D99A", 0.18)
            }
            Text {
                id: testAllText
                anchors.centerIn: parent
                text: !root.texts ? "" : testAll.testing ? root.texts.nodeTesting
                                                         : root.texts.nodeTestAll
                color: testAll.testing ? "#FE9D08" : "#23D99A"
                font.pixelSize: Units.sp(22)
            }
            onClicked: root.controller.testAll()
        }
    }

    ListView {
        id: list
        objectName: "nodeList"
        anchors.top: tools.bottom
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
            required property string latencyText
            required property color latencyColor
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
                    results: root.controller.nodes
                    latencyText: row.latencyText
                    latencyColor: row.latencyColor
                    onClicked: root.controller.choose(row.index)
                }
            }
        }
    }
}
