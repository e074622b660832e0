import QtQuick
import QtQuick.Controls
import Velmora.Theme

// The main window. Closing it only hides it: the app lives on in the tray.
ApplicationWindow {
    id: window

    required property QtObject mainWindow
    required property QtObject appState
    required property QtObject chat
    required property QtObject signIn
    required property QtObject settings
    required property QtObject account
    required property QtObject permissions
    required property QtObject flowState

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
    }
}
