import QtQuick
import Velmora.Theme

// The four-bar input level meter: bars 3 wide and 2 apart, centred vertically; each grows with
// the part of `level` (0 to 1) above its threshold and is brighter once the level passes it.
Item {
    id: root

    property real level: 0
    property color color: "white"

    implicitWidth: 4 * 3 + 3 * 2
    implicitHeight: 20

    Row {
        anchors.centerIn: parent
        spacing: 2

        Repeater {
            model: 4

            Rectangle {
                required property int index

                objectName: "bar" + index
                anchors.verticalCenter: parent.verticalCenter
                width: 3
                height: VelmoraTheme.levelBarHeight(root.level, index)
                radius: 1
                color: Qt.rgba(root.color.r, root.color.g, root.color.b,
                               root.color.a * VelmoraTheme.levelBarOpacity(root.level, index))

                Behavior on height {
                    NumberAnimation { duration: 80; easing.type: Easing.OutQuad }
                }
            }
        }
    }
}
