import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// Settings, "Personalization": the agent's name and the Flow State setup.
ColumnLayout {
    id: section

    required property SettingsController controller

    spacing: 12

    RowLayout {
        spacing: 12
        RowTitle {
            title: "Agent Name"
            subtitle: "Your assistant's display name"
            Layout.fillWidth: true
        }
        TextField {
            objectName: "agentNameField"
            text: section.controller.agentName
            font.pixelSize: 13
            leftPadding: 12
            rightPadding: 12
            topPadding: 6
            bottomPadding: 6
            color: VelmoraTheme.heading
            Layout.preferredWidth: 200
            Accessible.name: "Agent Name"
            onTextEdited: section.controller.agentName = text
            background: Rectangle {
                radius: 8
                color: VelmoraTheme.subtleFill
            }
        }
    }

    Divider {}

    RowLayout {
        spacing: 8
        RowTitle {
            title: "Flow State Setup"
            subtitle: "Deep onboarding to personalize your agent"
            Layout.fillWidth: true
        }
        Symbol {
            visible: section.controller.flowStateComplete
            name: "checkmark.circle.fill"
            size: 12
            color: VelmoraTheme.success
        }
        Text {
            visible: section.controller.flowStateComplete
            text: "Complete"
            font.pixelSize: 12
            color: VelmoraTheme.heading
        }
        CapsuleButton {
            objectName: "startFlowState"
            text: section.controller.flowStateButtonText
            foreground: VelmoraTheme.warning
            fill: VelmoraTheme.warningFill
            onClicked: section.controller.startFlowState()
        }
    }
}
