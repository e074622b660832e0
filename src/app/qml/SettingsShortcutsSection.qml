import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// Settings, "Shortcuts": how the global keys reach the app, each action and its keys,
// read-only, a divider between rows; on Wayland the choice of reading the keyboard devices.
ColumnLayout {
    id: section

    required property SettingsController controller

    spacing: 10

    Text {
        objectName: "globalKeys"
        visible: section.controller.globalKeys.length > 0
        text: "Global keys: " + section.controller.globalKeys
        font.pixelSize: 12
        color: VelmoraTheme.secondary
        Layout.fillWidth: true
    }

    Repeater {
        model: section.controller.shortcuts
        ColumnLayout {
            id: shortcutRow
            required property int index
            required property var modelData
            spacing: 10
            Layout.fillWidth: true

            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: shortcutRow.modelData.action
                    font.pixelSize: 13
                    color: VelmoraTheme.heading
                    Layout.fillWidth: true
                }
                Repeater {
                    model: shortcutRow.modelData.keys
                    KeyCap {
                        required property string modelData
                        text: modelData
                    }
                }
            }
            Divider {
                visible: shortcutRow.index < section.controller.shortcuts.length - 1
            }
        }
    }

    ColumnLayout {
        visible: section.controller.inputDevicesChoiceShown
        spacing: 8
        Layout.fillWidth: true
        Layout.topMargin: 6

        Divider {}
        ToggleRow {
            title: "Read keys from the keyboard devices"
            subtitle: "Hold-to-talk on desktops without global shortcuts"
            checked: section.controller.inputDevicesKeys
            onToggled: (on) => section.controller.inputDevicesKeys = on
            Layout.fillWidth: true
        }
        Text {
            objectName: "inputDevicesProblem"
            visible: text.length > 0
            text: section.controller.inputDevicesProblem
            font.pixelSize: 11
            color: VelmoraTheme.danger
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Text {
            text: section.controller.inputDevicesExplanation
            font.pixelSize: 11
            color: VelmoraTheme.secondary
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        TextField {
            objectName: "inputDevicesCommand"
            text: section.controller.inputDevicesCommand
            readOnly: true
            selectByMouse: true
            font.family: "monospace"
            font.pixelSize: 12
            Accessible.name: "Command that allows reading the keyboard devices"
            Layout.fillWidth: true
        }
    }
}
