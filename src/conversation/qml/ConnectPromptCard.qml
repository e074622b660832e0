import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Conversation

// The agent asks the user to connect an outside account; the button runs `flow`.
Rectangle {
    id: card

    property string app
    property string message
    property ConnectFlow flow
    property ChatController chat

    implicitHeight: content.implicitHeight + 24
    radius: 12
    color: VelmoraTheme.cardBackground
    border.width: 1
    border.color: Qt.rgba(VelmoraTheme.accent.r, VelmoraTheme.accent.g, VelmoraTheme.accent.b, 0.2)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Rectangle {
            implicitWidth: 36
            implicitHeight: 36
            radius: 8
            color: Qt.rgba(VelmoraTheme.accent.r, VelmoraTheme.accent.g, VelmoraTheme.accent.b, 0.1)
            Symbol {
                anchors.centerIn: parent
                name: card.chat ? card.chat.appIcon(card.app) : "puzzlepiece.fill"
                size: 18
                color: VelmoraTheme.accent
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: card.chat ? card.chat.appName(card.app) : card.app
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: VelmoraTheme.heading
            }
            Text {
                Layout.fillWidth: true
                text: card.message
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: 11
                color: VelmoraTheme.secondary
            }
        }

        Symbol {
            visible: card.flow && card.flow.isConnected
            name: "checkmark.circle.fill"
            size: 20
            color: "#34c759"
        }

        Button {
            objectName: "connectButton"
            visible: !(card.flow && card.flow.isConnected)
            implicitWidth: 70
            implicitHeight: 28
            enabled: !(card.flow && card.flow.isConnecting)
            Accessible.name: "Connect " + (card.chat ? card.chat.appName(card.app) : card.app)
            onClicked: if (card.flow) card.flow.connectApp()
            background: Rectangle {
                radius: 6
                color: VelmoraTheme.accent
                opacity: parent.enabled ? 1 : 0.6
            }
            contentItem: Item {
                Spinner {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    color: "white"
                    visible: card.flow && card.flow.isConnecting
                    running: visible
                }
                Text {
                    anchors.centerIn: parent
                    visible: !(card.flow && card.flow.isConnecting)
                    text: "Connect"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: "white"
                }
            }
        }
    }
}
