import QtQuick
import QtQuick.Window
import Velmora.Theme
import Velmora.App

// The tray's panel: a frameless window under the tray icon holding the menu-bar view. It
// hides when it loses focus, as a menu would.
Window {
    id: panel

    required property MenuBarController controller

    width: 270
    height: view.implicitHeight
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: VelmoraTheme.cardBackground
    title: "Velmora"

    onActiveChanged: if (!active) panel.hide()

    MenuBarView {
        id: view
        width: panel.width
        controller: panel.controller
    }
}
