import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme

// One app of the catalogue: its icon, name and state, the "Since" line when connected, and its
// action: a spinner while a request is in flight, the waiting message while the browser
// authorisation is awaited, else Disconnect or Connect.
Item {
    id: card

    required property string appId
    required property string name
    required property string icon
    required property url favicon
    required property bool isConnected
    required property string sinceText
    required property bool isBusy
    required property string waitingMessage

    signal connectClicked()
    signal disconnectClicked()

    function tint(c, alpha) { return Qt.rgba(c.r, c.g, c.b, c.a * alpha) }

    implicitWidth: 220
    implicitHeight: content.implicitHeight + 24
    Accessible.role: Accessible.Grouping
    Accessible.name: name

    component ActionButton: AbstractButton {
        id: action
        property color foreground
        property color fill
        Layout.fillWidth: true
        implicitHeight: 24
        Accessible.name: action.text + " " + card.name
        contentItem: Text {
            text: action.text
            font.pixelSize: 12
            font.weight: Font.Medium
            color: action.foreground
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 6
            color: action.fill
            opacity: action.down ? 0.7 : 1
        }
    }

    BoxShadow {
        anchors.fill: parent
        anchors.margins: -extent
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.04)
        blur: 2
        offsetX: 0
        offsetY: 1
    }
    SmoothRectangle {
        anchors.fill: parent
        radius: 10
        color: VelmoraTheme.cardBackground
        borderWidth: 1
        borderColor: card.isConnected ? card.tint(VelmoraTheme.success, 0.3)
                                      : card.tint(VelmoraTheme.secondary, 0.15)
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            spacing: 10
            Layout.fillWidth: true

            // The service's favicon; its symbol while the picture loads or when it fails.
            SmoothRectangle {
                implicitWidth: 36
                implicitHeight: 36
                radius: 8
                color: card.isConnected ? card.tint(VelmoraTheme.success, 0.12)
                                        : card.tint(VelmoraTheme.secondary, 0.08)
                Image {
                    id: faviconImage
                    objectName: "favicon"
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    sourceSize.width: 64
                    sourceSize.height: 64
                    source: card.favicon
                    asynchronous: true
                    fillMode: Image.PreserveAspectFit
                    visible: status === Image.Ready
                }
                Symbol {
                    objectName: "fallbackIcon"
                    anchors.centerIn: parent
                    visible: !faviconImage.visible
                    name: card.icon
                    size: 16
                    color: card.isConnected ? VelmoraTheme.success : VelmoraTheme.secondary
                }
            }

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: card.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.heading
                }
                Row {
                    spacing: 4
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 6
                        height: 6
                        radius: 3
                        color: card.isConnected ? VelmoraTheme.success
                                                : card.tint(VelmoraTheme.secondary, 0.4)
                    }
                    Text {
                        objectName: "status"
                        text: card.isConnected ? "Connected" : "Not connected"
                        font.pixelSize: 11
                        color: VelmoraTheme.secondary
                    }
                }
            }
        }

        Text {
            objectName: "since"
            visible: card.sinceText !== ""
            Layout.fillWidth: true
            text: card.sinceText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 10
            color: VelmoraTheme.tertiary
        }

        // The action area: the first that applies.
        Item {
            Layout.fillWidth: true
            implicitHeight: 24
            visible: card.isBusy
            Spinner {
                objectName: "busy"
                anchors.centerIn: parent
                running: card.isBusy
            }
        }
        RowLayout {
            visible: !card.isBusy && card.waitingMessage !== ""
            Layout.fillWidth: true
            spacing: 6
            Spinner {
                implicitWidth: 12
                implicitHeight: 12
                running: parent.visible
            }
            Text {
                objectName: "waitingMessage"
                Layout.fillWidth: true
                text: card.waitingMessage
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 11
                color: VelmoraTheme.secondary
            }
        }
        ActionButton {
            objectName: "disconnect"
            visible: !card.isBusy && card.waitingMessage === "" && card.isConnected
            text: "Disconnect"
            foreground: VelmoraTheme.danger
            fill: VelmoraTheme.controlFill
            onClicked: card.disconnectClicked()
        }
        ActionButton {
            objectName: "connect"
            visible: !card.isBusy && card.waitingMessage === "" && !card.isConnected
            text: "Connect"
            foreground: VelmoraTheme.onAccent
            fill: VelmoraTheme.accent
            onClicked: card.connectClicked()
        }
    }
}
