import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Conversation

// The earlier conversations: choosing one loads it into the chat.
Popup {
    id: popup

    required property AppState appState
    required property ChatController chat

    width: 260
    padding: 0
    modal: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        radius: 10
        color: VelmoraTheme.cardBackground
        border.width: 1
        border.color: VelmoraTheme.divider
    }

    contentItem: ColumnLayout {
        spacing: 4

        Text {
            Layout.margins: 10
            text: "Conversations"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: VelmoraTheme.heading
        }

        Text {
            objectName: "noSessions"
            visible: popup.chat.sessions.length === 0
            Layout.leftMargin: 10
            Layout.bottomMargin: 10
            text: "No previous conversations"
            font.pixelSize: 13
            color: VelmoraTheme.secondary
        }

        ListView {
            id: sessionList
            objectName: "sessionList"
            visible: popup.chat.sessions.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight + 8, 300)
            Layout.bottomMargin: 4
            clip: true
            spacing: 2
            leftMargin: 4
            rightMargin: 4
            topMargin: 4
            model: popup.chat.sessions

            delegate: AbstractButton {
                id: row
                required property var modelData
                width: sessionList.width - 8
                implicitHeight: rowContent.implicitHeight + 16
                Accessible.name: modelData.preview ?? modelData.id
                onClicked: popup.chat.selectSession(modelData.id)
                background: Rectangle {
                    radius: 8
                    color: row.modelData.id === popup.appState.currentSessionId
                           ? VelmoraTheme.accentLight
                           : (row.hovered ? VelmoraTheme.subtleFill : "transparent")
                }
                contentItem: Item {
                    RowLayout {
                        id: rowContent
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 8
                        Symbol {
                            Layout.alignment: Qt.AlignTop
                            name: "bubble.left.fill"
                            size: 10
                            color: VelmoraTheme.secondary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.preview ?? row.modelData.id
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: VelmoraTheme.heading
                            }
                            Text {
                                readonly property var parts: {
                                    const out = []
                                    if (row.modelData.messageCount !== undefined)
                                        out.push(row.modelData.messageCount + " msgs")
                                    if (row.modelData.updated !== undefined)
                                        out.push(popup.chat.relativeTime(row.modelData.updated))
                                    return out
                                }
                                visible: parts.length > 0
                                text: parts.join("  ")
                                font.pixelSize: 10
                                color: VelmoraTheme.secondary
                            }
                        }
                    }
                }
            }
        }
    }
}
