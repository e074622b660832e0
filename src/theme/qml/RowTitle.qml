import QtQuick
import QtQuick.Layouts
import Velmora.Theme

// The left side of a settings row: a title (13, medium) over an optional subtitle (11,
// secondary) that wraps.
ColumnLayout {
    property alias title: titleText.text
    property alias subtitle: subtitleText.text

    spacing: 2

    Text {
        id: titleText
        font.pixelSize: 13
        font.weight: Font.Medium
        color: VelmoraTheme.heading
    }
    Text {
        id: subtitleText
        visible: text.length > 0
        font.pixelSize: 11
        color: VelmoraTheme.secondary
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
    }
}
