import QtQuick
import Velmora.Notch

// The notch panel's window. Its flags, title and frame are set by the C++ side (NotchWindow);
// its content fills it.
Window {
    id: window

    required property NotchPanelController controller

    color: "transparent"

    NotchPanelView {
        anchors.fill: parent
        controller: window.controller
    }
}
