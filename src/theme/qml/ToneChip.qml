import QtQuick
import QtQuick.Controls
import Velmora.Theme

// One voice tone to choose, as a capsule. The full chip (settings) is outlined, with the
// heading colour and an accent fill when selected; the compact one (tray panel) is smaller,
// filled quietly, and turns accent when selected. The text is `name`.
AbstractButton {
    id: chip

    property string name
    property bool isSelected: false
    property bool compact: false

    text: name
    leftPadding: compact ? 10 : 14
    rightPadding: compact ? 10 : 14
    topPadding: compact ? 4 : 6
    bottomPadding: compact ? 4 : 6
    Accessible.name: name
    Accessible.checkable: true
    Accessible.checked: isSelected

    contentItem: Text {
        text: chip.name
        textFormat: Text.PlainText
        font.pixelSize: chip.compact ? 11 : 12
        font.weight: chip.isSelected ? Font.DemiBold : Font.Normal
        color: !chip.compact ? VelmoraTheme.heading
             : chip.isSelected ? VelmoraTheme.accent : VelmoraTheme.secondary
    }
    background: Rectangle {
        radius: height / 2
        color: chip.compact ? (chip.isSelected ? VelmoraTheme.accentLight : VelmoraTheme.mutedFill)
                            : (chip.isSelected ? VelmoraTheme.accentMuted : "transparent")
        border.width: chip.compact ? 0 : 1
        border.color: VelmoraTheme.outline
    }
}
