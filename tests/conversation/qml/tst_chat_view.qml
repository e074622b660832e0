import QtQuick
import QtTest
import Velmora.Conversation
import Velmora.Conversation.Testing

// What the chat screen shows for a given state, and what its controls ask the controller.
Item {
    id: top
    width: 700
    height: 600

    ChatViewFixture {
        id: fixture
    }

    Component {
        id: viewComponent
        ChatView {
            width: top.width
            height: top.height
            appState: fixture.appState
            chat: fixture.chat
        }
    }

    TestCase {
        name: "ChatView"
        when: windowShown

        function init() {
            fixture.reset()
        }

        // The last test's turn ends while the fixture and its service still exist.
        function cleanupTestCase() {
            fixture.reset()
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
            fixture.addMessage("user", "Hello")
            fixture.addMessage("assistant", "", {}, true)
            fixture.showStreamingText("Partial reply")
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

        // A reply drawn a paragraph at a time while it arrives becomes one text when it ends;
        // the bubble then takes the text's natural width without a binding loop.
        function test_finishedReplyTakesItsTextsWidth() {
            failOnWarning(/Binding loop/)
            fixture.addMessage("user", "Hello")
            fixture.addMessage("assistant", "", {}, true)
            const view = createTemporaryObject(viewComponent, top)
            const list = findChild(view, "messageList")
            tryCompare(list, "count", 2)
            let reply = ""
            for (let i = 0; i < 40; ++i) {
                reply += (i % 9 === 8 ? "\n\n" : "") + "word" + i + " **bold** and `code` "
                fixture.showStreamingText(reply)
                if (i % 10 === 0)
                    wait(1)
            }
            waitForRendering(list)
            fixture.finishStreaming("Short **reply**")
            waitForRendering(list)
            const bubbles = []
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                const t = findChild(list.contentItem.children[i], "messageText")
                if (t && t.visible && String(t.text).indexOf("reply") >= 0)
                    bubbles.push(t)
            }
            compare(bubbles.length, 1)
            // A short reply gets a narrow bubble, not the width the paragraphs had.
            verify(bubbles[0].width < top.width / 2, bubbles[0].width)
        }

        function test_sendButtonAndReturn() {
            const view = createTemporaryObject(viewComponent, top)
            const send = findChild(view, "sendButton")
            verify(!send.enabled)
            const field = findChild(view, "inputField")
            field.forceActiveFocus()
            keyClick(Qt.Key_H)
            keyClick(Qt.Key_I)
            compare(fixture.chat.inputText, "hi")
            verify(send.enabled)
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(fixture.chat.inputText, "hi\n")
            verify(!fixture.appState.isStreaming) // a new line, nothing sent
            keyClick(Qt.Key_Return)
            tryVerify(() => fixture.requestCount("POST", "/api/chat") === 1)
            verify(fixture.appState.isStreaming)
            verify(!send.enabled)
        }

        function test_planNoteHidesStatusLine() {
            fixture.addMessage("user", "Hello")
            fixture.setToolStatus("Running run_command locally...")
            fixture.setPlanAck("Looking into it")
            const view = createTemporaryObject(viewComponent, top)
            const list = findChild(view, "messageList")
            tryCompare(list, "count", 1)
            const plan = findChild(list.footerItem, "planAck")
            const status = findChild(list.footerItem, "toolStatus")
            verify(plan.visible)
            verify(!status.visible)
            fixture.setPlanAck("")
            verify(!plan.visible)
            verify(status.visible)
        }

        // Markup in what the service sends is shown as text: nothing is fetched for it (a
        // tracking pixel), whether in a reply, a reply being revealed, a plan note or a
        // connect prompt.
        function test_serviceMarkupFetchesNothing() {
            const pixel = '<img src="' + fixture.serviceURL + '/pixel.png" width="120" height="120">'
            fixture.addMessage("user", "Hello " + pixel)
            fixture.addMessage("system", "Connect " + pixel, { connect_app: "hubspot" })
            fixture.addMessage("assistant", "Done " + pixel)
            fixture.addMessage("assistant", "", {}, true)
            fixture.showStreamingText("Partial " + pixel)
            fixture.setPlanAck("Plan " + pixel)
            const view = createTemporaryObject(viewComponent, top)
            const list = findChild(view, "messageList")
            tryCompare(list, "count", 4)
            waitForRendering(list)
            wait(300)
            compare(fixture.requestCount("GET", "/pixel.png"), 0)
            const plan = findChild(list.footerItem, "planAck")
            verify(plan.visible)
            verify(plan.implicitHeight < 60, "the plan note laid out an image")
        }

        function test_cards() {
            fixture.addMessage("system", "🔗 Connect hubspot to unlock this capability",
                               { connect_app: "hubspot" })
            fixture.addMessage("system", "[]", { tool_summary: "true" })
            fixture.addMessage("system", "[{\"tool\":\"run_command\",\"status\":\"done\"}]",
                               { tool_summary: "true" })
            const view = createTemporaryObject(viewComponent, top)
            const list = findChild(view, "messageList")
            tryCompare(list, "count", 3)
            waitForRendering(list)
            const shown = texts(list.contentItem)
            verify(shown.indexOf("Hubspot") >= 0, shown)
            verify(shown.indexOf("Connect") >= 0, shown)
            verify(shown.indexOf("1 tool used") >= 0, shown)
            const connect = findChild(list.contentItem, "connectButton")
            connect.clicked()
            // Connecting: the button waits while the service is asked and polled.
            verify(!connect.enabled)
            tryVerify(() => fixture.requestCount("GET", "/api/integrations/hubspot/connect") === 1)
            tryVerify(() => !connect.visible)
        }
    
        // Asking before commands: the card shows the exact command as plain text; Deny answers
        // the agent that the user declined, Allow hands it to the tools (whose commands fail
        // here: the fixture runs none). The card goes either way.
        function test_approvalCard_data() {
            return [
                { tag: "deny", button: "denyButton",
                  posted: "The user declined this action; it was not run." },
                { tag: "allow", button: "allowButton",
                  posted: "Failed to run command: not in tests" },
            ]
        }
        function test_approvalCard(data) {
            fixture.setRunAgentActions("ask_before_changes")
            const view = createTemporaryObject(viewComponent, top)
            const approvals = findChild(view, "approvals")
            verify(!approvals.visible)
            const command = "printf '<b>ran</b>'"
            fixture.requestToolCall("c1", "run_command", { command: command })
            tryVerify(() => approvals.visible)
            waitForRendering(approvals)
            compare(findChild(approvals, "approvalTitle").text, "Run this command?")
            const detail = findChild(approvals, "approvalDetail")
            compare(detail.text, command)
            compare(detail.textFormat, Text.PlainText)
            compare(fixture.requestCount("POST", "/api/tool-result"), 0)
            mouseClick(findChild(approvals, data.button))
            tryVerify(() => !approvals.visible)
            tryVerify(() => fixture.requestCount("POST", "/api/tool-result") === 1)
            verify(fixture.lastRequestBody("POST", "/api/tool-result").indexOf(
                       JSON.stringify(data.posted).slice(1, -1)) >= 0,
                   fixture.lastRequestBody("POST", "/api/tool-result"))
        }
    }
}
