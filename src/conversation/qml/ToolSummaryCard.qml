import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme

// The tools the agent used in a turn, grouped by service; collapsed at first.
Rectangle {
    id: card

    // The message list's toolGroups, toolCount and toolCountText of the summary.
    property var groups: []
    property int toolCount: 0
    property string countText
    property bool isExpanded: false

    visible: toolCount > 0
    implicitHeight: column.implicitHeight
    radius: 10
    clip: true
    color: VelmoraTheme.insetBackground
    border.width: 1
    border.color: VelmoraTheme.mutedFill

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
                        text: card.countText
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

        Divider {
            visible: card.isExpanded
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
                        }
                    }
                }
            }
        }
    }
}
