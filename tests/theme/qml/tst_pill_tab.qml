import QtQuick
import QtTest
import Velmora.Theme

TestCase {
    id: testCase
    name: "PillTab"
    when: windowShown
    visible: true
    width: 300
    height: 100

    Component {
        id: tabOnPage
        Rectangle {
            property alias tab: tab
            width: 200
            height: 60
            color: "#808080"
            PillTab {
                id: tab
                x: 20
                y: 10
                text: "Meetings"
            }
        }
    }

    Component {
        id: clickSpy
        SignalSpy {
            signalName: "clicked"
        }
    }

    function test_looks_data() {
        return [
            { tag: "selected", selected: true },
            { tag: "not selected", selected: false }
        ]
    }

    function test_looks(data) {
        const page = createTemporaryObject(tabOnPage, testCase)
        const tab = page.tab
        tab.isSelected = data.selected
        compare(tab.font.pixelSize, 13)
        compare(tab.font.weight, data.selected ? Font.DemiBold : Font.Medium)
        // Compared as #aarrggbb: the text stores 8-bit channels.
        compare(String(tab.contentItem.color),
                String(data.selected ? Qt.color("white") : VelmoraTheme.secondary))
        compare(tab.width, tab.contentItem.implicitWidth + 32)
        compare(tab.height, tab.contentItem.implicitHeight + 16)

        waitForRendering(page)
        const image = grabImage(page)
        // In the top padding, in the middle of the capsule: accent when selected, else the page.
        const x = tab.x + tab.width / 2
        const y = tab.y + 2
        const expected = data.selected ? VelmoraTheme.accent : Qt.color("#808080")
        verify(Math.abs(image.red(x, y) - expected.r * 255) <= 3
               && Math.abs(image.green(x, y) - expected.g * 255) <= 3
               && Math.abs(image.blue(x, y) - expected.b * 255) <= 3,
               "padding pixel " + image.pixel(x, y))
    }

    function test_capsuleTakesClicks_data() {
        // Points relative to the tab's size: inside the label, in each padding, and in the
        // corners of the bounding box that lie outside the capsule.
        return [
            { tag: "label", fx: 0.5, fy: 0.5, dx: 0, dy: 0, clicks: 1 },
            { tag: "leading padding", fx: 0, fy: 0.5, dx: 4, dy: 0, clicks: 1 },
            { tag: "trailing padding", fx: 1, fy: 0.5, dx: -4, dy: 0, clicks: 1 },
            { tag: "top padding", fx: 0.5, fy: 0, dx: 0, dy: 2, clicks: 1 },
            { tag: "bottom padding", fx: 0.5, fy: 1, dx: 0, dy: -2, clicks: 1 },
            { tag: "top-left corner", fx: 0, fy: 0, dx: 2, dy: 2, clicks: 0 },
            { tag: "bottom-right corner", fx: 1, fy: 1, dx: -2, dy: -2, clicks: 0 }
        ]
    }

    function test_capsuleTakesClicks(data) {
        const page = createTemporaryObject(tabOnPage, testCase)
        const tab = page.tab
        const spy = createTemporaryObject(clickSpy, testCase, { target: tab })
        mouseClick(tab, data.fx * tab.width + data.dx, data.fy * tab.height + data.dy)
        compare(spy.count, data.clicks)
    }
}
