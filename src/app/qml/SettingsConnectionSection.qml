import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.App

// Settings, "Connection": local mode, the connection status with the address in use, and the
// model that answers in Velmora's own local service.
ColumnLayout {
    id: section

    required property SettingsController controller

    spacing: 12

    component ModelField: TextField {
        font.pixelSize: 13
        leftPadding: 12
        rightPadding: 12
        topPadding: 6
        bottomPadding: 6
        color: VelmoraTheme.heading
        Layout.fillWidth: true
        background: Rectangle {
            radius: 8
            color: VelmoraTheme.subtleFill
        }
    }

    ToggleRow {
        title: "Use local mode"
        subtitle: "Connect to " + section.controller.localServiceAddress + " instead of cloud"
        checked: section.controller.useLocalMode
        onToggled: (on) => section.controller.useLocalMode = on
    }

    Divider {}

    RowLayout {
        spacing: 10
        StatusDot {
            size: 10
            ok: section.controller.isConnected
        }
        ColumnLayout {
            spacing: 2
            Text {
                objectName: "connectionStatus"
                text: section.controller.connectionStatusText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: VelmoraTheme.heading
            }
            Text {
                objectName: "connectionAddress"
                text: section.controller.connectionAddress
                font.pixelSize: 11
                color: VelmoraTheme.secondary
            }
        }
    }

    Divider {}

    // The model behind the local service: any OpenAI-compatible server.
    ColumnLayout {
        id: agentModel
        spacing: 8
        Layout.fillWidth: true

        RowTitle {
            title: "Agent Model"
            subtitle: "An OpenAI-compatible server for local mode (llama.cpp, Ollama, ...). Leave the address empty for the built-in script."
            Layout.fillWidth: true
        }

        ModelField {
            id: modelUrl
            objectName: "agentModelUrl"
            text: section.controller.agentModelUrl
            placeholderText: "http://127.0.0.1:11434/v1"
            Accessible.name: "Model address"
        }
        ModelField {
            id: modelName
            objectName: "agentModelName"
            text: section.controller.agentModelName
            placeholderText: "Model name, such as llama3.1"
            Accessible.name: "Model name"
        }
        ModelField {
            id: modelKey
            objectName: "agentModelKey"
            echoMode: TextInput.Password
            placeholderText: section.controller.agentModelKeySaved
                             ? "A key is saved in the keyring (type to replace it)"
                             : "API key (optional, kept in the keyring)"
            Accessible.name: "API key"
        }
        RowLayout {
            spacing: 8
            Text {
                objectName: "agentModelMessage"
                text: section.controller.agentModelMessage
                visible: text.length > 0
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: section.controller.agentModelFailed ? VelmoraTheme.danger : VelmoraTheme.secondary
                Layout.fillWidth: true
            }
            Item { Layout.fillWidth: true; visible: section.controller.agentModelMessage.length === 0 }
            CapsuleButton {
                objectName: "forgetAgentModelKey"
                visible: section.controller.agentModelKeySaved
                text: "Forget Key"
                onClicked: section.controller.forgetAgentModelKey()
            }
            CapsuleButton {
                objectName: "saveAgentModel"
                text: "Save"
                onClicked: {
                    section.controller.saveAgentModel(modelUrl.text, modelName.text, modelKey.text)
                    if (!section.controller.agentModelFailed)
                        modelKey.clear()
                }
            }
        }
    }
}
