import QtQuick
import QtQuick.Templates as T
import Velmora.Theme

// A full-width action button: an optional symbol and the title in white on the accent gradient,
// in a continuous rounded rectangle. `filled: false` draws it grey with the heading colour
// instead (the look of a choice that is still possible but not the recommended one).
T.Button {
    id: control

    property string symbol: ""
    property bool filled: true
    property real radius: 12
    property real maximumWidth: 280

    Accessible.name: text
    implicitWidth: Math.min(maximumWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    topPadding: 13
    bottomPadding: 13
    leftPadding: 16
    rightPadding: 16
    opacity: enabled ? (down ? 0.85 : 1) : 0.5

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Loader {
                anchors.verticalCenter: parent.verticalCenter
                active: control.symbol.length > 0
                visible: active
                sourceComponent: Symbol {
                    name: control.symbol
                    size: 14
                    color: control.filled ? VelmoraTheme.onAccent : VelmoraTheme.heading
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: control.filled ? VelmoraTheme.onAccent : VelmoraTheme.heading
            }
        }
    }

    background: SmoothRectangle {
        radius: control.radius
        gradient: control.filled ? VelmoraTheme.accentGradient : []
        color: VelmoraTheme.controlFill
    }
}
