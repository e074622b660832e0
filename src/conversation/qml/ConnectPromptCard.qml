import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme

// The agent asks the user to connect an outside account. The card shows the state it is
// given; its button asks for the connection through `connectRequested`.
Rectangle {
    id: card

    property string appName
    property string appIcon: "puzzlepiece.fill"
    property string message
    property bool isConnecting: false
    property bool isConnected: false
    signal connectRequested()

    implicitHeight: content.implicitHeight + 24
    radius: 12
    color: VelmoraTheme.cardBackground
    border.width: 1
    border.color: VelmoraTheme.accentBorder

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Rectangle {
            implicitWidth: 36
            implicitHeight: 36
            radius: 8
            color: VelmoraTheme.accentLight
            Symbol {
                anchors.centerIn: parent
                name: card.appIcon
                size: 18
                color: VelmoraTheme.accent
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: card.appName
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: VelmoraTheme.heading
            }
            Text {
                Layout.fillWidth: true
                text: card.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: 11
                color: VelmoraTheme.secondary
            }
        }

        Symbol {
            visible: card.isConnected
            name: "checkmark.circle.fill"
            size: 20
            color: VelmoraTheme.success
        }

        Button {
            objectName: "connectButton"
            visible: !card.isConnected
            implicitWidth: 70
            implicitHeight: 28
            enabled: !card.isConnecting
            Accessible.name: "Connect " + card.appName
            onClicked: card.connectRequested()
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
                    color: VelmoraTheme.onAccent
                    visible: card.isConnecting
                    running: visible
                }
                Text {
                    anchors.centerIn: parent
                    visible: !card.isConnecting
                    text: "Connect"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: VelmoraTheme.onAccent
                }
            }
        }
    }
}
