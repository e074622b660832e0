import QtQuick
import QtQuick.Templates as T
import Velmora.Theme

// One tab of a row of pill-shaped tabs: the label at 13 (semibold when selected, medium
// otherwise) padded 16 left and right and 8 above and below, white on the accent colour when
// selected, secondary text on nothing otherwise. The whole capsule, padding included, takes
// clicks; the corners outside it do not.
T.AbstractButton {
    id: control

    property bool isSelected: false

    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    font.pixelSize: 13
    font.weight: isSelected ? Font.DemiBold : Font.Medium

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.isSelected ? VelmoraTheme.onAccent : VelmoraTheme.secondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: Math.min(width, height) / 2
        color: control.isSelected ? VelmoraTheme.accent : "transparent"
    }

    containmentMask: QtObject {
        function contains(point: point): bool {
            const w = control.width
            const h = control.height
            const r = Math.min(w, h) / 2
            if (point.x < 0 || point.y < 0 || point.x > w || point.y > h)
                return false
            // Nearest point of the capsule's centre line.
            const cx = Math.max(r, Math.min(w - r, point.x))
            const cy = Math.max(r, Math.min(h - r, point.y))
            const dx = point.x - cx
            const dy = point.y - cy
            return dx * dx + dy * dy <= r * r
        }
    }
}
