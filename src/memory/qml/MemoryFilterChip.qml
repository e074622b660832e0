import QtQuick
import QtQuick.Controls
import Velmora.Theme

// A type filter: its label on a capsule, in the type's colour when on, quiet when off.
AbstractButton {
    id: chip

    property bool active: false
    property color tint: VelmoraTheme.secondary

    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    checkable: false
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: active

    contentItem: Text {
        text: chip.text
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: chip.active ? chip.tint : VelmoraTheme.secondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: height / 2
        color: chip.active ? Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.2) : "transparent"
        border.width: 1
        border.color: chip.active ? Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.5)
                                  : Qt.rgba(VelmoraTheme.secondary.r, VelmoraTheme.secondary.g,
                                            VelmoraTheme.secondary.b, 0.3)
        opacity: chip.down ? 0.7 : 1
    }
}
