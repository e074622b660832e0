import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme

// Settings, "Permissions": microphone, screen recording and keyboard access, each granted or
// with a button to enable it, and a button that checks them again.
ColumnLayout {
    id: section

    required property QtObject controller

    spacing: 10

    Repeater {
        model: [
            { title: "Microphone", symbol: "mic.fill" },
            { title: "Screen Recording", symbol: "rectangle.dashed.badge.record" },
            { title: "Accessibility", symbol: "hand.raised.fill" }
        ]
        ColumnLayout {
            id: permissionRow
            required property int index
            required property var modelData
            readonly property bool granted: [section.controller.micGranted,
                                             section.controller.screenGranted,
                                             section.controller.accessibilityGranted][index]
            spacing: 10
            Layout.fillWidth: true

            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                Symbol {
                    name: permissionRow.modelData.symbol
                    size: 14
                    color: VelmoraTheme.accent
                    Layout.preferredWidth: 20
                }
                Text {
                    text: permissionRow.modelData.title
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
                    objectName: "enable" + permissionRow.modelData.title
                    text: "Enable"
                    Accessible.name: "Enable " + permissionRow.modelData.title
                    fontSize: 11
                    fontWeight: Font.DemiBold
                    foreground: VelmoraTheme.onAccent
                    fill: VelmoraTheme.accent
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 4
                    bottomPadding: 4
                    onClicked: {
                        if (permissionRow.index === 0)
                            section.controller.enableMicrophone()
                        else if (permissionRow.index === 1)
                            section.controller.enableScreenRecording()
                        else
                            section.controller.enableAccessibility()
                    }
                }
            }
            Divider {
                visible: permissionRow.index < 2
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
