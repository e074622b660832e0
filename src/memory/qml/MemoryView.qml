import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Memory

// The Memory tab: the agent's memories, searchable and filterable by type, grouped by type on
// the left; the selected memory's detail on the right, from where it can be forgotten. Up and
// Down move through the list, Delete asks to forget the selected memory. `controller` is the
// MemoryController; the memories load each time the tab is shown.
Item {
    id: root
    objectName: "memoryScreen"

    required property MemoryController controller

    Component.onCompleted: {
        root.controller.open()
        listPane.forceActiveFocus()
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 1
            color: VelmoraTheme.divider
        }

        // The list pane. It takes the keys that the search field leaves.
        FocusScope {
            id: listPane
            objectName: "memoryListPane"
            SplitView.minimumWidth: 300
            SplitView.preferredWidth: 380
            Keys.onUpPressed: root.controller.selectPrevious()
            Keys.onDownPressed: root.controller.selectNext()
            Keys.onDeletePressed: root.controller.askToForget()

            Rectangle {
                anchors.fill: parent
                color: VelmoraTheme.pageBackground
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                // Search
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    spacing: 6
                    Symbol {
                        name: "magnifyingglass"
                        size: 14
                        color: VelmoraTheme.secondary
                    }
                    TextField {
                        id: searchField
                        objectName: "memorySearch"
                        Layout.fillWidth: true
                        placeholderText: "Search memories..."
                        Accessible.name: placeholderText
                        background: null
                        leftPadding: 0
                        font.pixelSize: 14
                        color: VelmoraTheme.heading
                        text: root.controller.searchText
                        onTextEdited: root.controller.searchText = text
                        // The arrow keys move through the list from the search field too.
                        Keys.onUpPressed: root.controller.selectPrevious()
                        Keys.onDownPressed: root.controller.selectNext()
                    }
                    AbstractButton {
                        objectName: "clearSearch"
                        visible: root.controller.searchText !== ""
                        Accessible.name: "Clear search"
                        implicitWidth: 16
                        implicitHeight: 16
                        focusPolicy: Qt.NoFocus
                        onClicked: root.controller.clearSearch()
                        contentItem: Symbol {
                            name: "xmark.circle.fill"
                            size: 14
                            color: VelmoraTheme.secondary
                        }
                    }
                }

                // Type filters
                ListView {
                    objectName: "memoryFilters"
                    visible: root.controller.hasFilters
                    Layout.fillWidth: true
                    Layout.preferredHeight: 22
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.bottomMargin: 6
                    orientation: ListView.Horizontal
                    spacing: 6
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: root.controller.filters
                    delegate: MemoryFilterChip {
                        required property string nodeType
                        required property string label
                        required property color color
                        required property bool isActive
                        objectName: "filter_" + nodeType
                        text: label
                        tint: color
                        active: isActive
                        focusPolicy: Qt.NoFocus
                        onClicked: root.controller.toggleFilter(nodeType)
                    }
                }

                Divider {}

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    Column {
                        objectName: "memoryLoading"
                        anchors.centerIn: parent
                        visible: root.controller.listState === MemoryController.Loading
                        spacing: 8
                        Spinner {
                            anchors.horizontalCenter: parent.horizontalCenter
                            running: parent.visible
                            width: 20
                            height: 20
                        }
                        Text {
                            text: "Loading memories..."
                            font.pixelSize: 13
                            color: VelmoraTheme.secondary
                        }
                    }

                    ColumnLayout {
                        objectName: "memoryError"
                        anchors.centerIn: parent
                        width: Math.min(parent.width - 40, 320)
                        visible: root.controller.listState === MemoryController.Error
                        spacing: 8
                        Symbol {
                            Layout.alignment: Qt.AlignHCenter
                            name: "exclamationmark.triangle"
                            size: 30
                            color: VelmoraTheme.secondary
                        }
                        Text {
                            objectName: "memoryErrorText"
                            Layout.fillWidth: true
                            text: root.controller.errorMessage
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            font.pixelSize: 13
                            color: VelmoraTheme.secondary
                        }
                        Button {
                            objectName: "memoryRetry"
                            Layout.alignment: Qt.AlignHCenter
                            text: "Retry"
                            Accessible.name: text
                            onClicked: root.controller.loadAllNodes()
                        }
                    }

                    ColumnLayout {
                        objectName: "memoryEmpty"
                        anchors.centerIn: parent
                        width: Math.min(parent.width - 40, 280)
                        visible: root.controller.listState === MemoryController.Empty
                        spacing: 8
                        Symbol {
                            Layout.alignment: Qt.AlignHCenter
                            name: "brain.head.profile"
                            size: 48
                            color: VelmoraTheme.secondary
                        }
                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            text: "No memories yet"
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: VelmoraTheme.secondary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Your agent hasn't learned anything yet. Start chatting and it will remember important details about you."
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            font.pixelSize: 13
                            color: VelmoraTheme.tertiary
                        }
                    }

                    ColumnLayout {
                        objectName: "memoryNoResults"
                        anchors.centerIn: parent
                        width: Math.min(parent.width - 40, 320)
                        visible: root.controller.listState === MemoryController.NoResults
                        spacing: 8
                        Symbol {
                            Layout.alignment: Qt.AlignHCenter
                            name: "magnifyingglass"
                            size: 30
                            color: VelmoraTheme.secondary
                        }
                        Text {
                            objectName: "memoryNoResultsText"
                            Layout.fillWidth: true
                            text: root.controller.noResultsText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            font.pixelSize: 13
                            color: VelmoraTheme.secondary
                        }
                    }

                    ListView {
                        id: memoryList
                        objectName: "memoryList"
                        anchors.fill: parent
                        visible: root.controller.listState === MemoryController.List
                        clip: true
                        topMargin: 12
                        bottomMargin: 12
                        leftMargin: 12
                        rightMargin: 12
                        spacing: 8
                        boundsBehavior: Flickable.StopAtBounds
                        keyNavigationEnabled: false
                        // Every keystroke of a search rebuilds the visible cards: none more.
                        cacheBuffer: 0
                        model: root.controller.nodes
                        ScrollBar.vertical: ScrollBar {}
                        delegate: MemoryCard {
                            width: memoryList.width - memoryList.leftMargin - memoryList.rightMargin
                            onPicked: index => {
                                listPane.forceActiveFocus()
                                root.controller.selectRow(index)
                            }
                        }
                        Connections {
                            target: root.controller
                            function onSelectionChanged() {
                                if (root.controller.selectedRow >= 0)
                                    memoryList.positionViewAtIndex(root.controller.selectedRow,
                                                                   ListView.Contain)
                            }
                        }
                    }
                }
            }
        }

        MemoryDetail {
            SplitView.minimumWidth: Math.min(300, Math.max(160, root.width - 300))
            SplitView.preferredWidth: 450
            SplitView.fillWidth: true
            controller: root.controller
        }
    }

    Connections {
        target: root.controller
        function onShowDeleteConfirmChanged() {
            if (root.controller.showDeleteConfirm)
                forgetDialog.open()
            else
                forgetDialog.close()
        }
    }

    // The confirmation before a memory is forgotten.
    Popup {
        id: forgetDialog
        objectName: "forgetDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(360, root.width - 40)
        modal: true
        focus: true
        padding: 20
        closePolicy: Popup.CloseOnEscape
        onClosed: {
            root.controller.showDeleteConfirm = false
            listPane.forceActiveFocus()
        }
        background: Rectangle {
            radius: 12
            color: VelmoraTheme.cardBackground
            border.width: 1
            border.color: VelmoraTheme.divider
        }

        contentItem: ColumnLayout {
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "Forget this memory?"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: VelmoraTheme.heading
            }
            Text {
                objectName: "forgetMessage"
                Layout.fillWidth: true
                text: root.controller.forgetMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: VelmoraTheme.secondary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 4
                spacing: 8
                CapsuleButton {
                    objectName: "forgetCancel"
                    text: "Cancel"
                    foreground: VelmoraTheme.heading
                    fill: VelmoraTheme.controlFill
                    onClicked: forgetDialog.close()
                }
                CapsuleButton {
                    objectName: "forgetConfirm"
                    text: "Forget"
                    foreground: VelmoraTheme.onAccent
                    fill: VelmoraTheme.danger
                    onClicked: {
                        root.controller.forget()
                        forgetDialog.close()
                    }
                }
            }
        }
    }
}
