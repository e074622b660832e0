import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Memory

// The detail pane: a spinner while the selected memory's detail loads; the detail (content,
// details, related memories, "Forget this"); the list's own fields of the memory when its
// detail could not be loaded; or, with nothing selected, an invitation to pick one.
Rectangle {
    id: pane
    objectName: "memoryDetail"

    required property MemoryController controller
    readonly property bool full: controller.detailState === MemoryController.Detail

    color: VelmoraTheme.cardBackground

    Spinner {
        objectName: "detailSpinner"
        anchors.centerIn: parent
        visible: pane.controller.detailState === MemoryController.LoadingDetail
        running: visible
        width: 20
        height: 20
    }

    Column {
        objectName: "detailPlaceholder"
        anchors.centerIn: parent
        visible: pane.controller.detailState === MemoryController.Placeholder
        spacing: 12
        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "brain.head.profile"
            size: 40
            color: VelmoraTheme.secondary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Select a memory to view details"
            font.pixelSize: 13
            color: VelmoraTheme.secondary
        }
    }

    component FactRow: RowLayout {
        id: fact
        property string symbol
        property string label
        property string value
        spacing: 8
        Layout.fillWidth: true
        Item {
            implicitWidth: 16
            implicitHeight: 14
            Symbol {
                anchors.centerIn: parent
                name: fact.symbol
                size: 12
                color: VelmoraTheme.tertiary
            }
        }
        Text {
            text: fact.label
            font.pixelSize: 12
            font.weight: Font.Medium
            color: VelmoraTheme.secondary
        }
        TextEdit {
            Layout.fillWidth: true
            text: fact.value
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.pixelSize: 12
            color: VelmoraTheme.heading
            selectionColor: VelmoraTheme.accentMuted
        }
    }

    component RelatedChip: AbstractButton {
        id: related
        property color tint
        property real maximumWidth: 10000
        leftPadding: 10
        rightPadding: 10
        topPadding: 6
        bottomPadding: 6
        implicitWidth: Math.min(maximumWidth, implicitContentWidth + leftPadding + rightPadding)
        focusPolicy: Qt.NoFocus // the list keeps the arrow keys
        Accessible.name: text
        contentItem: Row {
            spacing: 6
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: Qt.rgba(related.tint.r, related.tint.g, related.tint.b, 0.4)
            }
            Text {
                width: Math.min(implicitWidth, related.maximumWidth - related.leftPadding
                                               - related.rightPadding - 12)
                text: related.text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                font.weight: Font.Medium
                color: VelmoraTheme.heading
            }
        }
        background: Rectangle {
            radius: 6
            color: Qt.rgba(related.tint.r, related.tint.g, related.tint.b, related.down ? 0.16 : 0.08)
            border.width: 0.5
            border.color: Qt.rgba(related.tint.r, related.tint.g, related.tint.b, 0.2)
        }
    }

    ScrollView {
        id: scroll
        objectName: "detailScroll"
        anchors.fill: parent
        visible: pane.controller.detailState === MemoryController.Detail
                 || pane.controller.detailState === MemoryController.Fallback
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroll.availableWidth - 40
            x: 20
            y: 20
            spacing: 12

            // Header
            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                MemoryBadge {
                    objectName: "detailBadge"
                    text: pane.controller.detailBadge
                    tint: pane.controller.detailColor
                }
                Text {
                    objectName: "detailName"
                    Layout.fillWidth: true
                    text: pane.controller.detailName
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 22
                    font.bold: true
                    color: VelmoraTheme.heading
                }
            }

            Divider {}

            ColumnLayout {
                visible: pane.controller.detailHasContent
                Layout.fillWidth: true
                spacing: 8
                Text {
                    visible: pane.full
                    text: "Content"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.secondary
                }
                TextEdit {
                    objectName: "detailContent"
                    Layout.fillWidth: true
                    text: pane.controller.detailContent
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 14
                    color: VelmoraTheme.heading
                    selectionColor: VelmoraTheme.accentMuted
                }
            }
            RowLayout {
                objectName: "noDetails"
                visible: !pane.controller.detailHasContent
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 8
                Symbol {
                    name: "doc.text.magnifyingglass"
                    size: 14
                    color: VelmoraTheme.tertiary
                }
                Text {
                    text: "No details available"
                    font.pixelSize: 13
                    color: VelmoraTheme.tertiary
                }
            }

            // Details
            Divider { visible: pane.full && pane.controller.detailShowsFacts }
            ColumnLayout {
                objectName: "detailFacts"
                visible: pane.full && pane.controller.detailShowsFacts
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: "Details"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.secondary
                }
                Repeater {
                    model: pane.controller.detailFacts
                    delegate: FactRow {
                        required property var modelData
                        symbol: modelData.symbol
                        label: modelData.label
                        value: modelData.value
                    }
                }
            }

            // Related
            Divider { visible: pane.full && pane.controller.related.length > 0 }
            ColumnLayout {
                objectName: "detailRelated"
                visible: pane.full && pane.controller.related.length > 0
                Layout.fillWidth: true
                spacing: 10
                Text {
                    text: pane.controller.relatedTitle
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.heading
                }
                Flow {
                    id: relatedFlow
                    objectName: "relatedFlow"
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: pane.controller.related
                        delegate: RelatedChip {
                            required property var modelData
                            required property int index
                            objectName: "relatedChip"
                            text: modelData.name
                            tint: modelData.color
                            maximumWidth: relatedFlow.width
                            onClicked: pane.controller.selectRelated(index)
                        }
                    }
                }
            }

            // Forget
            Divider { visible: pane.full }
            AbstractButton {
                id: forgetButton
                objectName: "forgetButton"
                visible: pane.full
                Layout.topMargin: 4
                Accessible.name: "Forget this"
                focusPolicy: Qt.NoFocus
                onClicked: pane.controller.askToForget()
                opacity: down ? 0.6 : 1
                contentItem: Row {
                    spacing: 6
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "trash"
                        size: 13
                        color: VelmoraTheme.danger
                    }
                    Text {
                        text: "Forget this"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: VelmoraTheme.danger
                    }
                }
                background: null
            }
            Item { implicitHeight: 20 }
        }
    }
}
