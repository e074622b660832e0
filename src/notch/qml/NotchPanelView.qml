import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Notch

// The notch panel's content: a black shape hanging from the top of the screen. Compact, it
// shows the logo (and sparkles while the agent works); expanded, the voice state on the left
// and the input level on the right; full, the agent's latest answer, recent dictations and the
// action bar. Nothing animates while the panel is compact and idle.
Item {
    id: root

    required property NotchPanelController controller

    readonly property var appState: controller.appState
    readonly property var auth: controller.authService
    readonly property var voice: controller.voice
    readonly property bool compact: controller.isCompact
    readonly property bool expanded: controller.isExpanded
    readonly property bool full: controller.isFull
    readonly property bool streaming: appState ? appState.isStreaming : false
    readonly property bool hasToolStatus: appState ? appState.toolStatus !== undefined : false
    readonly property bool agentBusy: streaming || hasToolStatus
    readonly property real notchHeight: controller.notchHeight
    readonly property color blue: "#0a84ff"
    readonly property color purple: "#bf5af2"
    readonly property color red: "#ff453a"
    readonly property color voiceTint: controller.isAiCommand ? purple : blue

    property real glowPhase: 0

    function white(a) { return Qt.rgba(1, 1, 1, a) }

    clip: true

    // The glow turns once every 3 s, only while it shows.
    NumberAnimation on glowPhase {
        from: 0
        to: 1
        duration: 3000
        loops: Animation.Infinite
        running: root.controller.showGlow && !root.full && root.visible
    }

    NotchShape {
        id: shape
        anchors.fill: parent
        radius: 14
        glow: root.controller.showGlow && !root.full
        glowPhase: root.glowPhase
    }

    // Sparkles that breathe while the agent works.
    component Sparkles: Symbol {
        id: sparkles
        name: "sparkles"
        size: 12
        color: "white"
        SequentialAnimation on opacity {
            running: sparkles.visible
            loops: Animation.Infinite
            NumberAnimation { to: 0.35; duration: 700; easing.type: Easing.InOutQuad }
            NumberAnimation { to: 1.0; duration: 700; easing.type: Easing.InOutQuad }
        }
    }

    // A pill button of the action bar.
    component PanelButton: AbstractButton {
        id: button
        property string symbol
        property color foreground: root.white(0.6)
        property color fill: root.white(0.08)
        leftPadding: 10
        rightPadding: 10
        topPadding: 7
        bottomPadding: 7
        opacity: enabled ? 1 : 0.4
        Accessible.name: text
        background: Rectangle { radius: height / 2; color: button.fill }
        contentItem: Row {
            spacing: 4
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: button.symbol; size: 11; color: button.foreground }
            Text { anchors.verticalCenter: parent.verticalCenter; text: button.text; font.pixelSize: 12; color: button.foreground }
        }
    }

    // --- compact ---------------------------------------------------------------------------
    MouseArea {
        id: compactContent
        objectName: "compactContent"
        anchors.fill: parent
        visible: root.compact
        onClicked: root.controller.toggle()
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Open the notch panel")

        Row {
            anchors.centerIn: parent
            spacing: 8
            VelmoraLogoAnimated {
                anchors.verticalCenter: parent.verticalCenter
                size: 18
                isActive: root.streaming && compactContent.visible
            }
            Sparkles {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.agentBusy && compactContent.visible
            }
        }
    }

    // --- expanded --------------------------------------------------------------------------
    Item {
        id: expandedContent
        objectName: "expandedContent"
        visible: root.expanded
        x: 16
        width: parent.width - 32
        height: root.notchHeight

        Rectangle {
            id: voiceBadge
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            radius: 12
            color: Qt.rgba(root.voiceTint.r, root.voiceTint.g, root.voiceTint.b, 0.25)

            VelmoraLogo {
                anchors.centerIn: parent
                size: 14
                visible: root.voice.isLocked || (!root.controller.isRecording && !root.controller.isWorking
                                                  && !root.controller.isApplyingTone)
            }
            Symbol {
                id: mic
                objectName: "recordingMic"
                anchors.centerIn: parent
                name: "mic.fill"
                size: 12
                color: root.red
                visible: root.controller.isRecording && !root.voice.isLocked && expandedContent.visible
                SequentialAnimation on opacity {
                    running: mic.visible
                    loops: Animation.Infinite
                    NumberAnimation { from: 1.0; to: 0.3; duration: 800; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 0.3; to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
                }
            }
            Spinner {
                anchors.centerIn: parent
                width: 12
                height: 12
                color: "white"
                visible: root.controller.isWorking && !root.voice.isLocked
                running: visible && expandedContent.visible
            }
            Symbol {
                anchors.centerIn: parent
                name: "wand.and.stars"
                size: 12
                color: "white"
                visible: root.controller.isApplyingTone && !root.voice.isLocked
            }
        }

        AudioLevelBars {
            objectName: "levelBars"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 16
            visible: root.controller.isRecording || root.voice.isLocked
            level: visible ? root.voice.audioLevel : 0
            color: root.voiceTint
        }
        Sparkles {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: expandedContent.visible && !root.controller.isRecording && !root.voice.isLocked
                     && root.agentBusy
        }
    }

    // --- full ------------------------------------------------------------------------------
    Loader {
        id: fullLoader
        anchors.fill: parent
        active: root.full
        sourceComponent: fullContent
    }

    Component {
        id: fullContent

        ColumnLayout {
            objectName: "fullContent"
            spacing: 0

            // Header.
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: root.notchHeight
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                spacing: 6
                Symbol { name: "sparkles"; size: 14; color: "white" }
                Text {
                    text: root.appState ? root.appState.agentName : ""
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: "white"
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Rectangle {
                    width: 6
                    height: 6
                    radius: 3
                    color: root.appState && root.appState.isConnected ? "#30d158" : "#8e8e93"
                }
                Text {
                    objectName: "elapsedText"
                    text: root.controller.elapsedText
                    font.pixelSize: 10
                    color: root.white(0.35)
                }
                Spinner {
                    width: 10
                    height: 10
                    color: "white"
                    visible: root.streaming
                    running: visible
                }
                Item { Layout.fillWidth: true }
                AbstractButton {
                    Accessible.name: qsTr("Close")
                    onClicked: root.controller.toggle()
                    contentItem: Symbol { name: "chevron.up"; size: 11; color: root.white(0.6) }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 0.5; color: root.white(0.1) }

            // Signed in: the answer, recent dictations and the actions.
            // Anchored rather than laid out: the parts below the answer keep their heights and
            // the answer takes what is left, whatever changes while the panel shows.
            Item {
                objectName: "signedIn"
                visible: root.auth ? root.auth.isLoggedIn : false
                Layout.fillWidth: true
                Layout.fillHeight: true

                ScrollView {
                    id: responseScroll
                    objectName: "responseScroll"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    anchors.topMargin: 10
                    // What the rest leaves, at most 340.
                    height: Math.max(0, Math.min(340, recentSection.y - 20))
                    contentWidth: availableWidth
                    clip: true

                    ColumnLayout {
                        width: responseScroll.availableWidth
                        spacing: 8

                        Rectangle {
                            visible: root.appState ? root.appState.planAck !== undefined : false
                            Layout.fillWidth: true
                            implicitHeight: planRow.implicitHeight + 12
                            radius: 8
                            color: Qt.rgba(VelmoraTheme.accent.r, VelmoraTheme.accent.g, VelmoraTheme.accent.b, 0.15)
                            RowLayout {
                                id: planRow
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                Symbol { name: "sparkles"; size: 10; color: VelmoraTheme.accent }
                                Text {
                                    Layout.fillWidth: true
                                    text: root.appState && root.appState.planAck !== undefined ? root.appState.planAck : ""
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                    color: VelmoraTheme.accent
                                }
                            }
                        }

                        RowLayout {
                            visible: root.hasToolStatus && !(root.appState && root.appState.planAck !== undefined)
                            spacing: 6
                            Spinner { width: 10; height: 10; color: "white"; running: parent.visible }
                            Text {
                                Layout.fillWidth: true
                                text: root.hasToolStatus ? root.appState.toolStatus : ""
                                wrapMode: Text.Wrap
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                font.italic: true
                                color: root.white(0.5)
                            }
                        }

                        // A dictation that could not be pasted: the text, a Copy button and
                        // what to do by hand.
                        Rectangle {
                            id: unpasted
                            objectName: "unpasted"
                            visible: root.controller.unpastedText !== ""
                            Layout.fillWidth: true
                            implicitHeight: unpastedColumn.implicitHeight + 16
                            radius: 8
                            color: root.white(0.06)
                            ColumnLayout {
                                id: unpastedColumn
                                anchors.fill: parent
                                anchors.margins: 8
                                spacing: 6
                                Text {
                                    objectName: "unpastedHint"
                                    Layout.fillWidth: true
                                    text: qsTr("Not pasted. Press Ctrl+V where the text should go, or copy it again.")
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 11
                                    color: root.white(0.5)
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: root.controller.unpastedText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 4
                                    elide: Text.ElideRight
                                    font.pixelSize: 12
                                    color: root.white(0.85)
                                }
                                PanelButton {
                                    objectName: "copyUnpastedButton"
                                    symbol: root.controller.copiedFeedback ? "checkmark" : "doc.on.doc"
                                    text: root.controller.copiedFeedback ? qsTr("Copied") : qsTr("Copy")
                                    onClicked: root.controller.copyText(root.controller.unpastedText)
                                }
                            }
                        }

                        TextEdit {
                            id: response
                            objectName: "response"
                            readonly property var typewriter: root.appState ? root.appState.notch.notchTypewriter : null
                            readonly property var last: root.appState ? root.appState.notch.lastResponse : undefined
                            readonly property string shown: last === undefined ? ""
                                : (typewriter && typewriter.displayedText !== "" ? typewriter.displayedText : last)
                            visible: last !== undefined
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.RichText
                            text: root.controller.renderMarkdown(shown)
                            font.pixelSize: 13
                            color: root.white(0.9)
                            Accessible.name: shown
                            Accessible.role: Accessible.StaticText
                            onTextChanged: Qt.callLater(() => responseScroll.ScrollBar.vertical.position =
                                Math.max(0, 1 - responseScroll.ScrollBar.vertical.size))
                        }

                        ColumnLayout {
                            visible: response.last === undefined && !root.hasToolStatus && !unpasted.visible
                            Layout.fillWidth: true
                            spacing: 6
                            Symbol { Layout.alignment: Qt.AlignHCenter; name: "bubble.left"; size: 24; color: root.white(0.2) }
                            Text {
                                Layout.alignment: Qt.AlignHCenter
                                text: qsTr("No recent response")
                                font.pixelSize: 12
                                color: root.white(0.3)
                            }
                        }

                        Rectangle {
                            visible: root.controller.isRecording
                            Layout.fillWidth: true
                            implicitHeight: liveRow.implicitHeight + 16
                            radius: 8
                            color: root.white(0.05)
                            RowLayout {
                                id: liveRow
                                anchors.fill: parent
                                anchors.margins: 8
                                spacing: 6
                                Rectangle { width: 6; height: 6; radius: 3; color: root.red }
                                Text {
                                    Layout.fillWidth: true
                                    text: root.voice.currentTranscript !== "" ? root.voice.currentTranscript : qsTr("Listening...")
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 12
                                    color: root.white(0.7)
                                }
                            }
                        }
                    }
                }

                // Recent dictations. A Column (not a layout) holds them: its height follows the
                // rows that show, and none while there are none.
                Column {
                    id: recentSection
                    objectName: "recentSection"
                    readonly property int rows: root.controller.recentTranscriptions.length
                    readonly property bool hasRecent: rows > 0
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: actionBar.top
                    spacing: 4
                    Rectangle {
                        visible: recentSection.hasRecent
                        width: parent.width
                        height: 1
                        color: root.white(0.06)
                    }
                    Row {
                        visible: recentSection.hasRecent
                        x: 14
                        height: 14
                        spacing: 4
                        Symbol { anchors.verticalCenter: parent.verticalCenter; name: "doc.on.clipboard"; size: 10; color: root.white(0.4) }
                        Text {
                            text: qsTr("Recent")
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            font.letterSpacing: 0.3
                            color: root.white(0.4)
                        }
                    }
                    ListView {
                        id: recentList
                        objectName: "recentList"
                        visible: recentSection.hasRecent
                        x: 10
                        width: parent.width - 20
                        // Rows of 26 with 4 between, at most 140.
                        height: Math.min(140, recentSection.rows * 30 - 4)
                        clip: true
                        spacing: 4
                        model: root.controller.recentTranscriptions
                        delegate: AbstractButton {
                            required property var modelData
                            width: ListView.view.width
                            height: 26
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 6
                            bottomPadding: 6
                            Accessible.name: modelData.text
                            onClicked: root.controller.copyText(modelData.text)
                            background: Rectangle { radius: 8; color: root.white(0.04) }
                            contentItem: RowLayout {
                                spacing: 6
                                Item {
                                    Layout.preferredWidth: 14
                                    implicitHeight: 10
                                    Symbol { anchors.centerIn: parent; name: "mic.fill"; size: 9; color: root.blue }
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: modelData.text
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: 11
                                    color: root.white(0.75)
                                }
                                Text { text: modelData.age; font.pixelSize: 9; color: root.white(0.25) }
                            }
                        }
                    }
                }

                // Actions.
                Item {
                    id: actionBar
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 0.5 + 8 + actions.implicitHeight + 12
                    Rectangle { width: parent.width; height: 0.5; color: root.white(0.1) }
                RowLayout {
                    id: actions
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    anchors.bottomMargin: 12
                    spacing: 8

                    PanelButton {
                        objectName: "voiceButton"
                        readonly property bool stop: root.controller.isRecording
                        symbol: stop ? "stop.fill" : "mic.fill"
                        text: stop ? qsTr("Stop") : qsTr("Quick Ask")
                        leftPadding: 12
                        rightPadding: 12
                        foreground: stop ? root.red : root.blue
                        fill: stop ? Qt.rgba(1, 0.27, 0.23, 0.3) : Qt.rgba(0.04, 0.52, 1, 0.25)
                        onClicked: root.controller.quickAsk()
                    }
                    PanelButton {
                        objectName: "copyButton"
                        symbol: root.controller.copiedFeedback ? "checkmark" : "doc.on.doc"
                        text: root.controller.copiedFeedback ? qsTr("Copied") : qsTr("Copy")
                        foreground: root.white(root.controller.copiedFeedback ? 0.8 : 0.6)
                        enabled: root.appState ? root.appState.notch.lastResponse !== undefined : false
                        onClicked: root.controller.copyLastResponse()
                    }
                    PanelButton {
                        symbol: "bubble.left.and.bubble.right"
                        text: qsTr("Chat")
                        onClicked: root.controller.openInChat()
                    }
                    Item { Layout.fillWidth: true }
                    AbstractButton {
                        Accessible.name: qsTr("Close")
                        onClicked: root.controller.toggle()
                        contentItem: Symbol { name: "xmark"; size: 11; color: root.white(0.4) }
                    }
                }
                }
            }

            // Signed out.
            ColumnLayout {
                visible: root.auth ? !root.auth.isLoggedIn : true
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 12
                Item { Layout.fillHeight: true }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Sign in to start chatting")
                    font.pixelSize: 13
                    color: root.white(0.6)
                }
                Button {
                    objectName: "signInButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Sign In")
                    highlighted: true
                    palette.button: root.blue
                    palette.buttonText: "white"
                    onClicked: root.controller.showMainWindow()
                }
                Item { Layout.fillHeight: true }
            }
        }
    }
}
