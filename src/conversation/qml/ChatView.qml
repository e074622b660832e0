import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Conversation

// The chat screen: header, the conversation, the input bar and the list of earlier
// conversations. What it does lives in `chat` (a ChatController); this is layout only.
Rectangle {
    id: root

    required property AppState appState
    required property ChatController chat

    color: VelmoraTheme.pageBackground

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 20
            color: VelmoraTheme.barBackground

            RowLayout {
                id: headerRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 10
                anchors.bottomMargin: 10
                spacing: 10

                PlainIconButton {
                    id: sessionButton
                    symbol: "sidebar.left"
                    symbolSize: 16
                    Accessible.name: "Conversations"
                    onClicked: root.chat.showSessionList = !root.chat.showSessionList
                }

                Rectangle {
                    width: 26
                    height: 26
                    radius: 13
                    color: VelmoraTheme.accentLight
                    Symbol {
                        anchors.centerIn: parent
                        name: "sparkles"
                        size: 13
                        color: VelmoraTheme.accent
                    }
                }

                ColumnLayout {
                    spacing: 0
                    Text {
                        text: root.appState.agentName
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: VelmoraTheme.heading
                    }
                    Text {
                        visible: root.appState.isStreaming
                        text: "typing..."
                        font.pixelSize: 11
                        color: VelmoraTheme.accent
                    }
                }

                Item { Layout.fillWidth: true }

                PlainIconButton {
                    symbol: "square.and.pencil"
                    symbolSize: 14
                    Accessible.name: "New conversation"
                    ToolTip.visible: hovered
                    ToolTip.text: "New conversation"
                    onClicked: root.chat.newConversation()
                }
            }
        }

        // The conversation
        ListView {
            id: messageList
            objectName: "messageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 10
            topMargin: 12
            bottomMargin: 12
            model: root.appState.messages
            cacheBuffer: 400
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: ChatMessageRow {
                width: messageList.width
                chat: root.chat
                typewriter: root.appState.chatTypewriter
            }

            footer: Item {
                width: messageList.width
                height: statusColumn.implicitHeight + (statusColumn.implicitHeight > 0 ? 10 : 0)
                Column {
                    id: statusColumn
                    x: 14
                    y: 10
                    width: parent.width - 28

                    // The plan note hides the status line while it is shown.
                    Rectangle {
                        objectName: "planAck"
                        visible: root.appState.planAck !== undefined
                        width: planRow.implicitWidth + 24
                        height: visible ? planRow.implicitHeight + 16 : 0
                        radius: 12
                        color: VelmoraTheme.accentLight
                        Row {
                            id: planRow
                            anchors.centerIn: parent
                            spacing: 6
                            Symbol { name: "sparkles"; size: 12; color: VelmoraTheme.accent }
                            Text {
                                text: root.appState.planAck ?? ""
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: VelmoraTheme.accent
                            }
                        }
                    }
                    Row {
                        objectName: "toolStatus"
                        visible: root.appState.planAck === undefined
                                 && root.appState.toolStatus !== undefined
                        height: visible ? implicitHeight : 0
                        spacing: 6
                        Spinner {
                            width: 14
                            height: 14
                            running: parent.visible
                        }
                        Text {
                            text: root.appState.toolStatus ?? ""
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            font.italic: true
                            color: VelmoraTheme.secondary
                        }
                    }
                }
            }

            // New messages scroll into view; so does the reply while it is revealed.
            onCountChanged: Qt.callLater(scrollToEnd)
            function scrollToEnd() {
                // A conversation taller than the view shows its end; a short one its start (rows
                // that grow after they are made would otherwise push it above the top).
                if (count > 0 && contentHeight + topMargin + bottomMargin > height)
                    positionViewAtEnd()
                else
                    positionViewAtBeginning()
            }
            onContentHeightChanged: if (contentHeight + topMargin + bottomMargin <= height)
                                        Qt.callLater(scrollToEnd)
            Connections {
                target: root.appState.chatTypewriter
                function onDisplayedTextChanged() {
                    const m = root.appState.messages
                    if (m.count > 0 && messageList.atYEnd === false)
                        Qt.callLater(messageList.scrollToEnd)
                }
            }

            // Empty state
            Column {
                objectName: "emptyState"
                visible: messageList.count === 0
                anchors.centerIn: parent
                width: parent.width
                spacing: 20

                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 72
                    height: 72
                    radius: 36
                    color: VelmoraTheme.accentLight
                    Symbol {
                        anchors.centerIn: parent
                        name: "sparkles"
                        size: 30
                        color: VelmoraTheme.accent
                    }
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Hi, I'm " + root.appState.agentName
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.heading
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "How can I help you today?"
                    font.pixelSize: 14
                    color: VelmoraTheme.secondary
                }
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    Repeater {
                        model: root.chat.quickActions
                        delegate: AbstractButton {
                            id: quick
                            required property string modelData
                            anchors.horizontalCenter: parent.horizontalCenter
                            Accessible.name: modelData
                            implicitWidth: quickRow.implicitWidth + 24
                            implicitHeight: quickRow.implicitHeight + 12
                            onClicked: root.chat.quickAction(modelData)
                            background: Rectangle {
                                radius: height / 2
                                color: quick.hovered ? VelmoraTheme.accentLight : "transparent"
                                border.width: 1
                                border.color: VelmoraTheme.accentMuted
                            }
                            contentItem: Item {
                                Row {
                                    id: quickRow
                                    anchors.centerIn: parent
                                    spacing: 6
                                    Symbol {
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: "arrow.up.right"
                                        size: 10
                                        color: VelmoraTheme.accent
                                    }
                                    Text {
                                        text: quick.modelData
                                        font.pixelSize: 12
                                        font.weight: Font.Medium
                                        color: VelmoraTheme.accent
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        // Actions of the agent waiting for the person's approval, oldest first.
        ColumnLayout {
            id: approvalList
            objectName: "approvals"
            readonly property var cards: root.chat.actionGate ? root.chat.actionGate.pending : []
            visible: cards.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            spacing: 8
            Repeater {
                model: approvalList.cards
                ActionApprovalCard {
                    required property var modelData
                    Layout.fillWidth: true
                    title: modelData.title
                    detail: modelData.detail
                    kind: modelData.kind
                    onAllowed: root.chat.actionGate.allow(modelData.callId)
                    onDenied: root.chat.actionGate.deny(modelData.callId)
                }
            }
        }

        // Input bar
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: inputRow.implicitHeight + 24
            color: VelmoraTheme.barBackground

            RowLayout {
                id: inputRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                spacing: 10

                PlainIconButton {
                    Layout.alignment: Qt.AlignBottom
                    symbol: "plus.circle.fill"
                    symbolSize: 22
                    Accessible.name: "Attach"
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                    implicitHeight: inputField.implicitHeight + 20
                    radius: 18
                    color: VelmoraTheme.faintFill

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        anchors.topMargin: 10
                        anchors.bottomMargin: 10
                        spacing: 8

                        Flickable {
                            id: inputFlick
                            Layout.fillWidth: true
                            // Grows from one to six lines, then scrolls.
                            Layout.preferredHeight: Math.min(inputField.implicitHeight,
                                                             inputField.lineHeight * 6)
                            implicitHeight: Layout.preferredHeight
                            contentHeight: inputField.implicitHeight
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds

                            TextArea.flickable: TextArea {
                                id: inputField
                                objectName: "inputField"
                                readonly property real lineHeight: font.pixelSize * 1.4
                                Accessible.name: "Message"
                                placeholderText: "Message " + root.appState.agentName + "..."
                                wrapMode: TextEdit.Wrap
                                font.pixelSize: 13
                                padding: 0
                                background: null
                                color: VelmoraTheme.heading
                                text: root.chat.inputText
                                onTextChanged: if (root.chat.inputText !== text) root.chat.inputText = text
                                Keys.onReturnPressed: event => {
                                    if (event.modifiers & Qt.ShiftModifier) {
                                        event.accepted = false
                                        return
                                    }
                                    root.chat.sendMessage()
                                    event.accepted = true
                                }
                                Keys.onEnterPressed: event => {
                                    root.chat.sendMessage()
                                    event.accepted = true
                                }
                            }
                        }

                        PlainIconButton {
                            Layout.alignment: Qt.AlignBottom
                            symbol: "mic.fill"
                            symbolSize: 13
                            Accessible.name: "Dictate"
                        }
                    }
                }

                AbstractButton {
                    id: sendButton
                    objectName: "sendButton"
                    Layout.alignment: Qt.AlignBottom
                    implicitWidth: 34
                    implicitHeight: 34
                    enabled: root.chat.canSend
                    Accessible.name: "Send"
                    onClicked: root.chat.sendMessage()
                    background: SmoothRectangle {
                        radius: 17
                        gradient: root.chat.inputText.length > 0 ? VelmoraTheme.accentGradient : []
                        color: VelmoraTheme.controlFill
                    }
                    contentItem: Item {
                        Symbol {
                            anchors.centerIn: parent
                            name: "arrow.up"
                            size: 14
                            color: root.chat.inputText.length > 0 ? VelmoraTheme.onAccent : VelmoraTheme.secondary
                        }
                    }
                }
            }
        }
    }

    SessionListPopup {
        id: sessionPopup
        x: 12
        y: 48
        appState: root.appState
        chat: root.chat
        visible: root.chat.showSessionList
        onClosed: root.chat.showSessionList = false
    }
}
