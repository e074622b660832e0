import QtQuick
import QtTest
import Velmora.Theme

TestCase {
    id: testCase
    name: "VelmoraLogoAnimated"
    when: windowShown
    visible: true
    width: 100
    height: 100

    Component {
        id: animated
        VelmoraLogoAnimated {
            size: 40
        }
    }

    function test_inactiveStaysAtRest() {
        const item = createTemporaryObject(animated, testCase, { isActive: false })
        const logo = findChild(item, "logo")
        verify(!item.pulse)
        wait(400)
        compare(logo.scale, 1.0)
        fuzzyCompare(logo.opacity, 0.85, 0.001)
    }

    function test_createdActivePulsesAtOnce() {
        const item = createTemporaryObject(animated, testCase, { isActive: true })
        verify(item.pulse)
        const logo = findChild(item, "logo")
        tryVerify(() => logo.scale > 1.05, 1000)
    }

    function test_pulsesForeverWhileActiveAndSettlesWhenNot() {
        const item = createTemporaryObject(animated, testCase, { isActive: false })
        const logo = findChild(item, "logo")
        item.isActive = true
        verify(item.pulse)
        // Up to 1.1 (opacity 1) and back to 1.0 (opacity 0.85), twice: it repeats.
        for (let round = 0; round < 2; ++round) {
            tryVerify(() => logo.scale > 1.095 && logo.opacity > 0.99, 1500, "up, round " + round)
            tryVerify(() => logo.scale < 1.005 && logo.opacity < 0.86, 1500, "down, round " + round)
        }
        tryVerify(() => logo.scale > 1.05, 1500)

        item.isActive = false
        verify(!item.pulse)
        tryCompare(logo, "scale", 1.0, 1000)
        fuzzyCompare(logo.opacity, 0.85, 0.001)
        wait(900)
        compare(logo.scale, 1.0)
        fuzzyCompare(logo.opacity, 0.85, 0.001)
    }
}
