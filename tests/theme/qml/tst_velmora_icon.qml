import QtQuick
import QtTest
import Velmora.Theme

TestCase {
    id: testCase
    name: "VelmoraIcon"
    when: windowShown
    visible: true
    width: 320
    height: 320

    Component {
        id: canvas
        Rectangle {
            property alias icon: icon
            color: "white"
            VelmoraIcon {
                id: icon
                anchors.fill: parent
                color: "#ff0000"
            }
        }
    }

    // Expected colours: the red body, black at 0.8 over it for the eyes, black at 0.7 for the
    // smile, and the white canvas where nothing is drawn.
    readonly property var parts: ({
        body: [255, 0, 0],
        eye: [51, 0, 0],
        mouth: [77, 0, 0],
        clear: [255, 255, 255]
    })

    function test_geometry_data() {
        // Points of a 200 x 200 canvas: s = 200, m = 140, the head spans x 30..170 and
        // y 46..186 (middle 116), the ears x 10..26 and 174..190, y 95..137.
        const points = [
            { tag: "head, left side", x: 40, y: 116, part: "body" },
            { tag: "head, between eyes and smile", x: 100, y: 125, part: "body" },
            { tag: "left eye", x: 69, y: 109, part: "eye" },
            { tag: "right eye", x: 131, y: 109, part: "eye" },
            { tag: "smile, lowest point", x: 100, y: 145, part: "mouth" },
            { tag: "smile, ends", x: 81, y: 138, part: "mouth" },
            { tag: "antenna stem", x: 100, y: 35, part: "body" },
            { tag: "beside the stem", x: 92, y: 35, part: "clear" },
            { tag: "antenna tip", x: 100, y: 9, part: "body" },
            { tag: "above the tip", x: 100, y: 3, part: "clear" },
            { tag: "left ear", x: 18, y: 116, part: "body" },
            { tag: "gap left of the head", x: 28, y: 116, part: "clear" },
            { tag: "above the left ear", x: 18, y: 90, part: "clear" },
            { tag: "right ear", x: 182, y: 116, part: "body" },
            { tag: "gap right of the head", x: 172, y: 116, part: "clear" },
            { tag: "beyond the right ear", x: 193, y: 116, part: "clear" },
            { tag: "rounded head corner", x: 32, y: 48, part: "clear" },
            { tag: "below the head", x: 100, y: 192, part: "clear" }
        ]
        // A canvas wider or higher than 200 keeps s = 200 and centres the mark.
        const canvases = [
            { name: "square", width: 200, height: 200, dx: 0, dy: 0 },
            { name: "wider than high", width: 300, height: 200, dx: 50, dy: 0 },
            { name: "higher than wide", width: 200, height: 300, dx: 0, dy: 50 }
        ]
        const rows = []
        for (const c of canvases) {
            for (const p of points) {
                rows.push({ tag: c.name + ": " + p.tag, width: c.width, height: c.height,
                            x: p.x + c.dx, y: p.y + c.dy, part: p.part })
            }
        }
        return rows
    }

    function test_geometry(data) {
        const item = createTemporaryObject(canvas, testCase, { width: data.width, height: data.height })
        verify(item)
        waitForRendering(item)
        const image = grabImage(item)
        const expected = parts[data.part]
        const actual = [image.red(data.x, data.y), image.green(data.x, data.y), image.blue(data.x, data.y)]
        for (let i = 0; i < 3; ++i) {
            verify(Math.abs(actual[i] - expected[i]) <= 24,
                   "(" + data.x + ", " + data.y + ") is " + actual + ", expected " + data.part + " " + expected)
        }
    }

    function test_sizeGivesTheImplicitSquare() {
        const icon = createTemporaryQmlObject("import Velmora.Theme; VelmoraIcon { size: 18 }", testCase)
        compare(icon.implicitWidth, 18)
        compare(icon.implicitHeight, 18)
        compare(icon.m, 0.7 * 18)
    }
}
