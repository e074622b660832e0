import QtQuick
import Velmora.Theme

// The logo that breathes while something is going on: while `isActive` it pulses for ever
// between scale 1.0 / opacity 0.85 and scale 1.1 / opacity 1.0 (0.8 s each way, ease in and
// out); when it stops being active it settles back to scale 1.0 and opacity 0.85.
Item {
    id: root

    property real size: 32
    property bool isActive: false
    // The component's own state: true while pulsing. A new instance starts at false.
    readonly property bool pulse: internal.pulse

    implicitWidth: size
    implicitHeight: size

    QtObject {
        id: internal
        property bool pulse: false
        onPulseChanged: {
            if (pulse) {
                settle.stop()
                pulsing.start()
            } else {
                pulsing.stop()
                settle.start()
            }
        }
    }

    onIsActiveChanged: internal.pulse = isActive
    Component.onCompleted: if (isActive) internal.pulse = true

    VelmoraLogo {
        id: logo
        objectName: "logo"
        anchors.centerIn: parent
        size: root.size
        scale: 1.0
        opacity: 0.85
    }

    SequentialAnimation {
        id: pulsing
        loops: Animation.Infinite
        ParallelAnimation {
            NumberAnimation { target: logo; property: "scale"; to: 1.1; duration: 800; easing.type: Easing.InOutQuad }
            NumberAnimation { target: logo; property: "opacity"; to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
        }
        ParallelAnimation {
            NumberAnimation { target: logo; property: "scale"; to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
            NumberAnimation { target: logo; property: "opacity"; to: 0.85; duration: 800; easing.type: Easing.InOutQuad }
        }
    }

    // The ordinary short transition back to rest.
    ParallelAnimation {
        id: settle
        NumberAnimation { target: logo; property: "scale"; to: 1.0; duration: 350; easing.type: Easing.InOutQuad }
        NumberAnimation { target: logo; property: "opacity"; to: 0.85; duration: 350; easing.type: Easing.InOutQuad }
    }
}
