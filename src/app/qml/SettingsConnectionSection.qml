import QtQuick
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// Settings, "Connection": local mode and the connection status with the address in use.
ColumnLayout {
    id: section

    required property SettingsController controller

    spacing: 12

    ToggleRow {
        title: "Use local mode"
        subtitle: "Connect to " + section.controller.localServiceAddress + " instead of cloud"
        checked: section.controller.useLocalMode
        onToggled: (on) => section.controller.useLocalMode = on
    }

    Divider {}

    RowLayout {
        spacing: 10
        StatusDot {
            size: 10
            ok: section.controller.isConnected
        }
        ColumnLayout {
            spacing: 2
            Text {
                objectName: "connectionStatus"
                text: section.controller.connectionStatusText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: VelmoraTheme.heading
            }
            Text {
                objectName: "connectionAddress"
                text: section.controller.connectionAddress
                font.pixelSize: 11
                color: VelmoraTheme.secondary
            }
        }
    }
}
