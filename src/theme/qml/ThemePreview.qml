import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Velmora.Theme

// Every theme component and every symbol on one page, for screenshots.
Window {
    id: window
    width: 1400
    height: 880
    visible: true
    title: "Velmora theme preview (" + (VelmoraTheme.dark ? "dark" : "light") + ")"
    color: VelmoraTheme.pageBackground

    property int selectedTab: 0
    property real level: 0.55

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // A strip in the sidebar colour.
        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 200
            color: VelmoraTheme.sidebarBackground

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 14

                Text {
                    text: "sidebarBackground"
                    color: VelmoraTheme.secondary
                    font.pixelSize: 11
                }
                VelmoraLogo { size: 64 }
                Text { text: "VelmoraLogo 64"; color: VelmoraTheme.secondary; font.pixelSize: 11 }
                Rectangle {
                    width: 64; height: 64; radius: 12; color: "#202024"
                    VelmoraLogo { anchors.centerIn: parent; size: 48; source: "qrc:/missing/Logo.png" }
                }
                Text { text: "VelmoraLogo, no image"; color: VelmoraTheme.secondary; font.pixelSize: 11 }
                RowLayout {
                    spacing: 16
                    VelmoraLogoAnimated { size: 36; isActive: true }
                    VelmoraLogoAnimated { size: 36; isActive: false }
                }
                Text { text: "animated: active, idle"; color: VelmoraTheme.secondary; font.pixelSize: 11 }
                Item { Layout.fillHeight: true }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: VelmoraTheme.sectionSpacing
            spacing: VelmoraTheme.sectionSpacing

            Heading { text: "Theme preview" }

            RowLayout {
                spacing: 4
                Repeater {
                    model: ["Chat", "Voice", "Meetings", "Memory"]
                    PillTab {
                        required property int index
                        required property string modelData
                        text: modelData
                        isSelected: window.selectedTab === index
                        onClicked: window.selectedTab = index
                    }
                }
            }

            RowLayout {
                spacing: VelmoraTheme.sectionSpacing

                Card {
                    Layout.alignment: Qt.AlignTop
                    ColumnLayout {
                        spacing: 10
                        Text { text: "VelmoraIcon"; color: VelmoraTheme.heading; font.pixelSize: 13; font.weight: Font.DemiBold }
                        RowLayout {
                            spacing: 12
                            VelmoraIcon { size: 96; color: VelmoraTheme.accent }
                            VelmoraIcon { size: 48; color: VelmoraTheme.heading }
                            VelmoraIcon { size: 18; color: VelmoraTheme.accent }
                            Rectangle {
                                width: 150; height: 80; color: "transparent"
                                border.color: VelmoraTheme.secondary
                                VelmoraIcon { anchors.fill: parent; color: VelmoraTheme.accent }
                            }
                        }
                    }
                }

                Card {
                    Layout.alignment: Qt.AlignTop
                    ColumnLayout {
                        spacing: 10
                        Text { text: "Spinner"; color: VelmoraTheme.heading; font.pixelSize: 13; font.weight: Font.DemiBold }
                        RowLayout {
                            spacing: 18
                            Spinner { width: 14; height: 14 }
                            Spinner { width: 24; height: 24; color: VelmoraTheme.accent }
                            Rectangle {
                                width: 70; height: 28; radius: 6; color: VelmoraTheme.accent
                                Spinner { anchors.centerIn: parent; width: 16; height: 16; color: "white" }
                            }
                        }
                        Text { text: "AudioLevelBars"; color: VelmoraTheme.heading; font.pixelSize: 13; font.weight: Font.DemiBold }
                        RowLayout {
                            spacing: 18
                            Repeater {
                                model: [0, 0.3, 0.6, 1]
                                ColumnLayout {
                                    required property real modelData
                                    Rectangle {
                                        width: 36; height: 28; radius: 6; color: "black"
                                        AudioLevelBars { anchors.centerIn: parent; level: modelData; color: "#4da3ff" }
                                    }
                                    Text { text: modelData.toFixed(1); color: VelmoraTheme.secondary; font.pixelSize: 11 }
                                }
                            }
                            ColumnLayout {
                                Rectangle {
                                    width: 36; height: 28; radius: 6; color: "black"
                                    AudioLevelBars { anchors.centerIn: parent; level: window.level; color: "#b27cff" }
                                }
                                Text { text: "live"; color: VelmoraTheme.secondary; font.pixelSize: 11 }
                            }
                        }
                    }
                }

                Card {
                    Layout.alignment: Qt.AlignTop
                    ColumnLayout {
                        spacing: 10
                        Text { text: "accent, accentLight, accentGradient"; color: VelmoraTheme.heading; font.pixelSize: 13; font.weight: Font.DemiBold }
                        RowLayout {
                            spacing: 10
                            Rectangle { width: 40; height: 40; radius: 20; color: VelmoraTheme.accent }
                            Rectangle {
                                width: 40; height: 40; radius: 20; color: VelmoraTheme.accentLight
                                Symbol { anchors.centerIn: parent; name: "sparkles"; size: 18; color: VelmoraTheme.accent }
                            }
                            SmoothRectangle {
                                width: 40; height: 40; radius: 20; gradient: VelmoraTheme.accentGradient
                                Symbol { anchors.centerIn: parent; name: "arrow.up"; size: 16; color: "white" }
                            }
                            SmoothRectangle { width: 90; height: 40; radius: 12; gradient: VelmoraTheme.accentGradient }
                        }
                    }
                }
            }

            Card {
                Layout.fillWidth: true
                Layout.fillHeight: true

                GridLayout {
                    columns: 6
                    columnSpacing: 10
                    rowSpacing: 6

                    Repeater {
                        model: VelmoraTheme.symbolNames
                        RowLayout {
                            required property string modelData
                            Layout.preferredWidth: 172
                            spacing: 6
                            Symbol {
                                name: modelData
                                size: 16
                                color: modelData.endsWith(".fill") ? VelmoraTheme.accent : VelmoraTheme.heading
                            }
                            Text {
                                Layout.fillWidth: true
                                text: modelData
                                elide: Text.ElideRight
                                color: VelmoraTheme.secondary
                                font.pixelSize: 10
                            }
                        }
                    }
                }
            }
        }
    }
}
