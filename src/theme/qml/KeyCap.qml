import QtQuick
import QtQuick.Controls
import Velmora.Theme

// One key of a shortcut, as a small cap: the key's name (11, medium) on a quiet rounded fill.
Label {
    font.pixelSize: 11
    font.weight: Font.Medium
    color: VelmoraTheme.heading
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    background: Rectangle {
        radius: 6
        color: VelmoraTheme.mutedFill
    }
}
