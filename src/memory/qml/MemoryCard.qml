import QtQuick
import Velmora.Theme

// One row of the memory list: the section header when the row starts a section (a dot in the
// type's colour, the title upper-cased, the count), then the memory's card: its type, how
// often it was mentioned, its name and the start of its content. Selected, the card takes the
// type's colour. Plain items only: a search rebuilds the visible rows at every keystroke.
Item {
    id: row

    required property int index
    required property string nodeId
    required property string name
    required property string preview
    required property string mentionsText
    required property string badge
    required property color color
    required property bool isSelected
    required property bool firstInSection
    required property string sectionLabel
    required property int sectionCount

    signal picked(int index)

    // Sections stand 16 apart, cards within one 8 (the list's spacing).
    readonly property real headerTop: index > 0 ? 8 : 0
    implicitHeight: card.y + card.height

    Item {
        id: header
        visible: row.firstInSection
        x: 4
        y: row.headerTop
        width: row.width - 8
        height: visible ? 16 : 0

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: row.color
        }
        Text {
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            text: row.sectionLabel
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.capitalization: Font.AllUppercase
            font.letterSpacing: 0.5
            color: VelmoraTheme.secondary
        }
        Rectangle {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: countText.implicitWidth + 12
            height: countText.implicitHeight + 2
            radius: height / 2
            color: Qt.rgba(VelmoraTheme.secondary.r, VelmoraTheme.secondary.g,
                           VelmoraTheme.secondary.b, 0.1)
            Text {
                id: countText
                objectName: "sectionCount"
                anchors.centerIn: parent
                text: row.sectionCount
                font.pixelSize: 10
                font.weight: Font.Medium
                color: VelmoraTheme.secondary
            }
        }
    }

    // A soft shadow one point below the card.
    Rectangle {
        x: card.x
        y: card.y + 1
        width: card.width
        height: card.height
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.04)
    }

    Rectangle {
        id: card
        objectName: "memoryCard"
        y: row.firstInSection ? header.y + header.height + 8 : 0
        width: row.width
        height: body.height + 20
        radius: 8
        color: row.isSelected ? Qt.rgba(row.color.r, row.color.g, row.color.b, 0.08)
                              : VelmoraTheme.cardBackground
        border.width: row.isSelected ? 1.5 : 0
        border.color: Qt.rgba(row.color.r, row.color.g, row.color.b, 0.4)
        Accessible.role: Accessible.ListItem
        Accessible.name: row.name
        Accessible.selected: row.isSelected

        Column {
            id: body
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 6

            Item {
                width: parent.width
                height: badge.height
                MemoryBadge {
                    id: badge
                    text: row.badge
                    tint: row.color
                }
                Text {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.mentionsText !== ""
                    text: row.mentionsText
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    color: VelmoraTheme.tertiary
                }
            }
            Text {
                objectName: "cardName"
                width: parent.width
                text: row.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: VelmoraTheme.heading
            }
            Text {
                objectName: "cardPreview"
                visible: row.preview !== ""
                width: parent.width
                text: row.preview
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: 12
                color: VelmoraTheme.secondary
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: row.picked(row.index)
        }
    }
}
