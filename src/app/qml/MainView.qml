import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Conversation
import Velmora.Onboarding
import Velmora.App
import Velmora.Meetings
import Velmora.Memory

// The main window's content: the start-up screens in order (splash, sign-in, permissions,
// Flow State), then the sidebar and the selected tab's screen.
Rectangle {
    id: root

    required property MainWindowController window
    required property AppState appState
    required property ChatController chat
    required property SignInController signIn
    required property SettingsController settings
    required property AccountController account
    required property PermissionsController permissions
    required property FlowStateController flowState
    property VoiceScreenController voice: null
    property MeetingsController meetings: null
    property MemoryController memory: null

    color: VelmoraTheme.pageBackground

    Loader {
        id: screenLoader
        anchors.fill: parent
        sourceComponent: {
            switch (root.window.screen) {
            case MainWindowController.Splash: return splash
            case MainWindowController.SignIn: return signInScreen
            case MainWindowController.Permissions: return permissionsScreen
            case MainWindowController.FlowState: return flowStateScreen
            default: return mainInterface
            }
        }
    }

    Component {
        id: splash
        Rectangle {
            objectName: "splash"
            color: VelmoraTheme.pageBackground
            Column {
                anchors.centerIn: parent
                spacing: 16
                VelmoraLogo {
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 64
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Velmora"
                    font.pixelSize: 24
                    font.bold: true
                    color: VelmoraTheme.heading
                }
                Spinner {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 24
                    height: 24
                    running: true
                }
            }
        }
    }

    Component {
        id: signInScreen
        AuthView { controller: root.signIn }
    }

    Component {
        id: permissionsScreen
        PermissionsView { controller: root.permissions }
    }

    Component {
        id: flowStateScreen
        FlowStateView { controller: root.flowState }
    }

    Component {
        id: mainInterface
        RowLayout {
            objectName: "mainInterface"
            spacing: 0

            // Sidebar
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 220
                Layout.minimumWidth: 200
                Layout.maximumWidth: 260
                color: VelmoraTheme.sidebarBackground

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0

                    // Header
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 16
                        Layout.bottomMargin: 20
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        spacing: 10
                        VelmoraLogo { size: 36 }
                        ColumnLayout {
                            spacing: 1
                            Text {
                                text: "Velmora"
                                font.pixelSize: 15
                                font.bold: true
                                color: VelmoraTheme.heading
                            }
                            Row {
                                spacing: 4
                                StatusDot {
                                    anchors.verticalCenter: parent.verticalCenter
                                    ok: root.window.isConnected
                                }
                                Text {
                                    objectName: "connectionText"
                                    text: root.window.connectionText
                                    textFormat: Text.PlainText
                                    font.pixelSize: 11
                                    color: VelmoraTheme.secondary
                                }
                            }
                        }
                        Item { Layout.fillWidth: true }
                    }

                    // Sections
                    ListView {
                        id: sidebarList
                        objectName: "sidebar"
                        Layout.fillWidth: true
                        Layout.preferredHeight: contentHeight
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        interactive: false
                        spacing: 2
                        model: root.window.sidebar
                        section.property: "section"
                        section.delegate: Text {
                            required property string section
                            leftPadding: 12
                            topPadding: 8
                            bottomPadding: 4
                            text: section
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            font.letterSpacing: 0.8
                            color: VelmoraTheme.secondary
                        }
                        delegate: AbstractButton {
                            id: item
                            required property int tab
                            required property string title
                            required property string symbol
                            required property bool isSelected
                            width: sidebarList.width
                            implicitHeight: itemRow.implicitHeight + 16
                            Accessible.name: title
                            onClicked: root.window.selectTab(tab)
                            background: Rectangle {
                                radius: 8
                                color: item.isSelected ? VelmoraTheme.accentLight
                                     : item.hovered ? VelmoraTheme.subtleFill
                                     : "transparent"
                                Behavior on color { ColorAnimation { duration: 150 } }
                            }
                            contentItem: Item {
                                RowLayout {
                                    id: itemRow
                                    anchors.fill: parent
                                    anchors.leftMargin: 12
                                    anchors.rightMargin: 12
                                    spacing: 10
                                    Item {
                                        implicitWidth: 20
                                        implicitHeight: 16
                                        Symbol {
                                            anchors.centerIn: parent
                                            name: item.symbol
                                            size: 14
                                            color: item.isSelected ? VelmoraTheme.accent : VelmoraTheme.heading
                                        }
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: item.title
                                        font.pixelSize: 13
                                        font.weight: item.isSelected ? Font.DemiBold : Font.Normal
                                        color: item.isSelected ? VelmoraTheme.accent : VelmoraTheme.heading
                                    }
                                }
                            }
                        }
                    }

                    Item { Layout.fillHeight: true }

                    // Flow State button
                    AbstractButton {
                        id: flowButton
                        objectName: "flowStateButton"
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.bottomMargin: 4
                        implicitHeight: flowRow.implicitHeight + 16
                        Accessible.name: root.window.flowStateButtonText
                        onClicked: root.window.startFlowState()
                        background: Rectangle {
                            radius: 8
                            color: VelmoraTheme.warningSubtleFill
                        }
                        contentItem: Item {
                            RowLayout {
                                id: flowRow
                                anchors.fill: parent
                                anchors.leftMargin: 12
                                anchors.rightMargin: 12
                                spacing: 8
                                Symbol { name: "bolt.fill"; size: 12; color: VelmoraTheme.warning }
                                Text {
                                    Layout.fillWidth: true
                                    text: root.window.flowStateButtonText
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                    color: VelmoraTheme.heading
                                }
                                Rectangle {
                                    visible: root.window.flowStateButtonShowsDot
                                    width: 7
                                    height: 7
                                    radius: 3.5
                                    color: VelmoraTheme.warning
                                }
                            }
                        }
                    }

                    // Profile card
                    Rectangle {
                        visible: root.window.hasProfile
                        Layout.fillWidth: true
                        Layout.margins: 12
                        implicitHeight: profileRow.implicitHeight + 20
                        radius: 10
                        color: VelmoraTheme.panelBackground
                        RowLayout {
                            id: profileRow
                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 10
                            Rectangle {
                                implicitWidth: 34
                                implicitHeight: 34
                                radius: 17
                                color: VelmoraTheme.accentLight
                                Text {
                                    anchors.centerIn: parent
                                    text: root.window.profileInitials
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    color: VelmoraTheme.accent
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                Text {
                                    Layout.fillWidth: true
                                    text: root.window.profileName
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                    color: VelmoraTheme.heading
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: root.window.profileEmail
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 10
                                    color: VelmoraTheme.secondary
                                }
                            }
                            PlainIconButton {
                                objectName: "profileSettings"
                                symbol: "gear"
                                symbolSize: 13
                                Accessible.name: "Settings"
                                onClicked: root.window.openSettings()
                            }
                        }
                    }
                }
            }

            // The selected tab's screen; switching tabs makes it anew.
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: {
                    switch (root.window.selectedTab) {
                    case MainTab.Settings: return settingsTab
                    case MainTab.Account: return accountTab
                    case MainTab.Voice: return root.voice ? voiceTab : chatTab
                    case MainTab.Meetings: return root.meetings ? meetingsTab : chatTab
                    case MainTab.Memory: return root.memory ? memoryTab : chatTab
                    default: return chatTab
                    }
                }
            }
        }
    }

    Component {
        id: chatTab
        ChatView { appState: root.appState; chat: root.chat }
    }
    Component {
        id: settingsTab
        SettingsTabView { controller: root.settings }
    }
    Component {
        id: voiceTab
        VoiceHistoryView { controller: root.voice }
    }
    Component {
        id: meetingsTab
        MeetingsView { controller: root.meetings }
    }
    Component {
        id: memoryTab
        MemoryView { controller: root.memory }
    }
    Component {
        id: accountTab
        AccountTabView { controller: root.account }
    }
}
