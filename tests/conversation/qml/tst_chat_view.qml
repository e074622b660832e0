import QtQuick
import QtTest
import Velmora.Conversation

// What the chat screen shows for a given state, and what its controls ask the controller.
Item {
    id: top
    width: 700
    height: 600

    QtObject {
        id: typewriter
        property string displayedText: ""
    }

    ListModel {
        id: messages
    }

    QtObject {
        id: fakeState
        property string agentName: "Nova"
        property bool isStreaming: false
        property var messages: messages
        property var chatTypewriter: typewriter
        property var planAck: undefined
        property var toolStatus: undefined
        property var currentSessionId: undefined
    }

    QtObject {
        id: fakeChat
        property string inputText: ""
        property bool canSend: inputText.length > 0 && !fakeState.isStreaming
        property var sessions: []
        property bool showSessionList: false
        property var quickActions: ["What can you help me with?", "Check my schedule for today",
                                    "Summarize my unread emails"]
        property int sends: 0
        property string quick: ""
        property int newConversations: 0
        function sendMessage() { sends += 1 }
        function quickAction(text) { quick = text }
        function newConversation() { newConversations += 1 }
        function selectSession(id) {}
        function relativeTime(iso) { return "5m ago" }
        function renderMarkdown(text) { return "<b>" + text + "</b>" }
        function groupedTools(json) {
            return [{ service: "terminal", items: [{ tool: "run_command", status: "done" }] }]
        }
        function toolCount(json) { return json === "[]" ? 0 : 1 }
        function toolCountText(n) { return n + " tool" + (n === 1 ? "" : "s") + " used" }
        function appIcon(app) { return "puzzlepiece.fill" }
        function appName(app) { return "Hub Spot" }
        function fallbackIcon(service) { return "terminal.fill" }
        function faviconURL(service) { return "" }
        function connectApp(id, app) { flow.presses += 1 }
    }

    // The connection of the first message, shown through the list's roles as the real
    // controller does.
    QtObject {
        id: flow
        property bool isConnecting: false
        property bool isConnected: false
        property int presses: 0
        onIsConnectingChanged: if (messages.count > 0) messages.setProperty(0, "isConnecting", isConnecting)
        onIsConnectedChanged: if (messages.count > 0) messages.setProperty(0, "isConnected", isConnected)
    }

    Component {
        id: viewComponent
        ChatView {
            width: top.width
            height: top.height
            appState: fakeState
            chat: fakeChat
        }
    }

    TestCase {
        name: "ChatView"
        when: windowShown

        // A row as the message list gives it, the shown values worked out as the list does
        // (with the fake's helpers).
        function message(role, content, kind, extra) {
            const m = { messageId: "id" + messages.count, role: role, content: content,
                        timestamp: new Date(), isStreaming: false, kind: kind || "bubble",
                        connectApp: "" }
            for (const k in extra || {})
                m[k] = extra[k]
            const summary = m.kind === "toolSummary"
            const prompt = m.kind === "connectPrompt"
            m.displayText = m.isStreaming ? "" : role === "assistant" ? fakeChat.renderMarkdown(content)
                                                                      : content
            m.toolGroups = summary ? fakeChat.groupedTools(content) : []
            m.toolCount = summary ? fakeChat.toolCount(content) : 0
            m.toolCountText = summary ? fakeChat.toolCountText(m.toolCount) : ""
            m.connectAppName = prompt ? fakeChat.appName(m.connectApp) : ""
            m.connectAppIcon = prompt ? fakeChat.appIcon(m.connectApp) : ""
            m.isConnecting = false
            m.isConnected = false
            return m
        }

        function init() {
            messages.clear()
            fakeState.isStreaming = false
            fakeState.planAck = undefined
            fakeState.toolStatus = undefined
            fakeChat.inputText = ""
            fakeChat.sends = 0
            typewriter.displayedText = ""
            flow.isConnecting = false
            flow.isConnected = false
            flow.presses = 0
        }

        function texts(item, out) {
            out = out || []
            if (item.visible === false)
                return out
            if (item.text !== undefined && typeof item.text === "string" && item.text.length > 0)
                out.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                texts(item.children[i], out)
            if (item.contentItem && item.contentItem !== item)
                texts(item.contentItem, out)
            return out
        }

        function test_emptyState() {
            const view = createTemporaryObject(viewComponent, top)
            const empty = findChild(view, "emptyState")
            verify(empty.visible)
            const shown = texts(empty)
            verify(shown.indexOf("Hi, I'm Nova") >= 0, shown)
            verify(shown.indexOf("How can I help you today?") >= 0)
            verify(shown.indexOf("Summarize my unread emails") >= 0)
            compare(findChild(view, "inputField").placeholderText, "Message Nova...")
        }

        function test_messagesAndStreamingText() {
            messages.append(message("user", "Hello"))
            messages.append(message("assistant", "", "bubble", { isStreaming: true }))
            typewriter.displayedText = "Partial reply"
            const view = createTemporaryObject(viewComponent, top)
            const list = findChild(view, "messageList")
            tryCompare(list, "count", 2)
            verify(!findChild(view, "emptyState").visible)
            waitForRendering(list)
            const shown = texts(list.contentItem)
            verify(shown.indexOf("Hello") >= 0, shown)
            // The streaming reply shows the typewriter's text, through the Markdown renderer.
            verify(shown.indexOf("<b>Partial reply</b>") >= 0 || shown.join("|").indexOf("Partial reply") >= 0, shown)
        }

        function test_sendButtonAndReturn() {
            const view = createTemporaryObject(viewComponent, top)
            const send = findChild(view, "sendButton")
            verify(!send.enabled)
            const field = findChild(view, "inputField")
            field.forceActiveFocus()
            keyClick(Qt.Key_H)
            keyClick(Qt.Key_I)
            compare(fakeChat.inputText, "hi")
            verify(send.enabled)
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(fakeChat.sends, 0)
            compare(fakeChat.inputText, "hi\n")
            keyClick(Qt.Key_Return)
            compare(fakeChat.sends, 1)
            fakeState.isStreaming = true
            verify(!send.enabled)
        }

        function test_planNoteHidesStatusLine() {
            messages.append(message("user", "Hello"))
            fakeState.toolStatus = "Running run_command locally..."
            fakeState.planAck = "Looking into it"
            const view = createTemporaryObject(viewComponent, top)
            const list = findChild(view, "messageList")
            tryCompare(list, "count", 1)
            const plan = findChild(list.footerItem, "planAck")
            const status = findChild(list.footerItem, "toolStatus")
            verify(plan.visible)
            verify(!status.visible)
            fakeState.planAck = undefined
            verify(!plan.visible)
            verify(status.visible)
        }

        function test_cards() {
            messages.append(message("system", "🔗 Connect hubspot to unlock this capability",
                                    "connectPrompt", { connectApp: "hub spot" }))
            messages.append(message("system", "[]", "toolSummary"))
            messages.append(message("system", "[{\"tool\":\"run_command\"}]", "toolSummary"))
            const view = createTemporaryObject(viewComponent, top)
            const list = findChild(view, "messageList")
            tryCompare(list, "count", 3)
            waitForRendering(list)
            const shown = texts(list.contentItem)
            verify(shown.indexOf("Hub Spot") >= 0, shown)
            verify(shown.indexOf("Connect") >= 0, shown)
            verify(shown.indexOf("1 tool used") >= 0, shown)
            const connect = findChild(list.contentItem, "connectButton")
            connect.clicked()
            compare(flow.presses, 1)
            flow.isConnecting = true
            verify(!connect.enabled)
            flow.isConnecting = false
            flow.isConnected = true
            verify(!connect.visible)
        }
    }
}
