import QtQuick
import Velmora.Theme

// A page heading: 28, bold, in the heading colour.
Text {
    font.pixelSize: 28
    font.weight: Font.Bold
    color: VelmoraTheme.heading
}
