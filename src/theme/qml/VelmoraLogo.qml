import QtQuick
import Velmora.Theme

// The product logo: the "Logo" image fitted (aspect kept) and centred in a size × size square,
// or, where that image is missing or does not decode, the drawn mark in white.
Item {
    id: root

    property real size: 32
    property url source: Qt.resolvedUrl("images/Logo.png")

    // Whether the image (rather than the drawn mark) is shown.
    readonly property bool showsImage: imageLoader.item !== null
                                       && (imageLoader.item as Image).status !== Image.Error

    // Checked when the view is built (and whenever `source` changes).
    readonly property bool _imageLoads: VelmoraTheme.imageLoads(source)

    implicitWidth: size
    implicitHeight: size

    Loader {
        id: imageLoader
        anchors.centerIn: parent
        width: root.size
        height: root.size
        active: root._imageLoads
        sourceComponent: Image {
            source: root.source
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }
    }

    VelmoraIcon {
        anchors.centerIn: parent
        width: root.size
        height: root.size
        color: "white"
        visible: !root.showsImage
    }
}
