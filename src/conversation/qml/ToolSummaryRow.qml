import QtQuick
import QtQuick.Layouts
import Velmora.Theme

// One tool of a summary: its service's icon, what it did, and whether it worked. `tool` is one
// item of the message list's toolGroups.
Item {
    id: row

    property var tool
    readonly property url favicon: tool && tool.favicon ? tool.favicon : ""

    implicitHeight: content.implicitHeight + 12

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10

        Item {
            implicitWidth: 26
            implicitHeight: 26

            Image {
                id: faviconImage
                anchors.centerIn: parent
                width: 20
                height: 20
                visible: String(row.favicon) !== "" && status === Image.Ready
                source: row.favicon
                asynchronous: true
                fillMode: Image.PreserveAspectFit
            }
            Rectangle {
                anchors.fill: parent
                visible: String(row.favicon) === ""
                radius: 6
                color: VelmoraTheme.mutedFill
            }
            Symbol {
                anchors.centerIn: parent
                visible: !faviconImage.visible
                name: row.tool && row.tool.fallbackIcon ? row.tool.fallbackIcon : "wrench.fill"
                size: String(row.favicon) === "" ? 11 : 12
                color: VelmoraTheme.secondary
            }
        }

        Text {
            Layout.fillWidth: true
            text: row.tool ? row.tool.label : ""
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 11
            font.weight: Font.Medium
            color: VelmoraTheme.heading
        }

        Symbol {
            name: row.tool && row.tool.succeeded ? "checkmark.circle.fill" : "xmark.circle.fill"
            size: 12
            color: row.tool && row.tool.succeeded ? VelmoraTheme.success : VelmoraTheme.danger
        }
    }
}
