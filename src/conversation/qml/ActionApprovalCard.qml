import QtQuick
import QtQuick.Layouts
import Velmora.Theme

// An action of the agent waiting for the person: what it is ("Run this command?"), the exact
// command, file or arguments, and Allow / Deny. The text is shown as it is, never as markup.
Rectangle {
    id: card

    property string title
    property string detail
    property string kind: "action" // "command", "file" or "action"
    signal allowed()
    signal denied()

    implicitHeight: content.implicitHeight + 24
    radius: 12
    color: VelmoraTheme.cardBackground
    border.width: 1
    border.color: VelmoraTheme.accentBorder
    Accessible.role: Accessible.AlertMessage
    Accessible.name: card.title + " " + card.detail

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            spacing: 8
            Symbol {
                name: card.kind === "command" ? "terminal.fill"
                      : card.kind === "file" ? "doc.fill" : "exclamationmark.circle.fill"
                size: 16
                color: VelmoraTheme.accent
            }
            Text {
                objectName: "approvalTitle"
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: VelmoraTheme.heading
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: detailText.implicitHeight + 12
            radius: 6
            color: VelmoraTheme.faintFill
            Text {
                id: detailText
                objectName: "approvalDetail"
                anchors.fill: parent
                anchors.margins: 6
                text: card.detail
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 8
                elide: Text.ElideRight
                font.family: "monospace"
                font.pixelSize: 11
                color: VelmoraTheme.heading
            }
        }
        RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            CapsuleButton {
                objectName: "denyButton"
                text: "Deny"
                foreground: VelmoraTheme.danger
                onClicked: card.denied()
            }
            CapsuleButton {
                objectName: "allowButton"
                text: "Allow"
                foreground: VelmoraTheme.onAccent
                fill: VelmoraTheme.accent
                onClicked: card.allowed()
            }
        }
    }
}
