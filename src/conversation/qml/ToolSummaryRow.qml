import QtQuick
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Conversation

// One tool of a summary: its service's icon, what it did, and whether it worked.
Item {
    id: row

    property var tool
    property ChatController chat
    readonly property string service: tool && tool.service ? tool.service : ""
    readonly property url favicon: chat ? chat.faviconURL(service) : ""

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
                color: Qt.rgba(VelmoraTheme.secondary.r, VelmoraTheme.secondary.g,
                               VelmoraTheme.secondary.b, 0.1)
            }
            Symbol {
                anchors.centerIn: parent
                visible: !faviconImage.visible
                name: row.chat ? row.chat.fallbackIcon(row.service) : "wrench.fill"
                size: String(row.favicon) === "" ? 11 : 12
                color: VelmoraTheme.secondary
            }
        }

        Text {
            Layout.fillWidth: true
            text: row.tool ? (row.tool.summary ?? row.tool.tool) : ""
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 11
            font.weight: Font.Medium
            color: VelmoraTheme.heading
        }

        Symbol {
            name: row.tool && row.tool.status === "done" ? "checkmark.circle.fill" : "xmark.circle.fill"
            size: 12
            color: row.tool && row.tool.status === "done" ? "#34c759" : "#ff3b30"
        }
    }
}
