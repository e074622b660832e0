import QtQuick
import QtQuick.Templates as T
import Velmora.Theme

// The card look around any content: 16 of padding, the card background in a rounded rectangle
// of the theme's corner radius, and a faint shadow below it. Put the content inside:
// Card { ColumnLayout { ... } }
T.Pane {
    id: control

    padding: VelmoraTheme.cardPadding
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    background: Item {
        BoxShadow {
            anchors.fill: parent
            anchors.margins: -extent
            radius: VelmoraTheme.cornerRadius
            color: VelmoraTheme.cardShadow
            blur: 8
            offsetX: 0
            offsetY: 3
        }
        SmoothRectangle {
            anchors.fill: parent
            radius: VelmoraTheme.cornerRadius
            color: VelmoraTheme.cardBackground
        }
    }
}
