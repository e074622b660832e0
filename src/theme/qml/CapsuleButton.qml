import QtQuick
import QtQuick.Controls
import Velmora.Theme

// A small capsule button: `foreground` text (12, medium unless set) on `fill`, padded 12 by 6.
// Pressed, the fill dims.
AbstractButton {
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
