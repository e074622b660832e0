import QtQuick
import QtQuick.Controls
import Velmora.Theme
import Velmora.Conversation
import Velmora.Onboarding
import Velmora.App
import Velmora.Meetings
import Velmora.Memory

// The main window. Closing it only hides it: the app lives on in the tray.
ApplicationWindow {
    id: window

    required property MainWindowController mainWindow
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

    title: "Velmora"
    width: 900
    height: 700
    minimumWidth: 700
    minimumHeight: 550
    color: VelmoraTheme.pageBackground

    MainView {
        anchors.fill: parent
        window: window.mainWindow
        appState: window.appState
        chat: window.chat
        signIn: window.signIn
        settings: window.settings
        account: window.account
        permissions: window.permissions
        flowState: window.flowState
        voice: window.voice
        meetings: window.meetings
        memory: window.memory
    }
}
