import QtQuick
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// Settings, "Shortcuts": each action and its keys, read-only, a divider between rows.
ColumnLayout {
    id: section

    required property SettingsController controller

    spacing: 10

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
}
