pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The launcher: the first page of the application. A sidebar of six tabs
// over the chosen background, a header with the tab's title, and the tab's
// page, made anew each time its tab is selected.
Page {
    id: launcher
    objectName: "launcherHome"
    property LauncherController controller: LauncherController {
        services: Services
        onDeletePromptChanged: {
            if (deleteAsked && !launcher.deleteDialog)
                launcher.deleteDialog = deleteDialogComponent.createObject(launcher)
            if (launcher.deleteDialog)
                deleteAsked ? launcher.deleteDialog.open() : launcher.deleteDialog.close()
        }
        onNotice: (text, error) => {
            toast.text = text
            toast.color = error ? Theme.danger : Theme.accent
            toastTimer.restart()
        }
    }
    readonly property var tabIcons: ["⌂", "✧", "☺", "⚲", "⇩", "⚙"]
    readonly property var tabPages: ["HomeRepos.qml", "CommunityPage.qml", "SalasPage.qml",
        "LauncherSearchPage.qml", "DownloadsPage.qml", "LauncherConfigTab.qml"]

    background: Rectangle { color: Theme.launcherBackground }

    // The background picture, blurred and dimmed as the settings say.
    Item {
        id: backdrop
        anchors.fill: parent
        Image {
            id: bgImage
            objectName: "launcherBackground"
            anchors.fill: parent
            source: launcher.controller.backgroundUrl
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            visible: status === Image.Ready
            // Blurred by decoding small and scaling up smoothly: the larger
            // the blur, the fewer pixels are kept.
            smooth: true
            sourceSize.width: launcher.controller.backgroundBlur > 0
                ? Math.max(16, Math.round(launcher.width / (1 + launcher.controller.backgroundBlur))) : 0
        }
        Rectangle {
            anchors.fill: parent
            color: Theme.shadeSolid
            opacity: launcher.controller.backgroundDim
        }
    }

    // The sidebar.
    Rectangle {
        id: sidebar
        objectName: "launcherSidebar"
        width: 228
        height: parent.height
        color: "transparent"
        // A dark panel over a blur of the background (standard deviation 20).
        Loader {
            anchors.fill: parent
            active: bgImage.visible
            Component.onCompleted: setSource(Qt.resolvedUrl("BackdropBlur.qml"), {
                "backdrop": backdrop, "radius": 40,
                "area": Qt.binding(() => Qt.rect(0, 0, sidebar.width, sidebar.height))
            })
        }
        Rectangle {
            anchors.fill: parent
            color: Theme.launcherVeil
        }
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.fillSubtle
        }

        Row {
            id: brand
            x: 18
            y: 18
            spacing: 10
            Item {
                width: 34
                height: 34
                RoundedPicture {
                    id: appIcon
                    anchors.fill: parent
                    property bool fellBack: false
                    radius: 8
                    color: "transparent"
                    fillMode: Image.Stretch
                    source: fellBack ? Assets.icon("tray_icon.ico") : Assets.icon("app_icon.ico")
                    // At the screen's pixel size: the icon file's entry for it is decoded.
                    sourceSize.width: 34
                    sourceSize.height: 34
                    visible: status === Image.Ready
                    onStatusChanged: if (status === Image.Error) fellBack = true
                }
                Rectangle {
                    anchors.fill: parent
                    visible: appIcon.status !== Image.Ready
                    radius: 8
                    color: Theme.accent
                    AppText { anchors.centerIn: parent; text: "▶"; size: 15 }
                }
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: "ZEB Nimo"
                size: 17.5
                font.weight: Font.ExtraBold
            }
        }

        Column {
            anchors.top: brand.bottom
            anchors.topMargin: 24
            x: 12
            width: parent.width - 24
            spacing: 4
            Repeater {
                model: launcher.controller.tabLabels
                delegate: Rectangle {
                    id: tabItem
                    required property int index
                    required property string modelData
                    readonly property bool selected: launcher.controller.currentTab === index
                    objectName: "launcherTab_" + index
                    width: parent.width
                    height: 42
                    radius: 10
                    color: selected ? Theme.accentFill
                                    : (tabArea.containsMouse ? Theme.card : "transparent")
                    Row {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12
                        AppText {
                            width: 24
                            text: launcher.tabIcons[tabItem.index]
                            size: 19
                            horizontalAlignment: Text.AlignHCenter
                            color: tabItem.selected ? Theme.accent : Theme.textMuted
                        }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tabItem.modelData
                            size: 14
                            font.weight: tabItem.selected ? Font.DemiBold : Font.Normal
                            color: tabItem.selected ? Theme.text : (tabArea.containsMouse ? Theme.textSecondary : Theme.textMuted)
                        }
                    }
                    MouseArea {
                        id: tabArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: launcher.controller.selectTab(tabItem.index)
                    }
                }
            }
        }

        AppText {
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 14
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Desktop • Windows"
            size: 11
            color: Theme.textFaint
        }
    }

    // The header and the selected tab's page.
    Item {
        id: column
        anchors.left: sidebar.right
        anchors.right: parent.right
        height: parent.height

        Rectangle {
            id: header
            width: parent.width
            height: 60
            color: "transparent"
            z: 1
            // A black layer at 35 % over a blur of what lies below (standard deviation 12).
            Loader {
                anchors.fill: parent
                active: bgImage.visible
                Component.onCompleted: setSource(Qt.resolvedUrl("BackdropBlur.qml"), {
                    "backdrop": backdrop, "radius": 24,
                    "area": Qt.binding(() => Qt.rect(column.x, 0, header.width, header.height))
                })
            }
            Rectangle {
                anchors.fill: parent
                color: Theme.sidebar
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.fillSubtle
            }
            AppText {
                objectName: "launcherTitle"
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                text: launcher.controller.title
                size: 20
                font.bold: true
            }
            RoundButton {
                id: refreshButton
                objectName: "launcherRefresh"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                visible: launcher.controller.currentTab === 0
                enabled: !launcher.controller.refreshing
                flat: true
                text: launcher.controller.refreshing ? "" : "⟳"
                font.pixelSize: 20
                // Its tooltip is made the first time the pointer comes over it.
                property QtObject tip: null
                onHoveredChanged: if (hovered && !tip) tip = tipComponent.createObject(refreshButton)
                Component {
                    id: tipComponent
                    AppToolTip { text: "Actualizar repositorios"; shown: refreshButton.hovered }
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    running: launcher.controller.refreshing
                    visible: running
                }
                onClicked: launcher.controller.refresh()
            }
        }

        Loader {
            id: body
            objectName: "launcherBody"
            anchors.top: header.bottom
            width: parent.width
            height: parent.height - header.height
            source: launcher.tabPages[launcher.controller.currentTab]
            // A changed tab fades in; the first page shows at once, so the
            // start draws the launcher whole instead of 280 ms of fading.
            property bool changed: false
            onLoaded: {
                if (changed)
                    fadeIn.restart()
                changed = true
            }
            Binding {
                target: body.item
                property: "launcher"
                value: launcher.controller
            }
            NumberAnimation {
                id: fadeIn
                target: body.item
                property: "opacity"
                from: 0
                to: 1
                duration: 280
                easing.type: Easing.OutCubic
            }
        }
    }

    // The delete confirmation, made when first asked for (few starts ask).
    property AppDialog deleteDialog: null
    Component {
        id: deleteDialogComponent
        AppDialog {
            objectName: "launcherDeleteDialog"
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            title: "Eliminar repositorio"
            width: 420
            onClosed: launcher.controller.answerDelete(false)
            contentItem: AppText {
                text: launcher.controller.deleteText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
            }
            footer: Row {
                layoutDirection: Qt.RightToLeft
                padding: 12
                spacing: 8
                AppButton {
                    objectName: "launcherDeleteConfirm"
                    text: "Eliminar"
                    tint: Theme.danger
                    onClicked: launcher.controller.answerDelete(true)
                }
                AppButton {
                    objectName: "launcherDeleteCancel"
                    text: "Cancelar"
                    kind: AppButton.Flat
                    onClicked: launcher.controller.answerDelete(false)
                }
            }
        }
    }

    // Transient notices.
    Rectangle {
        id: toast
        objectName: "launcherNotice"
        property alias text: toastText.text
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: toastText.implicitWidth + 32
        height: 40
        radius: 10
        visible: toastTimer.running
        z: 5
        AppText { id: toastText; anchors.centerIn: parent }
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
        Timer { id: toastTimer; interval: 3000 }
    }
}
