import QtQuick
import QtQuick.Controls
import Velmora.Theme
import Velmora.Meetings

// The rough-notes editor: a borderless text area styled live by a NoteEditorFormatter. `text`
// follows the user's edits; setting it from outside restyles the whole text and does not echo.
ScrollView {
    id: editor

    property string text
    property string placeholder
    property font editorFont: Qt.font({ pixelSize: 16 })
    signal edited(string text)

    property alias textArea: area
    property alias formatter: formatter

    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    NoteEditorFormatter {
        id: formatter
        textDocument: area.textDocument
        font: editor.editorFont
        textColor: VelmoraTheme.heading
        markerColor: VelmoraTheme.tertiary
        // The owner binds `text` and writes the edit back where it keeps the notes.
        onEdited: (plain) => editor.edited(plain)
    }

    onTextChanged: formatter.setText(editor.text)
    Component.onCompleted: formatter.setText(editor.text)

    TextArea {
        id: area
        objectName: "noteEditorArea"
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        font: editor.editorFont
        color: VelmoraTheme.heading
        selectByMouse: true
        placeholderText: editor.placeholder
        placeholderTextColor: VelmoraTheme.tertiary
        leftPadding: 0
        rightPadding: 0
        topPadding: 4
        bottomPadding: 4
        background: null
        Accessible.name: editor.placeholder

        onTextChanged: {
            if (formatter.updating)
                return
            const at = formatter.textEdited(cursorPosition)
            if (at !== cursorPosition)
                cursorPosition = at
        }
        Keys.onPressed: (event) => {
            let at = -1
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                if (event.modifiers & Qt.ShiftModifier)
                    return
                at = formatter.handleReturn(cursorPosition)
            } else if (event.key === Qt.Key_Backtab
                       || (event.key === Qt.Key_Tab && (event.modifiers & Qt.ShiftModifier))) {
                at = formatter.outdent(cursorPosition)
            } else if (event.key === Qt.Key_Tab) {
                at = formatter.indent(cursorPosition)
            } else {
                return
            }
            if (at < 0)
                return
            cursorPosition = at
            event.accepted = true
        }
    }
}
