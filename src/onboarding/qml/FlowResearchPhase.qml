pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Velmora.Onboarding
import Velmora.Theme

// The research phase: the running counts, the current status line and the feed of research
// events, newest at the bottom.
ColumnLayout {
    id: root

    required property FlowStateController controller

    spacing: 12

    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 12
        spacing: 8
        Spinner {
            implicitWidth: 18
            implicitHeight: 18
            running: true
        }
        Text {
            text: "Deep Research in Progress"
            font.pixelSize: 14
            font.weight: Font.Bold
            color: VelmoraTheme.heading
        }
    }

    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 10
        StatPill { symbol: "person.2.fill"; label: "Agents"; value: String(root.controller.agentCount) }
        StatPill { symbol: "sparkle"; label: "Findings"; value: String(root.controller.discoveryCount) }
        StatPill { symbol: "clock"; label: "Elapsed"; value: root.controller.elapsedText }
    }

    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 6
        Spinner {
            implicitWidth: 12
            implicitHeight: 12
            running: true
        }
        Text {
            objectName: "researchStatus"
            text: root.controller.researchStatus
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Medium
            color: VelmoraTheme.accent
        }
    }

    ListView {
        id: feed
        objectName: "researchFeed"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        clip: true
        spacing: 6
        model: root.controller.researchEvents
        onCountChanged: Qt.callLater(feed.positionViewAtEnd)
        delegate: ResearchEventRow { width: feed.width }
    }

    component StatPill: Rectangle {
        id: pill
        property string symbol
        property string label
        property string value
        implicitWidth: pillRow.implicitWidth + 24
        implicitHeight: pillRow.implicitHeight + 12
        radius: height / 2
        color: VelmoraTheme.cardBackground
        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 5
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: pill.symbol; size: 11; color: VelmoraTheme.accent }
            Text { anchors.verticalCenter: parent.verticalCenter; text: pill.label; font.pixelSize: 11; color: VelmoraTheme.secondary }
            Text { anchors.verticalCenter: parent.verticalCenter; text: pill.value; font.pixelSize: 12; font.weight: Font.Bold; color: VelmoraTheme.heading }
        }
    }

    component ResearchEventRow: Rectangle {
        id: row

        required property string kind
        required property string text
        required property string agent
        required property bool isHighlight
        required property string timeAgo

        readonly property var looks: ({
            agentSpawn: ["bolt.fill", VelmoraTheme.accent],
            discovery: ["sparkle", VelmoraTheme.warning],
            investigation: ["magnifyingglass", VelmoraTheme.emphasis],
            insight: ["brain.head.profile", VelmoraTheme.info],
            status: ["gearshape", VelmoraTheme.secondary],
            error: ["exclamationmark.triangle", VelmoraTheme.danger]
        })

        implicitHeight: rowLayout.implicitHeight + 12
        radius: 8
        color: isHighlight
               ? VelmoraTheme.accentFaint
               : "transparent"

        RowLayout {
            id: rowLayout
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 6
            anchors.bottomMargin: 6
            spacing: 8

            Item {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 16
                implicitHeight: 14
                Symbol {
                    anchors.centerIn: parent
                    name: (row.looks[row.kind] || row.looks.status)[0]
                    size: 10
                    color: (row.looks[row.kind] || row.looks.status)[1]
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Text {
                    visible: row.agent.length > 0
                    text: row.agent
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.secondary
                }
                Text {
                    Layout.fillWidth: true
                    text: row.text
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11
                    color: VelmoraTheme.heading
                }
            }
            Text {
                Layout.alignment: Qt.AlignTop
                text: row.timeAgo
                font.pixelSize: 9
                color: VelmoraTheme.quaternary
            }
        }
    }
}
