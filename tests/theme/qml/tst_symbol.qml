import QtQuick
import QtTest
import Velmora.Theme

TestCase {
    id: testCase
    name: "Symbol"
    when: windowShown
    visible: true
    width: 100
    height: 100

    Component {
        id: symbolOnWhite
        Rectangle {
            property alias symbol: symbol
            width: 32
            height: 32
            color: "white"
            Symbol {
                id: symbol
                size: 32
            }
        }
    }

    function inkOf(item) {
        waitForRendering(item)
        const image = grabImage(item)
        let ink = 0
        let offTint = 0
        for (let y = 0; y < image.height; ++y) {
            for (let x = 0; x < image.width; ++x) {
                const r = image.red(x, y), g = image.green(x, y), b = image.blue(x, y)
                if (r === 255 && g === 255 && b === 255)
                    continue
                ++ink
                // Red blended over white keeps full red and equal green and blue.
                if (r < 250 || Math.abs(g - b) > 2)
                    ++offTint
            }
        }
        return { ink: ink, offTint: offTint }
    }

    function test_drawsTheNamedSymbolInItsColour() {
        const item = createTemporaryObject(symbolOnWhite, testCase)
        item.symbol.name = "mic.fill"
        item.symbol.color = "#ff0000"
        compare(item.symbol.implicitWidth, 32)
        compare(item.symbol.resolvedName, "mic.fill")
        const result = inkOf(item)
        verify(result.ink > 100, "ink " + result.ink)
        compare(result.offTint, 0)
    }

    function test_defaultColourIsTheHeadingColour() {
        const item = createTemporaryObject(symbolOnWhite, testCase)
        verify(Qt.colorEqual(item.symbol.color, VelmoraTheme.heading))
    }

    function test_unknownNameShowsTheFallback() {
        ignoreWarning(/unknown symbol "chevron\.sideways"/)
        const item = createTemporaryObject(symbolOnWhite, testCase)
        item.symbol.color = "#ff0000"
        item.symbol.name = "chevron.sideways"
        compare(item.symbol.resolvedName, "questionmark.circle")
        verify(inkOf(item).ink > 50)
    }
}
