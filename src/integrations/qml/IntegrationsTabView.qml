import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Integrations

// The Integrations tab: a search over the catalogue, then one section per category with a grid
// of cards; the inline warning above the sections and the "Integration Error" alert. What it
// does lives in `controller` (IntegrationsController); the screen reloads the connection list
// each time it is built and on the refresh key (F5, Ctrl+R).
Item {
    id: root
    objectName: "integrationsScreen"

    required property IntegrationsController controller

    readonly property int margin: 24
    readonly property int spacing: 12

    Component.onCompleted: root.controller.shown()

    Connections {
        target: root.controller
        function onAlertChanged() {
            if (root.controller.showAlert)
                alertPopup.open()
            else
                alertPopup.close()
        }
    }

    Shortcut {
        sequences: [StandardKey.Refresh, "Ctrl+R"]
        context: Qt.WindowShortcut
        onActivated: root.controller.load()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 28
        spacing: 16

        Heading {
            Layout.leftMargin: root.margin
            text: "Integrations"
        }

        // Search.
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: root.margin
            Layout.rightMargin: root.margin
            implicitHeight: searchRow.implicitHeight + 20
            radius: 8
            color: VelmoraTheme.subtleFill
            RowLayout {
                id: searchRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6
                Symbol {
                    name: "magnifyingglass"
                    size: 13
                    color: VelmoraTheme.secondary
                }
                TextField {
                    id: searchField
                    objectName: "integrationSearch"
                    Layout.fillWidth: true
                    placeholderText: "Search integrations..."
                    placeholderTextColor: VelmoraTheme.tertiary
                    Accessible.name: placeholderText
                    background: null
                    padding: 0
                    font.pixelSize: 13
                    color: VelmoraTheme.heading
                    text: root.controller.searchText
                    onTextEdited: root.controller.searchText = text
                }
                AbstractButton {
                    objectName: "clearSearch"
                    visible: root.controller.searchText !== ""
                    Accessible.name: "Clear search"
                    implicitWidth: 16
                    implicitHeight: 16
                    onClicked: root.controller.searchText = ""
                    contentItem: Symbol {
                        name: "xmark.circle.fill"
                        size: 13
                        color: VelmoraTheme.secondary
                    }
                }
            }
        }

        // Loading.
        ColumnLayout {
            objectName: "loading"
            visible: root.controller.isLoading
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            Item { Layout.fillHeight: true }
            Spinner {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 24
                implicitHeight: 24
                running: parent.visible
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Loading integrations..."
                font.pixelSize: 13
                color: VelmoraTheme.secondary
            }
            Item { Layout.fillHeight: true }
        }

        // The warning, then the sections.
        ScrollView {
            id: scroll
            objectName: "sectionsScroll"
            visible: !root.controller.isLoading
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            ColumnLayout {
                id: sectionsColumn
                width: scroll.availableWidth
                spacing: 20

                Item { implicitHeight: 0 }

                RowLayout {
                    objectName: "warning"
                    visible: root.controller.errorMessage !== ""
                    Layout.leftMargin: root.margin
                    Layout.rightMargin: root.margin
                    Layout.fillWidth: true
                    spacing: 6
                    Symbol {
                        name: "exclamationmark.triangle.fill"
                        size: 12
                        color: VelmoraTheme.warning
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.controller.errorMessage
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: VelmoraTheme.secondary
                    }
                }

                Repeater {
                    model: root.controller.sections
                    delegate: ColumnLayout {
                        id: section
                        required property string title
                        required property IntegrationCardModel cards
                        objectName: "section " + title
                        Layout.fillWidth: true
                        Layout.leftMargin: root.margin
                        Layout.rightMargin: root.margin
                        spacing: root.spacing

                        Text {
                            text: section.title
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: VelmoraTheme.secondary
                        }

                        // As many columns of at least 220 as fit; cards at most 296 wide.
                        Grid {
                            id: grid
                            readonly property real available: sectionsColumn.width - 2 * root.margin
                            readonly property int fitting:
                                Math.max(1, Math.floor((grid.available + root.spacing) / (220 + root.spacing)))
                            readonly property real cardWidth:
                                Math.min(296, (grid.available - (grid.fitting - 1) * root.spacing) / grid.fitting)
                            Layout.fillWidth: true
                            columns: grid.fitting
                            spacing: root.spacing
                            Repeater {
                                model: section.cards
                                delegate: IntegrationCard {
                                    id: card
                                    width: grid.cardWidth
                                    objectName: "card " + card.appId
                                    onConnectClicked: root.controller.connectApp(card.appId)
                                    onDisconnectClicked: root.controller.disconnectApp(card.appId)
                                }
                            }
                        }
                    }
                }

                Item { implicitHeight: 8 }
            }
        }
    }

    // "Integration Error".
    Popup {
        id: alertPopup
        objectName: "alert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(320, root.width - 40)
        modal: true
        closePolicy: Popup.CloseOnEscape
        onClosed: root.controller.dismissAlert()
        padding: 20
        background: SmoothRectangle {
            radius: 12
            color: VelmoraTheme.cardBackground
            borderWidth: 1
            borderColor: VelmoraTheme.outline
        }
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.25) }
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "Integration Error"
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: VelmoraTheme.heading
            }
            Text {
                objectName: "alertMessage"
                Layout.fillWidth: true
                text: root.controller.alertMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 12
                color: VelmoraTheme.secondary
            }
            CapsuleButton {
                objectName: "alertOk"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 100
                text: "OK"
                foreground: VelmoraTheme.onAccent
                fill: VelmoraTheme.accent
                onClicked: root.controller.dismissAlert()
            }
        }
    }
}
