import QtQuick
import QtQuick.Shapes
import Velmora.Theme

// A small activity indicator: a three-quarter ring turning once a second, in the theme's
// colours. Hidden or stopped, it costs nothing.
Item {
    id: root

    property color color: VelmoraTheme.secondary
    property bool running: true
    readonly property real lineWidth: Math.max(1.5, Math.min(width, height) / 9)

    implicitWidth: 16
    implicitHeight: 16
    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("Working")

    Shape {
        id: ring
        anchors.fill: parent
        visible: root.running
        // Hardware renderers draw shapes without antialiasing unless multisampled; the
        // software renderer antialiases them itself, and a layer would only blur its drawing.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.samples: 4
        layer.smooth: true
        ShapePath {
            strokeColor: root.color
            strokeWidth: root.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: Math.max(0, ring.width / 2 - root.lineWidth)
                radiusY: Math.max(0, ring.height / 2 - root.lineWidth)
                startAngle: 0
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.running && root.visible
        }
    }
}
