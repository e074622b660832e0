import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// The Voice tab: the hotkeys with the key actually bound, the permissions (microphone, the
// speech model with its download, keyboard access), the statistics, a search and the history
// grouped by day; kept recordings with "Transcribe again". `controller` is the
// VoiceScreenController.
Item {
    id: root
    objectName: "voiceScreen"

    required property VoiceScreenController controller

    Component.onCompleted: root.controller.refresh()

    component PermissionRow: RowLayout {
        id: permissionRow
        property string title
        property bool granted
        property bool busy: false
        property string busyText
        property string actionText
        signal actionClicked()
        spacing: 8
        Layout.fillWidth: true
        Spinner {
            visible: permissionRow.busy
            implicitWidth: 14
            implicitHeight: 14
        }
        Symbol {
            visible: !permissionRow.busy
            name: permissionRow.granted ? "checkmark.circle.fill" : "xmark.circle.fill"
            size: 14
            color: permissionRow.granted ? VelmoraTheme.success : VelmoraTheme.danger
        }
        Text {
            text: permissionRow.title
            font.pixelSize: 13
            color: VelmoraTheme.heading
        }
        Text {
            visible: permissionRow.busy
            text: permissionRow.busyText
            font.pixelSize: 11
            color: VelmoraTheme.secondary
        }
        Item { Layout.fillWidth: true }
        CapsuleButton {
            visible: !permissionRow.granted && !permissionRow.busy && permissionRow.actionText !== ""
            objectName: "action" + permissionRow.title
            text: permissionRow.actionText
            fontSize: 11
            onClicked: permissionRow.actionClicked()
        }
    }

    component StatItem: RowLayout {
        id: stat
        property string icon
        property string value
        property string label
        property color tint
        spacing: 6
        Symbol {
            name: stat.icon
            size: 14
            color: stat.tint
        }
        ColumnLayout {
            spacing: 0
            Text {
                text: stat.value
                font.pixelSize: 16
                font.bold: true
                color: VelmoraTheme.heading
            }
            Text {
                text: stat.label
                font.pixelSize: 10
                color: VelmoraTheme.secondary
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Heading {
                text: "Voice"
                Layout.fillWidth: true
            }
            AbstractButton {
                id: menuButton
                objectName: "voiceMenu"
                Accessible.name: "More"
                implicitWidth: 24
                implicitHeight: 24
                onClicked: historyMenu.open()
                contentItem: Symbol {
                    name: "ellipsis.circle"
                    size: 16
                    color: VelmoraTheme.secondary
                }
                Menu {
                    id: historyMenu
                    y: menuButton.height
                    MenuItem {
                        objectName: "clearAllHistory"
                        text: "Clear All History"
                        onTriggered: root.controller.clearHistory()
                    }
                }
            }
        }

        // Shortcuts and permissions.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                text: "Keyboard Shortcuts"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: VelmoraTheme.heading
            }
            Text {
                text: "Hold the key, speak, then release to transcribe"
                font.pixelSize: 11
                color: VelmoraTheme.secondary
            }
            Text {
                objectName: "keysNotice"
                visible: root.controller.keysNotice !== ""
                text: root.controller.keysNotice
                wrapMode: Text.WordWrap
                font.pixelSize: 11
                color: VelmoraTheme.warning
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Symbol {
                    name: "mic.fill"
                    size: 13
                    color: VelmoraTheme.info
                }
                Text {
                    objectName: "dictationKeyRow"
                    text: "Hold " + root.controller.dictationKeyLabel
                    font.pixelSize: 12
                    color: VelmoraTheme.heading
                }
                Text {
                    text: "Dictation"
                    font.pixelSize: 12
                    color: VelmoraTheme.secondary
                    Layout.fillWidth: true
                }
                ComboBox {
                    objectName: "dictationKeyChoice"
                    Accessible.name: "Dictation key"
                    model: root.controller.dictationKeyChoices
                    currentIndex: root.controller.dictationKeyIndex
                    onActivated: index => root.controller.dictationKeyIndex = index
                    implicitHeight: 26
                    font.pixelSize: 11
                }
            }
            RowLayout {
                spacing: 8
                Symbol {
                    name: "sparkles"
                    size: 13
                    color: VelmoraTheme.emphasis
                }
                Text {
                    text: "Hold Super+Alt"
                    font.pixelSize: 12
                    color: VelmoraTheme.heading
                }
                Text {
                    text: "AI Assistant"
                    font.pixelSize: 12
                    color: VelmoraTheme.secondary
                }
            }
            RowLayout {
                spacing: 8
                Symbol {
                    name: "globe"
                    size: 13
                    color: VelmoraTheme.secondary
                }
                Text {
                    text: "Spoken language"
                    font.pixelSize: 12
                    color: VelmoraTheme.heading
                    Layout.fillWidth: true
                }
                ComboBox {
                    objectName: "spokenLanguageChoice"
                    Accessible.name: "Spoken language"
                    // As wide as its longest choice: "Detect automatically" and some
                    // language names do not fit the default width.
                    implicitContentWidthPolicy: ComboBox.WidestTextWhenCompleted
                    model: root.controller.spokenLanguageChoices
                    currentIndex: root.controller.spokenLanguageIndex
                    onActivated: index => root.controller.spokenLanguageIndex = index
                    implicitHeight: 26
                    font.pixelSize: 11
                }
            }

            Text {
                text: "Permissions"
                topPadding: 6
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: VelmoraTheme.heading
            }
            PermissionRow {
                title: "Microphone"
                granted: root.controller.microphoneGranted
                actionText: "Grant"
                onActionClicked: root.controller.grantMicrophone()
            }
            PermissionRow {
                objectName: "modelRow"
                title: "Whisper Model"
                granted: root.controller.whisperReady
                busy: root.controller.whisperLoading
                busyText: root.controller.downloading
                          ? "Downloading Whisper model... " + root.controller.downloadPercent + "%"
                          : "Loading Whisper model..."
            }
            PermissionRow {
                title: "Accessibility"
                granted: root.controller.keyboardAccessGranted
                actionText: "Open Settings"
                onActionClicked: root.controller.openKeyboardAccessSettings()
            }
            Text {
                objectName: "voiceError"
                visible: root.controller.errorMessage !== ""
                text: root.controller.errorMessage
                wrapMode: Text.WordWrap
                font.pixelSize: 11
                color: VelmoraTheme.danger
                Layout.fillWidth: true
            }
        }

        Divider {}

        RowLayout {
            objectName: "statsBar"
            Layout.fillWidth: true
            spacing: 24
            StatItem {
                icon: "flame.fill"
                value: String(root.controller.streakDays)
                label: "day streak"
                tint: VelmoraTheme.warning
            }
            StatItem {
                icon: "textformat.abc"
                value: root.controller.wordsText
                label: "words"
                tint: VelmoraTheme.info
            }
            StatItem {
                icon: "speedometer"
                value: String(root.controller.averageWPM)
                label: "avg WPM"
                tint: VelmoraTheme.success
            }
        }

        // Kept recordings: transcription failed or the app stopped while recording.
        Repeater {
            model: root.controller.pendingRecordings
            RowLayout {
                id: pendingRow
                required property var modelData
                Layout.fillWidth: true
                spacing: 8
                Symbol {
                    name: "waveform"
                    size: 13
                    color: VelmoraTheme.warning
                }
                Text {
                    text: (pendingRow.modelData.unfinished ? "Unfinished recording, "
                                                           : "Recording not transcribed, ")
                          + pendingRow.modelData.when
                    font.pixelSize: 12
                    color: VelmoraTheme.heading
                    Layout.fillWidth: true
                }
                CapsuleButton {
                    objectName: "transcribeAgain"
                    text: "Transcribe again"
                    fontSize: 11
                    onClicked: root.controller.transcribeAgain(pendingRow.modelData.path)
                }
            }
        }

        // Search.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 30
            radius: 8
            color: VelmoraTheme.subtleFill
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 6
                Symbol {
                    name: "magnifyingglass"
                    size: 13
                    color: VelmoraTheme.secondary
                }
                TextField {
                    id: searchField
                    objectName: "voiceSearch"
                    placeholderText: "Search transcriptions..."
                    Accessible.name: placeholderText
                    background: null
                    font.pixelSize: 13
                    color: VelmoraTheme.heading
                    Layout.fillWidth: true
                    onTextChanged: root.controller.history.filter = text
                }
                AbstractButton {
                    visible: searchField.text !== ""
                    objectName: "clearSearch"
                    Accessible.name: "Clear search"
                    implicitWidth: 16
                    implicitHeight: 16
                    onClicked: searchField.clear()
                    contentItem: Symbol {
                        name: "xmark.circle.fill"
                        size: 13
                        color: VelmoraTheme.secondary
                    }
                }
            }
        }

        // The history, or the empty state.
        ColumnLayout {
            visible: root.controller.history.count === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            Item { Layout.fillHeight: true }
            Symbol {
                name: "waveform"
                size: 40
                color: VelmoraTheme.tertiary
                Layout.alignment: Qt.AlignHCenter
            }
            // The texts take the whole width and centre themselves (a layout holding only
            // items of their own size would not widen, and would sit at the left).
            Text {
                text: "No transcriptions yet"
                font.pixelSize: 14
                color: VelmoraTheme.secondary
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Text {
                objectName: "emptyCaption"
                text: "Hold " + root.controller.dictationKeyLabel + " to start voice transcription"
                font.pixelSize: 11
                color: VelmoraTheme.tertiary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Item { Layout.fillHeight: true }
        }

        ListView {
            id: historyList
            objectName: "voiceHistoryList"
            visible: root.controller.history.count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            model: root.controller.history
            section.property: "group"
            section.delegate: Text {
                required property string section
                text: section
                topPadding: 8
                bottomPadding: 4
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: VelmoraTheme.secondary
            }
            delegate: Item {
                id: row
                required property string entryId
                required property string text
                required property string aiResponse
                required property bool isCommand
                required property string time
                width: historyList.width
                implicitHeight: rowLayout.implicitHeight + 12

                HoverHandler {
                    id: hover
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: VelmoraTheme.faintFill
                    visible: hover.hovered
                }
                RowLayout {
                    id: rowLayout
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    spacing: 6
                    Symbol {
                        name: row.isCommand ? "sparkles" : "mic.fill"
                        size: 12
                        color: row.isCommand ? VelmoraTheme.emphasis : VelmoraTheme.info
                        Layout.preferredWidth: 20
                        Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        Text {
                            text: row.text
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            wrapMode: Text.WordWrap
                            font.pixelSize: 13
                            color: VelmoraTheme.heading
                            Layout.fillWidth: true
                        }
                        RowLayout {
                            visible: row.aiResponse !== ""
                            spacing: 8
                            Layout.fillWidth: true
                            Rectangle {
                                implicitWidth: 2
                                Layout.fillHeight: true
                                color: VelmoraTheme.emphasis
                                opacity: 0.3
                            }
                            Text {
                                text: row.aiResponse
                                wrapMode: Text.WordWrap
                                font.pixelSize: 12
                                color: VelmoraTheme.secondary
                                Layout.fillWidth: true
                            }
                        }
                        Text {
                            text: row.time
                            font.pixelSize: 11
                            color: VelmoraTheme.tertiary
                        }
                    }
                    AbstractButton {
                        visible: hover.hovered
                        objectName: "copyEntry"
                        Accessible.name: "Copy to clipboard"
                        implicitWidth: 20
                        implicitHeight: 20
                        onClicked: root.controller.copyEntry(row.entryId)
                        contentItem: Symbol {
                            name: "doc.on.doc"
                            size: 12
                            color: VelmoraTheme.secondary
                        }
                    }
                    AbstractButton {
                        visible: hover.hovered
                        objectName: "deleteEntry"
                        Accessible.name: "Delete"
                        implicitWidth: 20
                        implicitHeight: 20
                        onClicked: root.controller.deleteEntry(row.entryId)
                        contentItem: Symbol {
                            name: "trash"
                            size: 12
                            color: VelmoraTheme.danger
                            opacity: 0.7
                        }
                    }
                }
            }
        }
    }
}
