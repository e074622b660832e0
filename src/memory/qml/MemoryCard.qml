import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme

// One row of the memory list: the section header when the row starts a section (a dot in the
// type's colour, the title upper-cased, the count), then the memory's card: its type, how
// often it was mentioned, its name and the start of its content. Selected, the card takes the
// type's colour.
Column {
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

    spacing: 8
    // Sections stand 16 apart, cards within one 8.
    topPadding: firstInSection && index > 0 ? 8 : 0

    RowLayout {
        visible: row.firstInSection
        width: row.width - 8
        x: 4
        spacing: 6
        Rectangle {
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: row.color
        }
        Text {
            text: row.sectionLabel
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.capitalization: Font.AllUppercase
            font.letterSpacing: 0.5
            color: VelmoraTheme.secondary
        }
        Item { Layout.fillWidth: true }
        Rectangle {
            implicitWidth: countText.implicitWidth + 12
            implicitHeight: countText.implicitHeight + 2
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

    AbstractButton {
        id: card
        objectName: "memoryCard"
        width: row.width
        implicitHeight: body.implicitHeight + 20
        Accessible.name: row.name
        Accessible.role: Accessible.ListItem
        Accessible.selected: row.isSelected
        focusPolicy: Qt.NoFocus
        onClicked: row.picked(row.index)

        background: Item {
            // A soft shadow one point below.
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 1
                anchors.bottomMargin: -1
                radius: 8
                color: Qt.rgba(0, 0, 0, 0.04)
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: row.isSelected ? Qt.rgba(row.color.r, row.color.g, row.color.b, 0.08)
                                      : VelmoraTheme.cardBackground
                border.width: row.isSelected ? 1.5 : 0
                border.color: Qt.rgba(row.color.r, row.color.g, row.color.b, 0.4)
            }
        }
        contentItem: Item {
            ColumnLayout {
                id: body
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    MemoryBadge {
                        text: row.badge
                        tint: row.color
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        visible: row.mentionsText !== ""
                        text: row.mentionsText
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        color: VelmoraTheme.tertiary
                    }
                }
                Text {
                    objectName: "cardName"
                    Layout.fillWidth: true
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
                    Layout.fillWidth: true
                    text: row.preview
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: VelmoraTheme.secondary
                }
            }
        }
    }
}
