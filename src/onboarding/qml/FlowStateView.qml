import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Onboarding
import Velmora.Theme

// The Flow State onboarding screen: a header (back button, logo and title, three progress
// dots) over the content of the controller's current phase. The screen asks the controller to
// read the connected accounts when it is shown; it closes when the controller's `isPresented`
// turns false.
Rectangle {
    id: root

    required property FlowStateController controller
    readonly property int phase: controller.flowPhase

    implicitWidth: 600
    implicitHeight: 500
    color: VelmoraTheme.pageBackground

    Component.onCompleted: controller.start()

    function dotColor(index) {
        if (index === 0)
            return phase !== FlowStateController.Setup ? VelmoraTheme.success : VelmoraTheme.accent
        if (index === 1)
            return phase === FlowStateController.Research ? VelmoraTheme.accent
                 : phase === FlowStateController.Chat ? VelmoraTheme.success : VelmoraTheme.outline
        return phase === FlowStateController.Chat ? VelmoraTheme.accent : VelmoraTheme.outline
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: header
            Layout.fillWidth: true
            implicitHeight: 20 + Math.max(title.implicitHeight, back.implicitHeight)

            T.Button {
                id: back
                objectName: "backButton"
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: qsTr("Back")
                implicitWidth: 24
                implicitHeight: 24
                contentItem: Symbol {
                    name: "chevron.left"
                    size: 13
                    color: VelmoraTheme.secondary
                }
                background: Item {}
                onClicked: root.controller.dismiss()
            }

            Row {
                id: title
                anchors.centerIn: parent
                spacing: 8
                VelmoraLogo {
                    size: 20
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Flow State"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: VelmoraTheme.heading
                }
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Repeater {
                    model: 3
                    Rectangle {
                        required property int index
                        width: 6
                        height: 6
                        radius: 3
                        color: root.dotColor(index)
                    }
                }
            }
        }

        Loader {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.phase === FlowStateController.Setup ? setupPhase
                           : root.phase === FlowStateController.Research ? researchPhase
                           : chatPhase
            // A short fade between phases.
            onLoaded: fade.restart()
            NumberAnimation {
                id: fade
                target: content.item
                property: "opacity"
                from: 0
                to: 1
                duration: 300
                easing.type: Easing.InOutQuad
            }
        }
    }

    Component {
        id: setupPhase
        FlowSetupPhase { controller: root.controller }
    }
    Component {
        id: researchPhase
        FlowResearchPhase { controller: root.controller }
    }
    Component {
        id: chatPhase
        FlowChatPhase { controller: root.controller }
    }
}
