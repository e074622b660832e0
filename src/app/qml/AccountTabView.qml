import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// The Account tab: profile card, plan card and signing out. `controller` is the
// AccountController.
Item {
    id: root

    required property AccountController controller

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 8

        Heading {
            text: "Account"
        }

        Card {
            Layout.fillWidth: true

            RowLayout {
                width: parent.width
                spacing: 14

                SmoothRectangle {
                    implicitWidth: 56
                    implicitHeight: 56
                    radius: 28
                    gradient: VelmoraTheme.accentGradient
                    Text {
                        anchors.centerIn: parent
                        objectName: "accountInitials"
                        text: root.controller.initials
                        font.pixelSize: 20
                        color: VelmoraTheme.onAccent
                    }
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Text {
                        objectName: "accountName"
                        text: root.controller.displayName
                        textFormat: Text.PlainText
                        font.pixelSize: 17
                        color: VelmoraTheme.heading
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Text {
                        text: root.controller.email
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: VelmoraTheme.secondary
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 4
                        Symbol {
                            name: "sparkles"
                            size: 10
                            color: VelmoraTheme.accent
                        }
                        Text {
                            text: root.controller.agentLine
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: VelmoraTheme.secondary
                        }
                    }
                }
            }
        }

        Card {
            Layout.fillWidth: true

            ColumnLayout {
                width: parent.width
                spacing: 6

                Text {
                    text: "Subscription"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.capitalization: Font.AllUppercase
                    font.letterSpacing: 0.5
                    color: VelmoraTheme.secondary
                }
                RowLayout {
                    spacing: 10
                    Text {
                        objectName: "planName"
                        text: root.controller.planName
                        textFormat: Text.PlainText
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        color: VelmoraTheme.heading
                    }
                    Label {
                        text: root.controller.planStatus
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: VelmoraTheme.success
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 4
                        bottomPadding: 4
                        background: Rectangle {
                            radius: height / 2
                            color: VelmoraTheme.successFill
                        }
                    }
                }
            }
        }

        AbstractButton {
            id: signOut
            objectName: "signOut"
            text: "Sign Out"
            Accessible.name: text
            onClicked: root.controller.signOut()
            contentItem: RowLayout {
                spacing: 6
                Symbol {
                    name: "rectangle.portrait.and.arrow.right"
                    size: 13
                    color: VelmoraTheme.danger
                }
                Text {
                    text: signOut.text
                    font.pixelSize: 13
                    color: VelmoraTheme.danger
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
