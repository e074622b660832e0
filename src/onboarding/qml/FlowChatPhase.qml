import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Onboarding
import Velmora.Theme

// The chat phase: the agent's briefing, the user's answers and the replies, a "thinking..."
// row while a reply streams, and the answer field until the flow is complete. A completed flow
// shows its card in the list.
ColumnLayout {
    id: root

    required property FlowStateController controller
    spacing: 0

    ListView {
        id: list
        objectName: "messageList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 10
        topMargin: 12
        bottomMargin: 12
        model: root.controller.messages
        // Follow the newest message and the growth of a streaming one.
        onCountChanged: Qt.callLater(list.positionViewAtEnd)
        onContentHeightChanged: if (atYEnd || root.controller.isStreaming) Qt.callLater(list.positionViewAtEnd)

        delegate: Item {
            id: row
            required property string kind
            required property string content
            required property string richText
            width: list.width
            implicitHeight: kind === "user" ? userBubble.height
                          : kind === "agent" ? agentBubble.height
                          : kind === "flowComplete" ? completion.implicitHeight
                          : 0

            Rectangle {
                id: userBubble
                visible: row.kind === "user"
                anchors.right: parent.right
                anchors.rightMargin: 14
                width: Math.min(userText.implicitWidth + 28, row.width - 80 - 14)
                height: userText.implicitHeight + 20
                radius: 16
                color: VelmoraTheme.accent
                Text {
                    id: userText
                    x: 14
                    y: 10
                    width: parent.width - 28
                    text: userBubble.visible ? row.content : ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: VelmoraTheme.onAccent
                }
            }

            Rectangle {
                id: agentBubble
                visible: row.kind === "agent"
                x: 14
                width: Math.min(agentText.implicitWidth + 28, row.width - 80 - 14)
                height: agentText.implicitHeight + 20
                radius: 16
                color: VelmoraTheme.cardBackground
                TextEdit {
                    id: agentText
                    objectName: "agentText"
                    x: 14
                    y: 10
                    width: parent.width - 28
                    text: agentBubble.visible ? row.richText : ""
                    textFormat: TextEdit.RichText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 13
                    color: VelmoraTheme.heading
                    Accessible.name: qsTr("Agent message")
                }
            }

            Loader {
                id: completion
                width: row.width
                active: row.kind === "flowComplete"
                sourceComponent: completionCard
            }
        }

        footer: Item {
            width: list.width
            height: root.controller.isStreaming ? thinking.implicitHeight + 10 : 0
            visible: root.controller.isStreaming
            Row {
                id: thinking
                objectName: "streaming-indicator"
                x: 14
                y: 10
                spacing: 6
                Spinner {
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 16
                    implicitHeight: 16
                    running: root.controller.isStreaming
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "thinking..."
                    font.pixelSize: 12
                    color: VelmoraTheme.secondary
                }
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        visible: !root.controller.isComplete
        implicitHeight: inputRow.implicitHeight + 24
        color: VelmoraTheme.pageBackground

        RowLayout {
            id: inputRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 10

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: Math.min(answer.implicitHeight, answer.lineHeight * 6 + 20)
                radius: 22
                color: VelmoraTheme.faintFill

                Flickable {
                    id: answerScroll
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: answer.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds

                    Controls.TextArea {
                        id: answer
                        background: null
                        objectName: "answerField"
                        readonly property real lineHeight: font.pixelSize * 1.3
                        width: answerScroll.width
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 10
                        bottomPadding: 10
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 13
                        color: VelmoraTheme.heading
                        placeholderText: "Your answer..."
                        placeholderTextColor: VelmoraTheme.secondary
                        Accessible.name: qsTr("Your answer")
                        focus: true
                        text: root.controller.inputText
                        onTextChanged: root.controller.inputText = text
                        // Return sends; Shift+Return starts a new line.
                        Keys.onReturnPressed: event => {
                            if (event.modifiers & Qt.ShiftModifier)
                                event.accepted = false
                            else
                                root.controller.sendMessage()
                        }
                        Keys.onEnterPressed: event => root.controller.sendMessage()
                    }
                }
            }

            T.Button {
                id: sendButton
                objectName: "sendButton"
                Accessible.name: qsTr("Send answer")
                enabled: root.controller.canSend
                implicitWidth: 34
                implicitHeight: 34
                contentItem: Item {
                    Symbol {
                        anchors.centerIn: parent
                        name: "arrow.up"
                        size: 14
                        color: VelmoraTheme.onAccent
                    }
                }
                background: SmoothRectangle {
                    radius: 17
                    gradient: sendButton.enabled ? VelmoraTheme.accentGradient : []
                    color: VelmoraTheme.controlFill
                }
                onClicked: root.controller.sendMessage()
            }
        }
    }

    Component {
        id: completionCard
        ColumnLayout {
            spacing: 12
            Item { implicitHeight: 12 }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 56
                implicitHeight: 56
                radius: 28
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: VelmoraTheme.successGradient[0] }
                    GradientStop { position: 1; color: VelmoraTheme.successGradient[1] }
                }
                Symbol {
                    anchors.centerIn: parent
                    name: "checkmark"
                    size: 24
                    color: VelmoraTheme.onAccent
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Flow State Complete"
                font.pixelSize: 18
                font.weight: Font.Bold
                color: VelmoraTheme.heading
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: "I know who you are, how you work, and what you need. Let's get to it."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: VelmoraTheme.secondary
            }
            GradientButton {
                objectName: "startUsingButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.maximumWidth: 260
                topPadding: 12
                bottomPadding: 12
                text: "Start Using Velmora"
                symbol: "bolt.fill"
                onClicked: root.controller.finish()
            }
            Item { implicitHeight: 12 }
        }
    }
}
