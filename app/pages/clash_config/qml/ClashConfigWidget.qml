import QtQuick
import Orvanta

// The running configuration's detail on the home page: header (name, refresh, "切换配置"),
// the first subscription notice, then groups, providers and rules as collapsible sections in
// one virtualised list. Sized by its parent (the home page's Loader anchors it).
Item {
    id: root
    objectName: "clashConfigWidget"
    signal switchConfig()
    readonly property alias controller: controller
    readonly property var texts: controller.texts

    ClashConfigWidgetController { id: controller }

    PanelBackground {
        anchors.fill: parent
        decoration: AppStyle.indexListBg
    }

    // No running configuration: the empty notice.
    Column {
        anchors.centerIn: parent
        visible: !controller.hasConfig
        spacing: Units.dp(24)
        AssetImage {
            anchors.horizontalCenter: parent.horizontalCenter
            asset: Assets.iconEmpty
            width: Units.dp(240)
            height: width
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.texts.nodesEmpty
            color: "#8A93B8"
            font.pixelSize: Units.sp(28)
        }
    }

    Item {
        id: header
        visible: controller.hasConfig
        x: Units.dp(40)
        y: Units.dp(32)
        width: parent.width - Units.dp(80)
        height: Units.dp(56)

        Text {
            anchors.left: parent.left
            anchors.right: actions.left
            anchors.rightMargin: Units.dp(20)
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            text: controller.name
            color: "white"
            font.pixelSize: Units.sp(34)
            font.weight: Font.Medium
        }
        Row {
            id: actions
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: Units.dp(28)
            ClickableView {
                objectName: "refreshButton"
                visible: controller.refreshable
                width: refreshRow.width
                height: Units.dp(56)
                onClicked: controller.refresh()
                Row {
                    id: refreshRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Units.dp(8)
                    AssetImage {
                        anchors.verticalCenter: parent.verticalCenter
                        asset: Assets.image("refresh.svg")
                        width: Units.dp(32)
                        height: width
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.texts.refresh
                        color: "white"
                        font.pixelSize: Units.sp(26)
                    }
                }
            }
            Row {
                spacing: Units.dp(8)
                AssetImage {
                    anchors.verticalCenter: parent.verticalCenter
                    asset: Assets.image("exchange.svg")
                    width: Units.dp(32)
                    height: width
                }
                ClickableView {
                    objectName: "switchConfigButton"
                    width: exchangeText.width
                    height: Units.dp(56)
                    onClicked: root.switchConfig()
                    Text {
                        id: exchangeText
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.texts.configExchange
                        color: "#FC9C09"
                        font.pixelSize: Units.sp(26)
                    }
                }
            }
        }
    }

    Text {
        id: notice
        visible: controller.hasConfig
        anchors.top: header.bottom
        anchors.topMargin: Units.dp(12)
        x: Units.dp(40)
        width: parent.width - Units.dp(80)
        height: text.length > 0 ? implicitHeight : Units.dp(8)
        text: controller.notice
        color: "white"
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        font.pixelSize: Units.sp(24)
    }

    Divider {
        id: divider
        visible: controller.hasConfig
        anchors.top: notice.bottom
        anchors.topMargin: Units.dp(12)
        width: parent.width
        height: Units.dp(2)
        color: Shortcuts.withOpacity("white", 0.08)
    }

    ListView {
        id: sections
        objectName: "detailList"
        visible: controller.hasConfig
        anchors.top: divider.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: controller.sections
        reuseItems: true
        delegate: Loader {
            id: row
            required property int index
            required property string kind
            required property string title
            required property bool expanded
            required property string name
            required property string typeTag
            required property string payload
            required property bool noResolve
            required property string policy
            width: ListView.view.width
            sourceComponent: kind === "header" ? headerRow
                           : kind === "group" ? groupRow
                           : kind === "groupsEnd" ? groupsEnd
                           : kind === "provider" ? providerRow : ruleRow

            Component {
                id: headerRow
                ConfigItemWidget {
                    title: row.title
                    expanded: row.expanded
                    onToggled: controller.activate(row.index)
                }
            }
            Component {
                id: groupRow
                ProxyGroupItemWidget {
                    indent: Units.dp(40)
                    name: row.name
                    typeTag: row.typeTag
                    selected: false
                    showArrow: true
                    onClicked: controller.activate(row.index)
                }
            }
            Component {
                id: groupsEnd
                Item {
                    height: Units.dp(24)
                    Divider {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        color: Shortcuts.withOpacity("white", 0.08)
                    }
                }
            }
            Component {
                id: providerRow
                ProxyProviderItemWidget {
                    name: row.name
                    onClicked: controller.activate(row.index)
                }
            }
            Component {
                id: ruleRow
                ProxyRuleItemWidget {
                    typeTag: row.typeTag
                    payload: row.payload
                    noResolve: row.noResolve
                    policy: row.policy
                }
            }
        }
    }
}
