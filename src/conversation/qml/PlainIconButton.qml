import QtQuick
import QtQuick.Controls
import Velmora.Theme

// A borderless button showing one symbol in the secondary colour.
AbstractButton {
    id: control

    property string symbol
    property real symbolSize: 14
    property color symbolColor: VelmoraTheme.secondary

    implicitWidth: symbolSize + 8
    implicitHeight: symbolSize + 8
    hoverEnabled: true
    opacity: enabled ? (pressed ? 0.6 : 1) : 0.4
    contentItem: Item {
        Symbol {
            anchors.centerIn: parent
            name: control.symbol
            size: control.symbolSize
            color: control.symbolColor
        }
    }
}
