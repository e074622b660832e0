import QtQuick
import Velmora.Theme

// A memory's type on a capsule of its colour: "Person", 10 semibold, inset 8 by 3.
Rectangle {
    id: badge

    property string text
    property color tint: VelmoraTheme.secondary

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)

    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.weight: Font.DemiBold
        color: badge.tint
    }
}
