import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// The Settings tab: five sections behind a row of pill tabs, the selected one in a card.
// `controller` is the SettingsController; the screen starts afresh each time it is built.
Item {
    id: root

    required property SettingsController controller

    Component.onCompleted: controller.open()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: VelmoraTheme.sectionSpacing

        Heading {
            text: "Settings"
        }

        RowLayout {
            spacing: 4
            Repeater {
                model: root.controller.sections
                PillTab {
                    required property int index
                    required property string modelData
                    objectName: "section" + modelData
                    text: modelData
                    isSelected: root.controller.selectedSection === index
                    Accessible.name: modelData
                    onClicked: root.controller.selectedSection = index
                }
            }
        }

        Card {
            id: card
            Layout.fillWidth: true

            Loader {
                id: sectionLoader
                width: card.availableWidth
                sourceComponent: [general, personalization, shortcuts, permissions,
                                  connection][root.controller.selectedSection]
                onLoaded: fadeIn.restart()

                NumberAnimation {
                    id: fadeIn
                    target: sectionLoader.item
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: 150
                    easing.type: Easing.InOutQuad
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    // --- rows -----------------------------------------------------------------------------

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(VelmoraTheme.secondary.r, VelmoraTheme.secondary.g,
                       VelmoraTheme.secondary.b, 0.2)
    }

    component RowTitle: ColumnLayout {
        property alias title: titleText.text
        property alias subtitle: subtitleText.text
        spacing: 2
        Text {
            id: titleText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: VelmoraTheme.heading
        }
        Text {
            id: subtitleText
            visible: text.length > 0
            font.pixelSize: 11
            color: VelmoraTheme.secondary
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
    }

    // A title over a subtitle, and a switch in the accent colour.
    component ToggleRow: RowLayout {
        id: toggleRow
        property string title
        property string subtitle
        property bool checked
        signal toggled(bool on)
        spacing: 12

        RowTitle {
            title: toggleRow.title
            subtitle: toggleRow.subtitle
            Layout.fillWidth: true
        }
        Switch {
            id: toggle
            objectName: "switch" + toggleRow.title
            checked: toggleRow.checked
            Accessible.name: toggleRow.title
            padding: 2
            implicitWidth: indicator.implicitWidth + leftPadding + rightPadding
            implicitHeight: indicator.implicitHeight + topPadding + bottomPadding
            // A rounded track, accent when on, with a white knob that slides across.
            indicator: Rectangle {
                implicitWidth: 38
                implicitHeight: 22
                x: toggle.leftPadding
                anchors.verticalCenter: parent.verticalCenter
                radius: height / 2
                color: toggle.checked ? VelmoraTheme.accent
                                      : Qt.rgba(VelmoraTheme.secondary.r, VelmoraTheme.secondary.g,
                                                VelmoraTheme.secondary.b, 0.3)
                opacity: toggle.enabled ? 1 : 0.5
                Behavior on color { ColorAnimation { duration: 150 } }
                Rectangle {
                    width: parent.height - 4
                    height: width
                    radius: width / 2
                    y: 2
                    x: toggle.checked ? parent.width - width - 2 : 2
                    color: "white"
                    border.color: Qt.rgba(0, 0, 0, 0.08)
                    Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
                }
            }
            contentItem: Item {}
            onToggled: {
                toggleRow.toggled(checked)
                // The controller decides; the switch shows what it says.
                checked = Qt.binding(function() { return toggleRow.checked })
            }
        }
    }

    // A small capsule button: `foreground` text on `fill`.
    component CapsuleButton: AbstractButton {
        id: capsule
        property color foreground: VelmoraTheme.accent
        property color fill: VelmoraTheme.accentLight
        property int fontSize: 12
        property int fontWeight: Font.Medium
        leftPadding: 12
        rightPadding: 12
        topPadding: 6
        bottomPadding: 6
        Accessible.name: text
        contentItem: Text {
            text: capsule.text
            font.pixelSize: capsule.fontSize
            font.weight: capsule.fontWeight
            color: capsule.foreground
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: height / 2
            color: capsule.fill
            opacity: capsule.down ? 0.7 : 1
        }
    }

    // --- sections -------------------------------------------------------------------------

    Component {
        id: general

        ColumnLayout {
            spacing: 12

            ToggleRow {
                title: "Launch at login"
                subtitle: "Start Velmora when you log in"
                checked: root.controller.launchAtLogin
                onToggled: (on) => root.controller.launchAtLogin = on
            }
            Text {
                visible: root.controller.launchAtLoginError.length > 0
                text: root.controller.launchAtLoginError
                font.pixelSize: 11
                color: "red"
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
                        subtitle: root.controller.versionText
                    }
                    Text {
                        readonly property UpdateChecker checker: root.controller.updateChecker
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
                    enabled: !(root.controller.updateChecker
                               && root.controller.updateChecker.isChecking)
                    onClicked: root.controller.checkForUpdates()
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
                        model: root.controller.toneChips
                        AbstractButton {
                            id: chip
                            required property string toneId
                            required property string name
                            required property bool isSelected
                            objectName: "tone" + name
                            text: name
                            leftPadding: 14
                            rightPadding: 14
                            topPadding: 6
                            bottomPadding: 6
                            Accessible.name: name
                            Accessible.checkable: true
                            Accessible.checked: isSelected
                            onClicked: root.controller.selectTone(toneId)
                            contentItem: Text {
                                text: chip.name
                                font.pixelSize: 12
                                font.weight: chip.isSelected ? Font.DemiBold : Font.Normal
                                color: VelmoraTheme.heading
                            }
                            background: Rectangle {
                                radius: height / 2
                                color: chip.isSelected
                                       ? Qt.rgba(VelmoraTheme.accent.r, VelmoraTheme.accent.g,
                                                 VelmoraTheme.accent.b, 0.3)
                                       : "transparent"
                                border.width: 1
                                border.color: Qt.rgba(VelmoraTheme.secondary.r,
                                                      VelmoraTheme.secondary.g,
                                                      VelmoraTheme.secondary.b, 0.3)
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: personalization

        ColumnLayout {
            spacing: 12

            RowLayout {
                spacing: 12
                RowTitle {
                    title: "Agent Name"
                    subtitle: "Your assistant's display name"
                    Layout.fillWidth: true
                }
                TextField {
                    objectName: "agentNameField"
                    text: root.controller.agentName
                    font.pixelSize: 13
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 6
                    bottomPadding: 6
                    color: VelmoraTheme.heading
                    Layout.preferredWidth: 200
                    Accessible.name: "Agent Name"
                    onTextEdited: root.controller.agentName = text
                    background: Rectangle {
                        radius: 8
                        color: Qt.rgba(VelmoraTheme.secondary.r, VelmoraTheme.secondary.g,
                                       VelmoraTheme.secondary.b, 0.08)
                    }
                }
            }

            Divider {}

            RowLayout {
                spacing: 8
                RowTitle {
                    title: "Flow State Setup"
                    subtitle: "Deep onboarding to personalize your agent"
                    Layout.fillWidth: true
                }
                Symbol {
                    visible: root.controller.flowStateComplete
                    name: "checkmark.circle.fill"
                    size: 12
                    color: "green"
                }
                Text {
                    visible: root.controller.flowStateComplete
                    text: "Complete"
                    font.pixelSize: 12
                    color: VelmoraTheme.heading
                }
                CapsuleButton {
                    objectName: "startFlowState"
                    text: root.controller.flowStateButtonText
                    foreground: "orange"
                    fill: Qt.rgba(1, 0.65, 0, 0.12)
                    onClicked: root.controller.startFlowState()
                }
            }
        }
    }

    Component {
        id: shortcuts

        ColumnLayout {
            spacing: 10
            Repeater {
                model: root.controller.shortcuts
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
                            Label {
                                required property string modelData
                                text: modelData
                                font.pixelSize: 11
                                font.weight: Font.Medium
                                color: VelmoraTheme.heading
                                leftPadding: 8
                                rightPadding: 8
                                topPadding: 4
                                bottomPadding: 4
                                background: Rectangle {
                                    radius: 6
                                    color: Qt.rgba(VelmoraTheme.secondary.r,
                                                   VelmoraTheme.secondary.g,
                                                   VelmoraTheme.secondary.b, 0.1)
                                }
                            }
                        }
                    }
                    Divider {
                        visible: shortcutRow.index < root.controller.shortcuts.length - 1
                    }
                }
            }
        }
    }

    Component {
        id: permissions

        ColumnLayout {
            spacing: 10

            Repeater {
                id: permissionRows
                model: root.controller.permissions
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
                            color: "green"
                        }
                        CapsuleButton {
                            visible: !permissionRow.granted
                            objectName: "enable" + permissionRow.title
                            text: "Enable"
                            Accessible.name: "Enable " + permissionRow.title
                            fontSize: 11
                            fontWeight: Font.DemiBold
                            foreground: "white"
                            fill: VelmoraTheme.accent
                            leftPadding: 10
                            rightPadding: 10
                            topPadding: 4
                            bottomPadding: 4
                            onClicked: root.controller.enablePermission(permissionRow.index)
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
                onClicked: root.controller.refreshPermissions()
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
    }

    Component {
        id: connection

        ColumnLayout {
            spacing: 12

            ToggleRow {
                title: "Use local mode"
                subtitle: "Connect to localhost:3333 instead of cloud"
                checked: root.controller.useLocalMode
                onToggled: (on) => root.controller.useLocalMode = on
            }

            Divider {}

            RowLayout {
                spacing: 10
                Rectangle {
                    implicitWidth: 10
                    implicitHeight: 10
                    radius: 5
                    color: root.controller.isConnected ? "green" : "orange"
                }
                ColumnLayout {
                    spacing: 2
                    Text {
                        objectName: "connectionStatus"
                        text: root.controller.connectionStatusText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: VelmoraTheme.heading
                    }
                    Text {
                        objectName: "connectionAddress"
                        text: root.controller.connectionAddress
                        font.pixelSize: 11
                        color: VelmoraTheme.secondary
                    }
                }
            }
        }
    }
}
