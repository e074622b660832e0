import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// The sign-in screen, shown instead of the main interface while the user is signed out.
// `controller` is the SignInController.
Item {
    id: root

    required property SignInController controller

    component Field: Rectangle {
        id: field
        property string label
        property string symbol
        property alias text: input.text
        property alias echoMode: input.echoMode
        signal edited(string text)

        implicitWidth: 300
        implicitHeight: input.implicitHeight + 20
        radius: 10
        color: VelmoraTheme.faintFill

        RowLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            Symbol {
                name: field.symbol
                size: 13
                color: VelmoraTheme.secondary
                Layout.preferredWidth: 16
            }
            TextField {
                id: input
                objectName: "field" + field.label.replace(" ", "")
                placeholderText: field.label
                font.pixelSize: 14
                color: VelmoraTheme.heading
                padding: 0
                background: null
                Layout.fillWidth: true
                Accessible.name: field.label
                // Qt withholds the name of a field it marks as a password edit (it does so when
                // assistive technology starts after the field was made); the description
                // carries the label then.
                Accessible.description: field.label
                onTextEdited: field.edited(text)
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: VelmoraTheme.pageBackground
    }

    Item {
        id: card
        anchors.centerIn: parent
        width: content.implicitWidth + 80
        height: content.implicitHeight + 80

        BoxShadow {
            anchors.fill: parent
            anchors.margins: -extent
            radius: 20
            color: VelmoraTheme.raisedShadow
            blur: 20
            offsetX: 0
            offsetY: 8
        }
        SmoothRectangle {
            anchors.fill: parent
            radius: 20
            color: VelmoraTheme.cardBackground
        }

        ColumnLayout {
            id: content
            anchors.centerIn: parent
            spacing: 24

            ColumnLayout {
                spacing: 8
                Layout.alignment: Qt.AlignHCenter
                SmoothRectangle {
                    implicitWidth: 64
                    implicitHeight: 64
                    radius: 32
                    gradient: VelmoraTheme.accentGradient
                    Layout.alignment: Qt.AlignHCenter
                    Symbol {
                        anchors.centerIn: parent
                        name: "sparkles"
                        size: 26
                        color: VelmoraTheme.onAccent
                    }
                }
                Text {
                    text: "Velmora"
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    color: VelmoraTheme.heading
                    Layout.alignment: Qt.AlignHCenter
                }
                Text {
                    objectName: "subtitle"
                    text: root.controller.subtitle
                    font.pixelSize: 14
                    color: VelmoraTheme.secondary
                    Layout.alignment: Qt.AlignHCenter
                }
            }

            ColumnLayout {
                spacing: 12
                Field {
                    visible: root.controller.isSignup
                    label: "Your Name"
                    symbol: "person"
                    text: root.controller.displayName
                    onEdited: (text) => root.controller.displayName = text
                }
                Field {
                    visible: root.controller.isSignup
                    label: "Agent Name"
                    symbol: "sparkles"
                    text: root.controller.agentName
                    onEdited: (text) => root.controller.agentName = text
                }
                Field {
                    label: "Email"
                    symbol: "envelope"
                    text: root.controller.email
                    onEdited: (text) => root.controller.email = text
                }
                Field {
                    label: "Password"
                    symbol: "lock"
                    echoMode: TextInput.Password
                    text: root.controller.password
                    onEdited: (text) => root.controller.password = text
                }
            }

            RowLayout {
                visible: root.controller.hasError
                spacing: 6
                Layout.maximumWidth: 300
                Symbol {
                    name: "exclamationmark.circle.fill"
                    size: 12
                    color: VelmoraTheme.danger
                }
                Text {
                    objectName: "errorMessage"
                    text: root.controller.errorMessage
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: VelmoraTheme.danger
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }

            AbstractButton {
                id: mainButton
                objectName: "mainButton"
                implicitWidth: 300
                implicitHeight: 42
                text: root.controller.buttonText
                enabled: root.controller.canSubmit
                opacity: root.controller.buttonOpacity
                Accessible.name: text
                onClicked: root.controller.submit()
                contentItem: Item {
                    Spinner {
                        anchors.centerIn: parent
                        visible: root.controller.isLoading
                        running: visible
                        implicitWidth: 24
                        implicitHeight: 24
                        color: VelmoraTheme.onAccent
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: !root.controller.isLoading
                        text: mainButton.text
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: VelmoraTheme.onAccent
                    }
                }
                background: SmoothRectangle {
                    radius: 12
                    gradient: VelmoraTheme.accentGradient
                }
            }

            AbstractButton {
                id: switchButton
                objectName: "switchMode"
                text: root.controller.switchPrompt + " " + root.controller.switchAction
                Accessible.name: text
                Layout.alignment: Qt.AlignHCenter
                onClicked: root.controller.switchMode()
                contentItem: Text {
                    text: root.controller.switchPrompt + " <b>" + root.controller.switchAction
                          + "</b>"
                    textFormat: Text.StyledText
                    font.pixelSize: 13
                    color: VelmoraTheme.secondary
                }
            }
        }
    }
}
