import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// Settings, "Permissions": microphone, screen recording and keyboard access, each granted or
// with a button to enable it, and a button that checks them again.
ColumnLayout {
    id: section

    required property SettingsController controller

    spacing: 10

    Repeater {
        id: permissionRows
        model: section.controller.permissions
        ColumnLayout {
            id: permissionRow
            required property int index
            required property string title
            required property string symbol
            required property bool granted
            spacing: 10
            Layout.fillWidth: true

            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                Symbol {
                    name: permissionRow.symbol
                    size: 14
                    color: VelmoraTheme.accent
                    Layout.preferredWidth: 20
                }
                Text {
                    text: permissionRow.title
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: VelmoraTheme.heading
                    Layout.fillWidth: true
                }
                Text {
                    visible: permissionRow.granted
                    text: "Granted"
                    font.pixelSize: 12
                    color: VelmoraTheme.success
                }
                CapsuleButton {
                    visible: !permissionRow.granted
                    objectName: "enable" + permissionRow.title
                    text: "Enable"
                    Accessible.name: "Enable " + permissionRow.title
                    fontSize: 11
                    fontWeight: Font.DemiBold
                    foreground: VelmoraTheme.onAccent
                    fill: VelmoraTheme.accent
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 4
                    bottomPadding: 4
                    onClicked: section.controller.enablePermission(permissionRow.index)
                }
            }
            Divider {
                visible: permissionRow.index < permissionRows.count - 1
            }
        }
    }

    AbstractButton {
        id: refreshButton
        objectName: "refreshPermissions"
        text: "Refresh status"
        Accessible.name: text
        onClicked: section.controller.refreshPermissions()
        contentItem: RowLayout {
            spacing: 6
            Symbol {
                name: "arrow.clockwise"
                size: 12
                color: VelmoraTheme.accent
            }
            Text {
                text: refreshButton.text
                font.pixelSize: 12
                color: VelmoraTheme.accent
            }
        }
    }
}
