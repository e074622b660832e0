import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Conversation

// One message of the conversation: a connect prompt, a tool summary or a bubble. The roles
// of the message list model arrive as required properties; the row only shows them.
Item {
    id: row

    required property string messageId
    required property string role
    required property string content
    required property date timestamp
    required property bool isStreaming
    required property string kind
    required property string connectApp
    required property string displayText
    required property var toolGroups
    required property int toolCount
    required property string toolCountText
    required property string connectAppName
    required property string connectAppIcon
    required property bool isConnecting
    required property bool isConnected
    property ChatController chat
    property TypewriterManager typewriter

    // A reply being revealed shows the typewriter's text, not its stored content.
    readonly property string shownText: isStreaming && typewriter ? typewriter.displayedText : content

    implicitHeight: loader.implicitHeight

    Loader {
        id: loader
        width: parent.width
        sourceComponent: row.kind === "connectPrompt" ? connectPrompt
                       : row.kind === "toolSummary" ? toolSummary : bubble
    }

    Component {
        id: connectPrompt
        Item {
            implicitHeight: card.implicitHeight
            ConnectPromptCard {
                id: card
                x: 14
                width: row.width - 28
                appName: row.connectAppName
                appIcon: row.connectAppIcon
                message: row.content
                isConnecting: row.isConnecting
                isConnected: row.isConnected
                onConnectRequested: if (row.chat) row.chat.connectApp(row.messageId, row.connectApp)
            }
        }
    }

    Component {
        id: toolSummary
        Item {
            implicitHeight: summaryCard.visible ? summaryCard.implicitHeight : 0
            ToolSummaryCard {
                id: summaryCard
                x: 50
                width: row.width - 100
                groups: row.toolGroups
                toolCount: row.toolCount
                countText: row.toolCountText
            }
        }
    }

    Component {
        id: bubble
        Item {
            implicitHeight: bubbleRow.implicitHeight
            RowLayout {
                id: bubbleRow
                x: 14
                width: row.width - 28
                spacing: 8
                layoutDirection: Qt.LeftToRight

                Item {
                    visible: row.role === "user"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 60
                }

                // The assistant's avatar.
                SmoothRectangle {
                    visible: row.role === "assistant"
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 2
                    implicitWidth: 28
                    implicitHeight: 28
                    radius: 14
                    gradient: VelmoraTheme.accentGradient
                    Symbol {
                        anchors.centerIn: parent
                        name: "sparkles"
                        size: 12
                        color: VelmoraTheme.onAccent
                    }
                }

                ColumnLayout {
                    spacing: 4
                    Layout.maximumWidth: bubbleRow.width - 96
                    Layout.alignment: row.role === "user" ? Qt.AlignRight | Qt.AlignTop : Qt.AlignLeft | Qt.AlignTop

                    Rectangle {
                        Layout.alignment: row.role === "user" ? Qt.AlignRight : Qt.AlignLeft
                        // A reply being revealed is drawn a paragraph per item, so each reveal
                        // step lays out only the paragraph that grew.
                        readonly property bool paragraphs: row.isStreaming && row.role === "assistant"
                                                           && row.chat && row.chat.streamingParagraphs
                        readonly property Item body: paragraphs ? streamingColumn : messageText
                        // Read on every evaluation, not only once the reply has ended: a text
                        // item computes its natural width the first time it is asked for it and
                        // announces the change at once, which re-entered this binding when the
                        // first ask came from inside it (a binding loop as a reply finished).
                        readonly property real textWidth: messageText.implicitWidth
                        implicitWidth: paragraphs ? bubbleRow.width - 96
                                                  : Math.min(textWidth + 28, bubbleRow.width - 96)
                        implicitHeight: body.implicitHeight + 20

                        Column {
                            id: streamingColumn
                            objectName: "streamingParagraphs"
                            visible: parent.paragraphs
                            x: 14
                            y: 10
                            width: parent.width - 28
                            Repeater {
                                model: streamingColumn.visible ? row.chat.streamingParagraphs : null
                                delegate: Text {
                                    required property string html
                                    width: streamingColumn.width
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 13
                                    color: VelmoraTheme.heading
                                    textFormat: Text.RichText
                                    // An empty line keeps its height.
                                    text: html.length > 0 ? html : "&nbsp;"
                                }
                            }
                        }
                        radius: 16
                        color: row.role === "user" ? VelmoraTheme.accent
                             : row.role === "assistant" ? VelmoraTheme.cardBackground
                             : VelmoraTheme.warningFill

                        TextEdit {
                            id: messageText
                            objectName: "messageText"
                            visible: !parent.paragraphs
                            x: 14
                            y: 10
                            width: parent.width - 28
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: 13
                            color: row.role === "user" ? VelmoraTheme.onAccent : VelmoraTheme.heading
                            // The format stays put for the row's life: switching it while the
                            // text changes would lay the text out differently. A reply arriving
                            // without the paragraph view shows the typewriter's text rendered
                            // like the finished reply: the service's text is never taken as HTML.
                            textFormat: row.role === "assistant" ? TextEdit.RichText : TextEdit.PlainText
                            text: !visible ? ""
                                  : !row.isStreaming ? row.displayText
                                  : row.role === "assistant" ? (row.chat ? row.chat.renderMarkdown(row.shownText) : "")
                                  : row.shownText
                            Accessible.name: row.shownText
                            Accessible.role: Accessible.StaticText
                            onLinkActivated: link => {
                                if (row.chat && row.chat.isOpenableLink(link))
                                    Qt.openUrlExternally(link)
                            }
                        }
                    }

                    Text {
                        Layout.alignment: row.role === "user" ? Qt.AlignRight : Qt.AlignLeft
                        Layout.leftMargin: 4
                        Layout.rightMargin: 4
                        text: Qt.formatTime(row.timestamp, Locale.ShortFormat)
                        font.pixelSize: 9
                        color: VelmoraTheme.tertiary
                    }
                }

                Item {
                    visible: row.role !== "user"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 60
                }
            }
        }
    }
}
