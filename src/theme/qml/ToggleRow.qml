import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme

// A settings row with a switch: a title over a subtitle, and a switch in the accent colour.
// The switch shows `checked`; flipping it emits `toggled` and leaves the decision to whoever
// sets `checked`.
RowLayout {
    id: toggleRow

    property string title
    property string subtitle
    property bool checked
    signal toggled(bool on)

    spacing: 12

    RowTitle {
        title: toggleRow.title
        subtitle: toggleRow.subtitle
        Layout.fillWidth: true
    }
    Switch {
        id: toggle
        objectName: "switch" + toggleRow.title
        checked: toggleRow.checked
        Accessible.name: toggleRow.title
        padding: 2
        implicitWidth: indicator.implicitWidth + leftPadding + rightPadding
        implicitHeight: indicator.implicitHeight + topPadding + bottomPadding
        // A rounded track, accent when on, with a white knob that slides across.
        indicator: Rectangle {
            implicitWidth: 38
            implicitHeight: 22
            x: toggle.leftPadding
            anchors.verticalCenter: parent.verticalCenter
            radius: height / 2
            color: toggle.checked ? VelmoraTheme.accent : VelmoraTheme.outline
            opacity: toggle.enabled ? 1 : 0.5
            Behavior on color { ColorAnimation { duration: 150 } }
            Rectangle {
                width: parent.height - 4
                height: width
                radius: width / 2
                y: 2
                x: toggle.checked ? parent.width - width - 2 : 2
                color: VelmoraTheme.onAccent
                border.color: VelmoraTheme.raisedShadow
                Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            }
        }
        contentItem: Item {}
        onToggled: {
            toggleRow.toggled(checked)
            // The decision is the owner's; the switch shows what it says.
            checked = Qt.binding(function() { return toggleRow.checked })
        }
    }
}
