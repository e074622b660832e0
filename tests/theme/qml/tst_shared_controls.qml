import QtQuick
import QtQuick.Layouts
import QtTest
import Velmora.Theme

// The shared controls: a toggle row leaves the decision to its owner, tone chips have two
// looks, a status dot shows the status colours, a divider is a one-point line.
Item {
    id: top
    width: 400
    height: 300

    Component {
        id: toggleRow
        ToggleRow {
            property bool owner: false
            property var flips: []
            width: 300
            title: "Launch at login"
            subtitle: "Start Velmora when you log in"
            checked: owner
            onToggled: (on) => flips.push(on)
        }
    }

    Component {
        id: toneChip
        ToneChip { name: "Casual" }
    }

    Component {
        id: statusDot
        StatusDot {}
    }

    Component {
        id: dividerInLayout
        ColumnLayout {
            width: 200
            property alias line: line
            Divider { id: line }
        }
    }

    // Items keep colours at 8 bits a channel: colours are compared as the names they print as.
    TestCase {
        name: "SharedControls"
        when: windowShown

        function test_toggleRowLeavesTheDecisionToItsOwner() {
            const row = createTemporaryObject(toggleRow, top)
            const toggle = findChild(row, "switchLaunch at login")
            verify(toggle)
            compare(toggle.checked, false)
            mouseClick(toggle)
            compare(row.flips, [true])
            // The owner did not agree: the switch shows the owner's value again.
            compare(toggle.checked, false)
            row.owner = true
            compare(toggle.checked, true)
            mouseClick(toggle)
            compare(row.flips, [true, false])
            compare(toggle.checked, true)
            tryVerify(() => String(toggle.indicator.color) === String(VelmoraTheme.accent))
            row.owner = false
            tryVerify(() => String(toggle.indicator.color) === String(VelmoraTheme.outline))
        }

        function test_toneChipLooks_data() {
            return [
                { tag: "full, selected", compact: false, selected: true,
                  fill: VelmoraTheme.accentMuted, text: VelmoraTheme.heading, border: 1 },
                { tag: "full", compact: false, selected: false,
                  fill: Qt.rgba(0, 0, 0, 0), text: VelmoraTheme.heading, border: 1 },
                { tag: "compact, selected", compact: true, selected: true,
                  fill: VelmoraTheme.accentLight, text: VelmoraTheme.accent, border: 0 },
                { tag: "compact", compact: true, selected: false,
                  fill: VelmoraTheme.mutedFill, text: VelmoraTheme.secondary, border: 0 }
            ]
        }

        function test_toneChipLooks(data) {
            const chip = createTemporaryObject(toneChip, top,
                                               { compact: data.compact, isSelected: data.selected })
            compare(chip.text, "Casual")
            compare(String(chip.background.color), String(data.fill))
            compare(chip.background.border.width, data.border)
            compare(String(chip.contentItem.color), String(data.text))
            compare(chip.contentItem.font.weight, data.selected ? Font.DemiBold : Font.Normal)
            compare(chip.Accessible.checked, data.selected)
            verify(chip.height > chip.contentItem.implicitHeight)
        }

        function test_statusDot() {
            const dot = createTemporaryObject(statusDot, top)
            compare(String(dot.color), String(VelmoraTheme.warning))
            compare(dot.width, 6)
            dot.ok = true
            compare(String(dot.color), String(VelmoraTheme.success))
            dot.size = 10
            compare(dot.width, 10)
            compare(dot.radius, 5)
        }

        function test_dividerSpansItsLayout() {
            const column = createTemporaryObject(dividerInLayout, top)
            waitForRendering(column)
            compare(column.line.height, 1)
            compare(column.line.width, 200)
            compare(String(column.line.color), String(VelmoraTheme.divider))
        }
    }
}
