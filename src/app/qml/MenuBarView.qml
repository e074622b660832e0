import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// The tray panel, 270 wide: agent and connection, plan badge, the rows that bring the main
// window forward, the voice tone chips and quitting. `controller` is the MenuBarController.
Item {
    id: root

    required property MenuBarController controller

    implicitWidth: 270
    implicitHeight: column.implicitHeight
    width: 270


    // The theme's divider, inset from the panel's edges.
    component PanelDivider: Divider {
        Layout.leftMargin: 8
        Layout.rightMargin: 8
    }

    // A row of the panel: symbol and title, the whole width taking clicks.
    component MenuButton: AbstractButton {
        id: menuButton
        property string symbol
        Layout.fillWidth: true
        leftPadding: 14
        rightPadding: 14
        topPadding: 6
        bottomPadding: 6
        Accessible.name: text
        contentItem: RowLayout {
            spacing: 10
            Symbol {
                name: menuButton.symbol
                size: 13
                color: VelmoraTheme.secondary
                Layout.preferredWidth: 18
            }
            Text {
                text: menuButton.text
                font.pixelSize: 13
                color: VelmoraTheme.heading
                Layout.fillWidth: true
            }
        }
        background: Rectangle {
            color: menuButton.hovered ? VelmoraTheme.mutedFill : "transparent"
            radius: 4
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 4

        // --- signed in ---------------------------------------------------------------------

        RowLayout {
            visible: root.controller.isLoggedIn
            spacing: 10
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 10

            VelmoraLogo {
                size: 28
            }
            ColumnLayout {
                spacing: 1
                Layout.fillWidth: true
                Text {
                    objectName: "agentName"
                    text: root.controller.agentName
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.heading
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                RowLayout {
                    spacing: 4
                    StatusDot {
                        ok: root.controller.isConnected
                    }
                    Text {
                        text: root.controller.connectionText
                        font.pixelSize: 10
                        color: VelmoraTheme.secondary
                    }
                }
            }
            Label {
                objectName: "planBadge"
                visible: root.controller.hasPlanBadge
                text: root.controller.planBadgeText
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: root.controller.planBadgeIsPro ? VelmoraTheme.accent : VelmoraTheme.secondary
                leftPadding: 8
                rightPadding: 8
                topPadding: 3
                bottomPadding: 3
                background: Rectangle {
                    radius: height / 2
                    color: root.controller.planBadgeIsPro ? VelmoraTheme.accentLight
                                                          : VelmoraTheme.mutedFill
                }
            }
        }

        PanelDivider {
            visible: root.controller.isLoggedIn
        }

        MenuButton {
            visible: root.controller.isLoggedIn
            objectName: "openVelmora"
            text: "Open Velmora"
            symbol: "bubble.left.and.bubble.right"
            onClicked: root.controller.openMainWindow()
        }
        MenuButton {
            visible: root.controller.isLoggedIn
            objectName: "newConversation"
            text: "New Conversation"
            symbol: "plus.bubble"
            onClicked: root.controller.newConversation()
        }

        PanelDivider {
            visible: root.controller.isLoggedIn
        }

        ColumnLayout {
            visible: root.controller.isLoggedIn
            spacing: 4
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            Layout.fillWidth: true

            Text {
                text: "Voice Tone"
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: VelmoraTheme.secondary
                Layout.leftMargin: 14
            }
            Flow {
                spacing: 6
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.fillWidth: true
                Repeater {
                    model: root.controller.toneChips
                    ToneChip {
                        required property string toneId
                        required name
                        required isSelected
                        compact: true
                        objectName: "menuTone" + name
                        onClicked: root.controller.selectTone(toneId)
                    }
                }
            }
        }

        PanelDivider {
            visible: root.controller.isLoggedIn
        }
        PanelDivider {
            visible: root.controller.isLoggedIn
        }

        // --- signed out --------------------------------------------------------------------

        MenuButton {
            visible: !root.controller.isLoggedIn
            objectName: "signIn"
            text: "Sign In to Velmora"
            symbol: "person.crop.circle"
            Layout.topMargin: 8
            onClicked: root.controller.openMainWindow()
        }
        PanelDivider {
            visible: !root.controller.isLoggedIn
        }

        // --- always ------------------------------------------------------------------------

        MenuButton {
            objectName: "quit"
            text: "Quit Velmora"
            symbol: "power"
            Layout.bottomMargin: 8
            onClicked: root.controller.quit()
        }
    }
}
