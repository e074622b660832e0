import QtQuick
import Velmora.Theme

// A round status light: the success colour when `ok`, the warning colour otherwise.
Rectangle {
    property bool ok: false
    property real size: 6

    implicitWidth: size
    implicitHeight: size
    radius: size / 2
    color: ok ? VelmoraTheme.success : VelmoraTheme.warning
}
