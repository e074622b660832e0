import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// Settings, "General": launch at login, the version and the update check, whether agent
// actions ask first, the voice tone.
ColumnLayout {
    id: section

    required property SettingsController controller

    spacing: 12

    ToggleRow {
        title: "Launch at login"
        subtitle: "Start Velmora when you log in"
        checked: section.controller.launchAtLogin
        onToggled: (on) => section.controller.launchAtLogin = on
    }
    Text {
        visible: section.controller.launchAtLoginError.length > 0
        text: section.controller.launchAtLoginError
        font.pixelSize: 11
        color: VelmoraTheme.danger
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }

    Divider {}

    RowLayout {
        spacing: 12
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            RowTitle {
                title: "Updates"
                subtitle: section.controller.versionText
            }
            Text {
                readonly property UpdateChecker checker: section.controller.updateChecker
                visible: checker !== null && checker.statusText.length > 0
                text: checker ? checker.statusText : ""
                font.pixelSize: 11
                color: VelmoraTheme.secondary
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
        CapsuleButton {
            objectName: "checkForUpdates"
            text: "Check for Updates"
            enabled: !(section.controller.updateChecker
                       && section.controller.updateChecker.isChecking)
            onClicked: section.controller.checkForUpdates()
        }
    }

    Divider {}

    ColumnLayout {
        spacing: 2
        RowTitle {
            title: "Run agent actions"
            subtitle: "Whether Velmora asks you before it runs what the agent asks for"
            Layout.fillWidth: true
        }
        Repeater {
            model: section.controller.runAgentActionsChoices
            RadioButton {
                required property int index
                required property string modelData
                objectName: "runAgentActions" + index
                Accessible.name: modelData
                text: modelData
                checked: section.controller.runAgentActions === index
                onClicked: section.controller.runAgentActions = index
                font.pixelSize: 12
            }
        }
    }

    Divider {}

    ColumnLayout {
        spacing: 6
        Text {
            text: "VOICE TONE"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.letterSpacing: 0.5
            color: VelmoraTheme.secondary
        }
        Text {
            text: "Transcriptions are rewritten in this tone before pasting."
            font.pixelSize: 11
            color: VelmoraTheme.secondary
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Flow {
            spacing: 8
            Layout.fillWidth: true
            Repeater {
                model: section.controller.toneChips
                ToneChip {
                    required property string toneId
                    required name
                    required isSelected
                    objectName: "tone" + name
                    onClicked: section.controller.selectTone(toneId)
                }
            }
        }
    }
}
