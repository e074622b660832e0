import QtQuick
import QtTest
import Velmora.Theme

TestCase {
    id: testCase
    name: "VelmoraLogo"
    when: windowShown
    visible: true
    width: 200
    height: 200

    Component {
        id: logoOnGrey
        Rectangle {
            property alias logo: logo
            width: 64
            height: 64
            color: "#808080"
            VelmoraLogo {
                id: logo
                size: 64
            }
        }
    }

    function rgb(image, x, y) {
        return [image.red(x, y), image.green(x, y), image.blue(x, y)]
    }

    function near(actual, expected, what) {
        for (let i = 0; i < 3; ++i)
            verify(Math.abs(actual[i] - expected[i]) <= 24, what + ": " + actual + ", expected " + expected)
    }

    function test_bundledImageIsShown() {
        const item = createTemporaryObject(logoOnGrey, testCase)
        verify(item.logo.showsImage)
        waitForRendering(item)
        const image = grabImage(item)
        // The artwork's teal tile around a white head.
        const tile = rgb(image, 5, 32)
        verify(tile[1] > 150 && tile[1] > tile[0] + 80, "tile: " + tile)
        near(rgb(image, 32, 26), [255, 255, 255], "head")
    }

    function test_imageIsLetterboxedInItsSquare() {
        const item = createTemporaryObject(logoOnGrey, testCase)
        item.logo.source = testDataUrl + "wide.png"
        verify(item.logo.showsImage)
        waitForRendering(item)
        const image = grabImage(item)
        // A 40 x 20 image fitted into 64 x 64: 64 x 32, centred vertically.
        near(rgb(image, 2, 32), [255, 0, 0], "left end")
        near(rgb(image, 61, 32), [255, 0, 0], "right end")
        near(rgb(image, 32, 18), [255, 0, 0], "top of the image")
        near(rgb(image, 32, 12), [128, 128, 128], "band above")
        near(rgb(image, 32, 52), [128, 128, 128], "band below")
    }

    function test_fallbackIsTheWhiteMark_data() {
        return [
            { tag: "missing image", file: "no-such-logo.png" },
            { tag: "file that is not an image", file: "not-an-image.png" }
        ]
    }

    function test_fallbackIsTheWhiteMark(data) {
        // Not an error: no message at all.
        failOnWarning(/.*/)
        const item = createTemporaryObject(logoOnGrey, testCase)
        item.logo.source = testDataUrl + data.file
        verify(!item.logo.showsImage)
        waitForRendering(item)
        const image = grabImage(item)
        // size 64: s = 64, m = 44.8, head x 9.6..54.4, y 14.7..59.5; eyes at y 34.9, smile
        // lowest near y 46.5.
        near(rgb(image, 32, 28), [255, 255, 255], "head between the eyes")
        near(rgb(image, 32, 56), [255, 255, 255], "head below the smile")
        near(rgb(image, 22, 35), [51, 51, 51], "left eye")
        near(rgb(image, 5, 5), [128, 128, 128], "top-left corner")
    }
}
