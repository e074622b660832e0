import QtQuick
import QtQuick.Shapes
import Velmora.Theme

// The product mark: a robot head with two eyes, a smile, an antenna and two ears, drawn into
// the item's square. All lengths derive from s, the shorter side of the item, and m = 0.7 s,
// the side of the head; a wider-than-high item keeps the head square and centred.
Item {
    id: root

    property real size: 32
    // The body colour; the eyes and the smile are black over it.
    property color color: "white"

    implicitWidth: size
    implicitHeight: size

    readonly property real s: Math.min(width, height)
    readonly property real m: 0.7 * s
    readonly property real cx: width / 2
    readonly property real headTop: (height - m) / 2 + 0.08 * s
    readonly property real headMidY: headTop + m / 2
    readonly property real headLeft: cx - m / 2
    readonly property real headRight: cx + m / 2

    // Shapes are not antialiased on their own; a multisampled layer smooths every edge.
    layer.enabled: true
    layer.samples: 4
    layer.smooth: true

    Shape {
        anchors.fill: parent

        // Head
        ShapePath {
            fillColor: root.color
            strokeColor: "transparent"
            fillRule: ShapePath.WindingFill
            PathSvg {
                path: VelmoraTheme.continuousRectPath(root.headLeft, root.headTop, root.m, root.m,
                                                      0.28 * root.m)
            }
        }
        // Left eye
        ShapePath {
            fillColor: Qt.rgba(0, 0, 0, 0.8)
            strokeColor: "transparent"
            fillRule: ShapePath.WindingFill
            PathAngleArc {
                centerX: root.cx - 0.22 * root.m
                centerY: root.headMidY - 0.05 * root.m
                radiusX: 0.07 * root.s
                radiusY: 0.07 * root.s
                startAngle: 0
                sweepAngle: 360
            }
        }
        // Right eye
        ShapePath {
            fillColor: Qt.rgba(0, 0, 0, 0.8)
            strokeColor: "transparent"
            fillRule: ShapePath.WindingFill
            PathAngleArc {
                centerX: root.cx + 0.22 * root.m
                centerY: root.headMidY - 0.05 * root.m
                radiusX: 0.07 * root.s
                radiusY: 0.07 * root.s
                startAngle: 0
                sweepAngle: 360
            }
        }
        // Mouth: a quadratic curve sagging into a smile
        ShapePath {
            fillColor: "transparent"
            strokeColor: Qt.rgba(0, 0, 0, 0.7)
            strokeWidth: 0.03 * root.s
            capStyle: ShapePath.FlatCap
            startX: root.cx - 0.15 * root.m
            startY: root.headMidY + 0.15 * root.m
            PathQuad {
                x: root.cx + 0.15 * root.m
                y: root.headMidY + 0.15 * root.m
                controlX: root.cx
                controlY: root.headMidY + 0.27 * root.m
            }
        }
        // Antenna stem
        ShapePath {
            fillColor: "transparent"
            strokeColor: root.color
            strokeWidth: 0.035 * root.s
            capStyle: ShapePath.FlatCap
            startX: root.cx
            startY: root.headTop
            PathLine {
                x: root.cx
                y: root.headTop - 0.15 * root.s
            }
        }
        // Antenna tip
        ShapePath {
            fillColor: root.color
            strokeColor: "transparent"
            fillRule: ShapePath.WindingFill
            PathAngleArc {
                centerX: root.cx
                centerY: root.headTop - 0.15 * root.s
                radiusX: 0.05 * root.s
                radiusY: 0.05 * root.s
                startAngle: 0
                sweepAngle: 360
            }
        }
        // Left ear, 0.02 s away from the head
        ShapePath {
            fillColor: root.color
            strokeColor: "transparent"
            fillRule: ShapePath.WindingFill
            PathSvg {
                path: VelmoraTheme.continuousRectPath(root.headLeft - 0.08 * root.s - 0.02 * root.s,
                                                      root.headMidY - 0.15 * root.m,
                                                      0.08 * root.s, 0.3 * root.m, 0.032 * root.s)
            }
        }
        // Right ear
        ShapePath {
            fillColor: root.color
            strokeColor: "transparent"
            fillRule: ShapePath.WindingFill
            PathSvg {
                path: VelmoraTheme.continuousRectPath(root.headRight + 0.02 * root.s,
                                                      root.headMidY - 0.15 * root.m,
                                                      0.08 * root.s, 0.3 * root.m, 0.032 * root.s)
            }
        }
    }
}
