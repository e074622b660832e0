import QtQuick
import QtTest
import Velmora.Theme

TestCase {
    id: testCase
    name: "AudioLevelBars"
    when: windowShown
    visible: true
    width: 100
    height: 60

    Component {
        id: meter
        AudioLevelBars {
            color: "#0000ff"
        }
    }

    function barsOf(item) {
        return [0, 1, 2, 3].map(i => findChild(item, "bar" + i))
    }

    function test_silentShowsFourDimFourPointBars() {
        const item = createTemporaryObject(meter, testCase, { level: 0 })
        const bars = barsOf(item)
        for (let i = 0; i < 4; ++i) {
            compare(bars[i].height, 4)
            compare(bars[i].width, 3)
            compare(bars[i].radius, 1)
            fuzzyCompare(bars[i].color.a, 0.3, 0.005)
            compare(bars[i].x, i * 5)
        }
    }

    function test_fullLevelLightsAllBars() {
        const item = createTemporaryObject(meter, testCase, { level: 0 })
        const bars = barsOf(item)
        item.level = 1
        // The heights ease towards their targets over 0.08 s.
        verify(bars[0].height < 19.8)
        const targets = [19.8416, 19.7895, 19.6863, 19.3846]
        for (let i = 0; i < 4; ++i) {
            tryVerify(() => Math.abs(bars[i].height - targets[i]) < 0.001, 500, "bar " + i)
            fuzzyCompare(bars[i].color.a, 0.9, 0.005)
            fuzzyCompare(bars[i].color.b, 1, 0.005)
        }
        // Centred vertically on the same line.
        const centre = bars[0].y + bars[0].height / 2
        for (let i = 1; i < 4; ++i)
            fuzzyCompare(bars[i].y + bars[i].height / 2, centre, 0.001)
    }

    function test_partialLevel() {
        const item = createTemporaryObject(meter, testCase, { level: 0.3 })
        const bars = barsOf(item)
        tryVerify(() => Math.abs(bars[1].height - 5.0526) < 0.001, 500)
        fuzzyCompare(bars[1].color.a, 0.9, 0.005)
        fuzzyCompare(bars[2].color.a, 0.3, 0.005)
        compare(bars[2].height, 4)
    }
}
