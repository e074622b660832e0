import QtQuick
import QtTest
import Velmora.Theme

TestCase {
    id: testCase
    name: "Card"
    when: windowShown
    visible: true
    width: 240
    height: 180

    Component {
        id: cardOnPage
        Rectangle {
            property alias card: card
            property alias content: content
            width: 220
            height: 160
            color: "#c0c0c0"
            Card {
                id: card
                x: 30
                y: 30
                Item {
                    id: content
                    implicitWidth: 100
                    implicitHeight: 50
                }
            }
        }
    }

    function test_paddingSizesTheCard() {
        const page = createTemporaryObject(cardOnPage, testCase)
        compare(page.card.width, 100 + 2 * 16)
        compare(page.card.height, 50 + 2 * 16)
        const origin = page.content.mapToItem(page.card, 0, 0)
        compare(origin.x, 16)
        compare(origin.y, 16)
    }

    function test_backgroundCornersAndShadow() {
        const page = createTemporaryObject(cardOnPage, testCase)
        waitForRendering(page)
        const image = grabImage(page)
        const card = VelmoraTheme.cardBackground
        function grey(x, y) { return image.green(x, y) }

        // Inside the padding: the card colour.
        verify(Math.abs(image.red(35, 71) - card.r * 255) <= 2
               && Math.abs(image.green(35, 71) - card.g * 255) <= 2, "padding " + image.pixel(35, 71))
        // The rounded corner leaves the page (and at most a trace of shadow) showing.
        verify(Math.abs(grey(31, 31) - 192) <= 6, "corner " + image.pixel(31, 31))
        // A faint shadow just below the card, gone further down.
        const below = grey(96, 30 + 82 + 3)
        verify(below < 190 && below > 170, "shadow " + below)
        compare(grey(96, 155), 192)
        // Nothing above the card (the shadow falls downwards).
        verify(grey(96, 22) >= 190, "above " + grey(96, 22))
    }
}
