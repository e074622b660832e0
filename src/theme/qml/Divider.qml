import QtQuick
import QtQuick.Layouts
import Velmora.Theme

// A one-point separator line across the layout it sits in, in the theme's divider colour.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: VelmoraTheme.divider
}
