pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Onboarding
import Velmora.Theme

// The first-run permissions walkthrough: the microphone and screen recording rows with their
// Enable buttons, "Refresh Status", and the button that leaves the walkthrough ("Get Started"
// once both are granted, else "Skip for Now"). The statuses are read when the screen is shown.
Rectangle {
    id: root

    required property PermissionsController controller

    implicitWidth: 600
    implicitHeight: 500
    color: VelmoraTheme.pageBackground

    Component.onCompleted: controller.refresh()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 32
            spacing: 12

            SmoothRectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 72
                implicitHeight: 72
                radius: 36
                gradient: VelmoraTheme.accentGradient
                Symbol {
                    anchors.centerIn: parent
                    name: "shield.checkered"
                    size: 30
                    color: VelmoraTheme.onAccent
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Permissions Setup"
                font.pixelSize: 22
                font.weight: Font.Bold
                color: VelmoraTheme.heading
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 320
                text: "Velmora needs a few permissions to work its magic on your computer."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                color: VelmoraTheme.secondary
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 40
            Layout.rightMargin: 40
            spacing: 16

            PermissionRow {
                Layout.fillWidth: true
                objectName: "microphoneRow"
                icon: "mic.fill"
                title: "Microphone"
                subtitle: "Voice commands and transcription"
                granted: root.controller.micGranted
                onEnable: root.controller.requestMicrophone()
            }
            PermissionRow {
                Layout.fillWidth: true
                objectName: "screenRow"
                icon: "rectangle.dashed.badge.record"
                title: "Screen Recording"
                subtitle: "Screenshots for visual context"
                granted: root.controller.screenGranted
                onEnable: root.controller.openScreenRecordingSettings()
            }
        }

        Item { Layout.fillHeight: true }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 32
            spacing: 12

            T.Button {
                objectName: "refreshButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Refresh Status"
                Accessible.name: text
                implicitWidth: implicitContentWidth
                implicitHeight: implicitContentHeight
                contentItem: Row {
                    spacing: 6
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.clockwise"
                        size: 12
                        color: VelmoraTheme.accent
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Refresh Status"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: VelmoraTheme.accent
                    }
                }
                background: Item {}
                onClicked: root.controller.refresh()
            }

            GradientButton {
                objectName: "mainButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.maximumWidth: 280
                topPadding: 12
                bottomPadding: 12
                text: root.controller.mainButtonText
                filled: root.controller.allGranted
                onClicked: root.controller.finish()
            }
        }
    }

    // One permission: its icon, title and subtitle, then a check mark once granted or an
    // "Enable" button.
    component PermissionRow: Rectangle {
        id: row

        property string icon
        property string title
        property string subtitle
        property bool granted
        signal enable()

        implicitHeight: rowLayout.implicitHeight + 28
        radius: 14
        color: VelmoraTheme.cardBackground

        RowLayout {
            id: rowLayout
            anchors.fill: parent
            anchors.margins: 14
            spacing: 12

            Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                radius: 10
                color: row.granted ? VelmoraTheme.successFill : VelmoraTheme.accentLight
                Symbol {
                    anchors.centerIn: parent
                    name: row.icon
                    size: 16
                    color: row.granted ? VelmoraTheme.success : VelmoraTheme.accent
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: row.title
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.heading
                }
                Text {
                    Layout.fillWidth: true
                    text: row.subtitle
                    font.pixelSize: 11
                    color: VelmoraTheme.secondary
                }
            }
            Symbol {
                visible: row.granted
                name: "checkmark.circle.fill"
                size: 20
                color: VelmoraTheme.success
            }
            T.Button {
                objectName: row.objectName + "-enable"
                visible: !row.granted
                text: "Enable"
                Accessible.name: "Enable " + row.title
                leftPadding: 14
                rightPadding: 14
                topPadding: 6
                bottomPadding: 6
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                contentItem: Text {
                    text: "Enable"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.onAccent
                }
                background: SmoothRectangle {
                    radius: height / 2
                    gradient: VelmoraTheme.accentGradient
                }
                onClicked: row.enable()
            }
        }
    }
}
