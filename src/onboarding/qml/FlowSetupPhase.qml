pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Onboarding
import Velmora.Theme

// The setup phase: what the onboarding is for, one card per account to connect, and the
// "Begin Deep Research" button once Gmail and Google Calendar are connected.
Flickable {
    id: root

    required property FlowStateController controller

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ColumnLayout {
        id: column
        x: 0
        y: 20
        width: root.width
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 72
            implicitHeight: 72
            radius: 36
            color: VelmoraTheme.accentLight
            Symbol {
                anchors.centerIn: parent
                name: "brain.head.profile"
                size: 32
                color: VelmoraTheme.accent
            }
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Let me learn about you"
            font.pixelSize: 20
            font.weight: Font.Bold
            color: VelmoraTheme.heading
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            text: "Connect your accounts so I can deep-dive into your world.\nThe more I can see, the more useful I become."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: VelmoraTheme.secondary
        }

        Repeater {
            model: root.controller.integrations
            delegate: IntegrationCard {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            spacing: 8
            visible: root.controller.canStartResearch

            GradientButton {
                objectName: "beginResearchButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.maximumWidth: 280
                text: "Begin Deep Research"
                symbol: "sparkles"
                onClicked: root.controller.beginDeepResearch()
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: root.controller.connectedText
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: VelmoraTheme.secondary
            }
        }

        Spinner {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            implicitWidth: 24
            implicitHeight: 24
            visible: !root.controller.canStartResearch && root.controller.isCheckingIntegrations
            running: visible
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            visible: !root.controller.canStartResearch && !root.controller.isCheckingIntegrations
            text: "Connect at least Gmail and Calendar to begin"
            font.pixelSize: 12
            color: VelmoraTheme.secondary
        }
    }

    // One account: its symbol, name and description, then "Connecting...", "Connected" or a
    // "Connect" button.
    component IntegrationCard: Rectangle {
        id: card

        required property string appId
        required property string name
        required property string description
        required property string icon
        required property bool isConnected
        required property bool isPending

        implicitHeight: cardRow.implicitHeight + 28
        radius: 14
        color: VelmoraTheme.cardBackground

        RowLayout {
            id: cardRow
            anchors.fill: parent
            anchors.margins: 14
            spacing: 12

            Rectangle {
                implicitWidth: 44
                implicitHeight: 44
                radius: 10
                color: card.isConnected
                       ? VelmoraTheme.successFill
                       : VelmoraTheme.subtleFill
                Symbol {
                    anchors.centerIn: parent
                    name: card.icon
                    size: 20
                    color: card.isConnected ? VelmoraTheme.success : VelmoraTheme.secondary
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    text: card.name
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.heading
                }
                Text {
                    Layout.fillWidth: true
                    text: card.description
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11
                    color: VelmoraTheme.secondary
                }
            }

            Row {
                visible: card.isPending
                spacing: 6
                Spinner {
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 16
                    implicitHeight: 16
                    running: card.isPending
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Connecting..."
                    font.pixelSize: 11
                    color: VelmoraTheme.secondary
                }
            }

            Row {
                visible: !card.isPending && card.isConnected
                spacing: 4
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "checkmark.circle.fill"
                    size: 14
                    color: VelmoraTheme.success
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Connected"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: VelmoraTheme.success
                }
            }

            T.Button {
                objectName: "connect-" + card.appId
                visible: !card.isPending && !card.isConnected
                text: "Connect"
                Accessible.name: "Connect " + card.name
                leftPadding: 16
                rightPadding: 16
                topPadding: 7
                bottomPadding: 7
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                contentItem: Text {
                    text: "Connect"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.onAccent
                }
                background: Rectangle {
                    radius: height / 2
                    color: VelmoraTheme.accent
                }
                onClicked: root.controller.connectIntegration(card.appId)
            }
        }
    }
}
