import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Meetings

// The Meetings tab: the editor where notes are typed while a meeting records, the list of all
// notes and the page of one meeting. What it does lives in the controller.
Rectangle {
    id: root

    required property MeetingsController controller
    readonly property int state: controller.state

    color: VelmoraTheme.pageBackground

    Component.onCompleted: controller.refreshOutputs()

    component Pill: Rectangle {
        id: pill
        property string symbol
        property string label
        implicitWidth: pillRow.implicitWidth + 20
        implicitHeight: 26
        radius: height / 2
        color: VelmoraTheme.cardBackground
        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 5
            Symbol { name: pill.symbol; size: 11; color: VelmoraTheme.secondary; anchors.verticalCenter: parent.verticalCenter }
            Text { text: pill.label; font.pixelSize: 12; color: VelmoraTheme.secondary }
        }
    }

    component LinkButton: AbstractButton {
        id: link
        property string symbol
        implicitWidth: linkRow.implicitWidth + 16
        implicitHeight: 28
        Accessible.name: text
        contentItem: Item {
            Row {
                id: linkRow
                anchors.centerIn: parent
                spacing: 5
                Symbol { name: link.symbol; size: 12; color: VelmoraTheme.accent; anchors.verticalCenter: parent.verticalCenter }
                Text { text: link.text; font.pixelSize: 13; font.weight: Font.Medium; color: VelmoraTheme.accent }
            }
        }
        background: Rectangle { radius: 8; color: link.hovered ? VelmoraTheme.accentLight : "transparent" }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: root.controller.page

        // --- editor ---------------------------------------------------------------------------
        Item {
            objectName: "editorPage"
            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                TextField {
                    objectName: "noteTitle"
                    Layout.fillWidth: true
                    Layout.leftMargin: 40
                    Layout.rightMargin: 40
                    Layout.topMargin: 28
                    placeholderText: "New note"
                    placeholderTextColor: VelmoraTheme.tertiary
                    font.pixelSize: 30
                    font.weight: Font.Light
                    color: VelmoraTheme.heading
                    background: null
                    leftPadding: 0
                    text: root.controller.noteTitle
                    onTextEdited: root.controller.noteTitle = text
                    Accessible.name: "Title"
                }

                Flow {
                    Layout.fillWidth: true
                    Layout.leftMargin: 40
                    Layout.rightMargin: 40
                    Layout.topMargin: 8
                    spacing: 8
                    Pill { symbol: "calendar"; label: root.controller.todayText }
                    Pill { symbol: "person.2.fill"; label: "Me" }
                    AbstractButton {
                        objectName: "allNotesPill"
                        implicitWidth: allPill.implicitWidth
                        implicitHeight: allPill.implicitHeight
                        Accessible.name: "All Notes"
                        onClicked: root.controller.showAllNotes()
                        Pill { id: allPill; symbol: "doc.on.doc"; label: "All Notes" }
                    }
                }

                // Recordings the app did not get to finish (a crash, a failed transcription).
                Repeater {
                    model: root.controller.recovered
                    delegate: Rectangle {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.leftMargin: 38
                        Layout.rightMargin: 38
                        Layout.topMargin: 10
                        implicitHeight: recoveredRow.implicitHeight + 16
                        radius: 10
                        color: VelmoraTheme.warningSubtleFill
                        RowLayout {
                            id: recoveredRow
                            anchors.fill: parent
                            anchors.margins: 8
                            anchors.leftMargin: 12
                            spacing: 8
                            Symbol { name: "waveform"; size: 13; color: VelmoraTheme.warning }
                            Text {
                                Layout.fillWidth: true
                                text: modelData.label
                                font.pixelSize: 13
                                color: VelmoraTheme.heading
                                elide: Text.ElideRight
                            }
                            CapsuleButton {
                                text: "Transcribe"
                                enabled: root.state === MeetingService.Idle
                                onClicked: root.controller.transcribeRecovered(modelData.folder)
                            }
                            CapsuleButton {
                                text: "Delete"
                                foreground: VelmoraTheme.danger
                                fill: VelmoraTheme.subtleFill
                                onClicked: root.controller.deleteRecovered(modelData.folder)
                            }
                        }
                    }
                }

                RichNoteEditor {
                    objectName: "noteEditor"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.leftMargin: 38
                    Layout.rightMargin: 38
                    Layout.topMargin: 12
                    placeholder: "Write notes..."
                    text: root.controller.userNotes
                    onEdited: (plain) => root.controller.userNotes = plain
                }

                Text {
                    objectName: "errorText"
                    Layout.fillWidth: true
                    Layout.leftMargin: 40
                    Layout.rightMargin: 40
                    // While recording it says what the recording goes on without (the microphone,
                    // the chosen output).
                    visible: text.length > 0 && (root.state === MeetingService.Idle || root.state === MeetingService.Recording)
                    text: root.controller.errorMessage
                    color: root.state === MeetingService.Recording ? VelmoraTheme.warning : VelmoraTheme.danger
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }

                // The processing bar.
                Rectangle {
                    objectName: "processingBar"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 8
                    visible: root.state === MeetingService.Transcribing || root.state === MeetingService.Enhancing
                    implicitWidth: processingRow.implicitWidth + 28
                    implicitHeight: 34
                    radius: 10
                    color: VelmoraTheme.accentLight
                    Row {
                        id: processingRow
                        anchors.centerIn: parent
                        spacing: 8
                        Spinner { width: 14; height: 14; color: VelmoraTheme.accent; anchors.verticalCenter: parent.verticalCenter }
                        Symbol {
                            name: root.state === MeetingService.Enhancing ? "sparkles" : "waveform"
                            size: 13
                            color: VelmoraTheme.accent
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "processingText"
                            text: root.state === MeetingService.Enhancing ? "Generating notes..." : "Transcribing audio..."
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: VelmoraTheme.accent
                        }
                    }
                }

                Text {
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.state === MeetingService.Recording
                    text: "Always get consent when transcribing others"
                    font.pixelSize: 11
                    color: VelmoraTheme.secondary
                }
                Text {
                    objectName: "silenceWarning"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: root.width - 80
                    visible: root.state === MeetingService.Recording && root.controller.systemAudioSilent
                    text: "No sound from the computer for 10 seconds. If the call plays on other speakers or headphones, choose them below."
                    font.pixelSize: 11
                    color: VelmoraTheme.warning
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }

                // Where the computer's sound is taken from; changed during a recording, it
                // applies at once.
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 6
                    visible: root.state === MeetingService.Idle || root.state === MeetingService.Recording
                    spacing: 6
                    Symbol { name: "music.note"; size: 11; color: VelmoraTheme.secondary }
                    Text { text: "Computer sound from"; font.pixelSize: 11; color: VelmoraTheme.secondary }
                    ComboBox {
                        objectName: "outputChoice"
                        Layout.preferredWidth: 200
                        Layout.preferredHeight: 26
                        font.pixelSize: 11
                        model: root.controller.outputChoices
                        currentIndex: root.controller.outputIndex
                        onActivated: (index) => root.controller.outputIndex = index
                        onPressedChanged: if (pressed) root.controller.refreshOutputs()
                        Accessible.name: "Computer sound from"
                    }
                }

                // The toolbar.
                Rectangle {
                    objectName: "toolbar"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 6
                    Layout.bottomMargin: 20
                    implicitWidth: toolbarRow.implicitWidth + 32
                    implicitHeight: toolbarRow.implicitHeight + 20
                    radius: 14
                    color: VelmoraTheme.cardBackground
                    RowLayout {
                        id: toolbarRow
                        anchors.centerIn: parent
                        spacing: 10

                        // Recording: the microphone's bars, the computer's bars, the time, stop.
                        Row {
                            visible: root.state === MeetingService.Recording
                            spacing: 2
                            Layout.alignment: Qt.AlignVCenter
                            Repeater {
                                model: 4
                                delegate: Rectangle {
                                    required property int index
                                    objectName: "levelBar" + index
                                    width: 3
                                    radius: 1.5
                                    anchors.verticalCenter: parent.verticalCenter
                                    height: { root.controller.audioLevel; return root.controller.barHeight(index) }
                                    color: VelmoraTheme.accent
                                }
                            }
                        }
                        Symbol {
                            visible: root.state === MeetingService.Recording
                            name: "mic.fill"; size: 11; color: VelmoraTheme.secondary
                        }
                        Row {
                            visible: root.state === MeetingService.Recording && root.controller.systemAudioAvailable
                            spacing: 2
                            Layout.alignment: Qt.AlignVCenter
                            Repeater {
                                model: 4
                                delegate: Rectangle {
                                    required property int index
                                    width: 3
                                    radius: 1.5
                                    anchors.verticalCenter: parent.verticalCenter
                                    height: index * 0.25 < root.controller.systemAudioLevel ? 6 + 4 * index : 4
                                    color: VelmoraTheme.info
                                }
                            }
                        }
                        Symbol {
                            visible: root.state === MeetingService.Recording && root.controller.systemAudioAvailable
                            name: "music.note"; size: 11; color: VelmoraTheme.secondary
                        }
                        Text {
                            objectName: "elapsedText"
                            visible: root.state === MeetingService.Recording
                            text: root.controller.elapsedText
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: VelmoraTheme.secondary
                        }
                        AbstractButton {
                            objectName: "stopButton"
                            visible: root.state === MeetingService.Recording
                            implicitWidth: 28
                            implicitHeight: 28
                            Accessible.name: "Stop"
                            onClicked: root.controller.stopRecording()
                            background: Rectangle { radius: 14; color: VelmoraTheme.danger }
                            contentItem: Item { Symbol { anchors.centerIn: parent; name: "stop.fill"; size: 11; color: "white" } }
                        }

                        Spinner {
                            visible: root.state === MeetingService.Transcribing || root.state === MeetingService.Enhancing
                            width: 14; height: 14
                        }
                        Text {
                            visible: root.state === MeetingService.Transcribing || root.state === MeetingService.Enhancing
                            text: "Processing..."
                            font.pixelSize: 13
                            color: VelmoraTheme.secondary
                        }

                        AbstractButton {
                            id: recordButton
                            objectName: "recordButton"
                            visible: root.state === MeetingService.Idle
                            implicitWidth: recordRow.implicitWidth + 24
                            implicitHeight: 30
                            Accessible.name: "Record"
                            onClicked: root.controller.startRecording()
                            background: Rectangle { radius: 15; color: VelmoraTheme.accent; opacity: recordButton.down ? 0.8 : 1 }
                            contentItem: Item {
                                Row {
                                    id: recordRow
                                    anchors.centerIn: parent
                                    spacing: 6
                                    Symbol { name: "mic.fill"; size: 13; color: VelmoraTheme.onAccent; anchors.verticalCenter: parent.verticalCenter }
                                    Text { text: "Record"; font.pixelSize: 13; font.weight: Font.Medium; color: VelmoraTheme.onAccent }
                                }
                            }
                        }
                    }
                }
            }
        }

        // --- all notes ------------------------------------------------------------------------
        Item {
            objectName: "allNotesPage"
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 32
                spacing: 16
                RowLayout {
                    Layout.fillWidth: true
                    Text { text: "All Notes"; font.pixelSize: 30; font.bold: true; color: VelmoraTheme.heading; Layout.fillWidth: true }
                    CapsuleButton { objectName: "newNoteButton"; text: "New Note"; onClicked: root.controller.showEditor() }
                }
                ColumnLayout {
                    visible: root.controller.meetingCount === 0
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 60
                    spacing: 8
                    Symbol { name: "doc.text"; size: 36; color: VelmoraTheme.secondary; Layout.alignment: Qt.AlignHCenter }
                    Text { text: "No meeting notes yet"; font.pixelSize: 16; font.weight: Font.Medium; color: VelmoraTheme.heading; Layout.alignment: Qt.AlignHCenter }
                    Text { text: "Record a meeting to get started"; font.pixelSize: 13; color: VelmoraTheme.secondary; Layout.alignment: Qt.AlignHCenter }
                }
                ListView {
                    objectName: "meetingList"
                    visible: root.controller.meetingCount > 0
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 10
                    model: root.controller.meetings
                    delegate: Card {
                        id: card
                        required property string meetingId
                        required property string title
                        required property string duration
                        required property string preview
                        required property string date
                        width: ListView.view.width
                        contentHeight: cardColumn.implicitHeight
                        ColumnLayout {
                            id: cardColumn
                            width: card.availableWidth
                            spacing: 4
                            RowLayout {
                                Layout.fillWidth: true
                                Text { text: card.title; font.pixelSize: 15; font.weight: Font.DemiBold; color: VelmoraTheme.heading; elide: Text.ElideRight; Layout.fillWidth: true }
                                Text { text: card.duration; font.pixelSize: 12; color: VelmoraTheme.secondary }
                            }
                            Text { text: card.preview; font.pixelSize: 13; color: VelmoraTheme.heading; maximumLineCount: 2; wrapMode: Text.Wrap; elide: Text.ElideRight; Layout.fillWidth: true }
                            Text { text: card.date; font.pixelSize: 11; color: VelmoraTheme.secondary }
                        }
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            cursorShape: Qt.PointingHandCursor
                            onClicked: (mouse) => {
                                if (mouse.button === Qt.RightButton)
                                    cardMenu.popup()
                                else
                                    root.controller.openMeeting(card.meetingId)
                            }
                        }
                        Menu {
                            id: cardMenu
                            MenuItem {
                                text: "Delete"
                                onTriggered: root.controller.deleteMeeting(card.meetingId)
                            }
                        }
                    }
                }
            }
        }

        // --- one meeting ----------------------------------------------------------------------
        Item {
            objectName: "detailPage"
            Flickable {
                anchors.fill: parent
                contentHeight: detailColumn.implicitHeight + 64
                clip: true
                ScrollBar.vertical: ScrollBar {}
                ColumnLayout {
                    id: detailColumn
                    x: 32
                    y: 24
                    width: parent.width - 64
                    spacing: 12
                    RowLayout {
                        Layout.fillWidth: true
                        LinkButton { objectName: "backButton"; symbol: "chevron.left"; text: "All Notes"; onClicked: root.controller.showAllNotes() }
                        Item { Layout.fillWidth: true }
                        LinkButton {
                            objectName: "regenerateButton"
                            visible: root.controller.detailCanRegenerate
                            enabled: root.state === MeetingService.Idle
                            symbol: "sparkles"
                            text: "Generate notes again"
                            onClicked: root.controller.generateNotesAgain()
                        }
                        LinkButton { objectName: "copyButton"; symbol: "doc.on.doc"; text: "Copy"; onClicked: root.controller.copyNotes() }
                    }
                    Text { text: root.controller.detailTitle; font.pixelSize: 28; font.bold: true; color: VelmoraTheme.heading; wrapMode: Text.Wrap; Layout.fillWidth: true }
                    Row {
                        spacing: 8
                        Pill { symbol: "calendar"; label: root.controller.detailDate }
                        Pill { symbol: "clock"; label: root.controller.detailDuration }
                    }
                    Rectangle {
                        visible: root.state === MeetingService.Enhancing
                        implicitWidth: regenRow.implicitWidth + 28
                        implicitHeight: 30
                        radius: 10
                        color: VelmoraTheme.accentLight
                        Row {
                            id: regenRow
                            anchors.centerIn: parent
                            spacing: 8
                            Spinner { width: 12; height: 12; color: VelmoraTheme.accent }
                            Text { text: "Generating notes..."; font.pixelSize: 13; color: VelmoraTheme.accent }
                        }
                    }
                    Text {
                        visible: root.controller.errorMessage.length > 0 && root.controller.detailCanRegenerate
                        text: root.controller.errorMessage
                        color: VelmoraTheme.danger
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    // The notes, block by block.
                    Repeater {
                        model: root.controller.detailBlocks
                        delegate: Loader {
                            required property var modelData
                            Layout.fillWidth: true
                            sourceComponent: modelData.kind === "heading" ? headingBlock
                                           : modelData.kind === "bullet" ? bulletBlock
                                           : modelData.kind === "paragraph" ? paragraphBlock : emptyBlock
                            Component {
                                id: headingBlock
                                TextEdit {
                                    text: modelData.html; textFormat: TextEdit.RichText; readOnly: true; selectByMouse: true
                                    font.pixelSize: 18; font.weight: Font.DemiBold; color: VelmoraTheme.heading
                                    topPadding: 12; bottomPadding: 2; wrapMode: TextEdit.Wrap
                                }
                            }
                            Component {
                                id: bulletBlock
                                RowLayout {
                                    spacing: 8
                                    Text { text: "\u2022"; font.pixelSize: 16; color: VelmoraTheme.accent; Layout.alignment: Qt.AlignTop }
                                    TextEdit {
                                        Layout.fillWidth: true
                                        text: modelData.html; textFormat: TextEdit.RichText; readOnly: true; selectByMouse: true
                                        font.pixelSize: 15; color: VelmoraTheme.heading; wrapMode: TextEdit.Wrap
                                    }
                                }
                            }
                            Component {
                                id: paragraphBlock
                                TextEdit {
                                    text: modelData.html; textFormat: TextEdit.RichText; readOnly: true; selectByMouse: true
                                    font.pixelSize: 15; color: VelmoraTheme.heading; wrapMode: TextEdit.Wrap
                                    topPadding: 2; bottomPadding: 2
                                }
                            }
                            Component { id: emptyBlock; Item { implicitHeight: 4 } }
                        }
                    }
                    Rectangle { visible: root.controller.detailUserNotes.length > 0; Layout.fillWidth: true; height: 1; color: VelmoraTheme.divider; Layout.topMargin: 8 }
                    Collapsible {
                        visible: root.controller.detailUserNotes.length > 0
                        symbol: "note.text"; title: "Your rough notes"
                        body: root.controller.detailUserNotes; bodySize: 14
                    }
                    Collapsible {
                        objectName: "transcriptSection"
                        symbol: "waveform"; title: "Full transcript"
                        body: root.controller.detailTranscript; bodySize: 13
                    }
                }
            }
        }
    }

    component Collapsible: ColumnLayout {
        id: section
        property string symbol
        property string title
        property string body
        property int bodySize: 13
        property bool expanded: false
        Layout.fillWidth: true
        spacing: 6
        AbstractButton {
            implicitWidth: headRow.implicitWidth
            implicitHeight: 24
            Accessible.name: section.title
            onClicked: section.expanded = !section.expanded
            contentItem: Row {
                id: headRow
                spacing: 6
                Symbol { name: section.expanded ? "chevron.down" : "chevron.up"; size: 10; color: VelmoraTheme.secondary; anchors.verticalCenter: parent.verticalCenter; rotation: section.expanded ? 0 : 90 }
                Symbol { name: section.symbol; size: 13; color: VelmoraTheme.secondary; anchors.verticalCenter: parent.verticalCenter }
                Text { text: section.title; font.pixelSize: 13; font.weight: Font.Medium; color: VelmoraTheme.secondary }
            }
        }
        TextEdit {
            visible: section.expanded
            Layout.fillWidth: true
            text: section.body
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.pixelSize: section.bodySize
            color: VelmoraTheme.secondary
        }
    }
}
