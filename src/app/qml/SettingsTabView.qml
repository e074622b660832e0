import QtQuick
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// The Settings tab: five sections behind a row of pill tabs, the selected one in a card.
// `controller` is the SettingsController; the screen starts afresh each time it is built.
Item {
    id: root

    required property SettingsController controller

    Component.onCompleted: controller.open()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: VelmoraTheme.sectionSpacing

        Heading {
            text: "Settings"
        }

        RowLayout {
            spacing: 4
            Repeater {
                model: root.controller.sections
                PillTab {
                    required property int index
                    required property string modelData
                    objectName: "section" + modelData
                    text: modelData
                    isSelected: root.controller.selectedSection === index
                    Accessible.name: modelData
                    onClicked: root.controller.selectedSection = index
                }
            }
        }

        Card {
            id: card
            Layout.fillWidth: true

            Loader {
                id: sectionLoader
                width: card.availableWidth
                sourceComponent: [general, personalization, shortcuts, permissions,
                                  connection][root.controller.selectedSection]
                onLoaded: fadeIn.restart()

                NumberAnimation {
                    id: fadeIn
                    target: sectionLoader.item
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: 150
                    easing.type: Easing.InOutQuad
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    // Each section is its own file and is made afresh when it is selected.
    Component {
        id: general
        SettingsGeneralSection { controller: root.controller }
    }
    Component {
        id: personalization
        SettingsPersonalizationSection { controller: root.controller }
    }
    Component {
        id: shortcuts
        SettingsShortcutsSection { controller: root.controller }
    }
    Component {
        id: permissions
        SettingsPermissionsSection { controller: root.controller }
    }
    Component {
        id: connection
        SettingsConnectionSection { controller: root.controller }
    }
}
