import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Conversation

// The tools the agent used in a turn, grouped by service; collapsed at first.
Rectangle {
    id: card

    property string jsonContent
    property ChatController chat
    property bool isExpanded: false
    readonly property var groups: chat ? chat.groupedTools(jsonContent) : []
    // Every tool is in exactly one group: the summary is decoded once, for the groups.
    readonly property int toolCount: groups.reduce((n, g) => n + g.items.length, 0)

    visible: toolCount > 0
    implicitHeight: column.implicitHeight
    radius: 10
    clip: true
    color: Qt.rgba(VelmoraTheme.cardBackground.r, VelmoraTheme.cardBackground.g,
                   VelmoraTheme.cardBackground.b, 0.5)
    border.width: 1
    border.color: Qt.rgba(VelmoraTheme.secondary.r, VelmoraTheme.secondary.g,
                          VelmoraTheme.secondary.b, 0.1)

    // Opening and closing animate; the card's first appearance does not.
    property bool animateHeight: false
    Behavior on implicitHeight {
        enabled: card.animateHeight
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        AbstractButton {
            objectName: "toolSummaryHeader"
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 16
            Accessible.name: countText.text
            onClicked: {
                card.animateHeight = true
                card.isExpanded = !card.isExpanded
            }
            contentItem: Item {
                RowLayout {
                    id: headerRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 6
                    Symbol { name: "wrench.and.screwdriver"; size: 10; color: VelmoraTheme.secondary }
                    Text {
                        id: countText
                        text: card.chat ? card.chat.toolCountText(card.toolCount) : ""
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: VelmoraTheme.secondary
                    }
                    Item { Layout.fillWidth: true }
                    Symbol {
                        name: card.isExpanded ? "chevron.up" : "chevron.down"
                        size: 9
                        color: VelmoraTheme.secondary
                    }
                }
            }
        }

        Rectangle {
            visible: card.isExpanded
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(VelmoraTheme.secondary.r, VelmoraTheme.secondary.g,
                           VelmoraTheme.secondary.b, 0.15)
        }

        Column {
            visible: card.isExpanded
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 4
            Repeater {
                model: card.isExpanded ? card.groups : []
                delegate: Column {
                    required property var modelData
                    width: parent.width
                    spacing: 4
                    Repeater {
                        model: modelData.items
                        delegate: ToolSummaryRow {
                            required property var modelData
                            width: parent.width
                            tool: modelData
                            chat: card.chat
                        }
                    }
                }
            }
        }
    }
}
