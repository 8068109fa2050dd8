pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The party player page: the waiting room of a pending guest, the
// picture-in-picture view, and the wide and narrow layouts. The chat,
// members and emoji bar are loaded into "partyPanelsSlot"; its tab index
// says which body is wanted (0 chat, 1 members, 2 the room panel drawn here).
Rectangle {
    id: page
    required property PartySyncPlayer controller
    color: page.controller.screen === "waiting" ? Theme.background : Theme.videoBackdrop

    // A StackView sets the width before the controller.
    onWidthChanged: if (width > 0 && page.controller) page.controller.setScreenWidth(width)
    Component.onCompleted: if (width > 0) page.controller.setScreenWidth(width)

    // --- the waiting room ----------------------------------------------------
    Column {
        objectName: "partyWaitingRoom"
        visible: page.controller.screen === "waiting"
        anchors.centerIn: parent
        width: Math.min(420, page.width - 48)
        spacing: 16
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 88
            height: 88
            radius: 44
            color: Theme.accentSelection
            border.width: 2
            border.color: Theme.accentOutlineStrong
            AppText { anchors.centerIn: parent; text: "⌛"; size: 40; color: Theme.accent }
        }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "En espera de ser aceptado"
            size: 20
            font.weight: Font.DemiBold
        }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "El host de la sala debe aceptar tu entrada.\nCódigo: " + page.controller.roomCode
            color: Theme.textSecondary
        }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.controller.roomTitle
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            font.weight: Font.DemiBold
        }
        BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
        AppButton {
            objectName: "partyCancelWaiting"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: AppButton.Outlined
            text: "Cancelar y salir"
            onClicked: page.controller.cancelWaiting()
        }
    }

    // --- picture-in-picture --------------------------------------------------
    Item {
        visible: page.controller.screen === "pip"
        anchors.fill: parent
        Item {
            id: pipSlot
            anchors.fill: parent
        }
        AbstractButton {
            anchors { right: parent.right; top: parent.top; margins: 8 }
            implicitWidth: 130
            implicitHeight: 30
            background: Rectangle { radius: 15; color: Theme.shade }
            contentItem: AppText {
                text: "▣  Salir de PiP"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: page.controller.exitPipNow()
        }
    }

    // --- the panel area: tab bodies of the side panel and of the narrow layout --
    component PanelSlot: Item {
        id: slot
        objectName: "partyPanelsSlot"
        property int tabIndex: 0
        Item {
            anchors { left: parent.left; right: parent.right; top: parent.top; bottom: emojiBar.top }
            PartyChatPanel {
                anchors.fill: parent
                visible: slot.tabIndex === 0
                controller: page.controller.panels
            }
            PartyMembersPanel {
                anchors.fill: parent
                visible: slot.tabIndex === 1
                controller: page.controller.panels
            }
            PartyPlayerSettings {
                anchors.fill: parent
                visible: slot.tabIndex === 2
                controller: page.controller
            }
        }
        // Under every tab.
        PartyEmojiBar {
            id: emojiBar
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: implicitHeight
            controller: page.controller.panels
        }
    }

    // --- wide ----------------------------------------------------------------
    Item {
        objectName: "partyWide"
        visible: page.controller.screen === "wide"
        anchors.fill: parent
        PartyPlayerVideo {
            id: wideVideo
            controller: page.controller
            form: "wide"
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
            width: parent.width - side.width
        }
        Rectangle {
            id: side
            anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
            width: page.controller.sidePanelOpen ? 340 : 0
            color: Theme.panel
            clip: true
            Behavior on width { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
            Column {
                visible: side.width > 0
                width: 340
                height: parent.height
                Row {
                    id: sideTabs
                    width: parent.width
                    PartyPlayerTab {
                        width: sideTabs.width / 3
                        glyph: "💬"
                        label: "Chat"
                        selected: page.controller.sideTabIndex === 0
                        onTapped: page.controller.setSideTab(0)
                    }
                    PartyPlayerTab {
                        width: sideTabs.width / 3
                        glyph: "👥"
                        label: "Gente"
                        badge: page.controller.isHost ? page.controller.pendingCount : 0
                        selected: page.controller.sideTabIndex === 1
                        onTapped: page.controller.setSideTab(1)
                    }
                    PartyPlayerTab {
                        width: sideTabs.width / 3
                        glyph: "☰"
                        label: "Sala"
                        selected: page.controller.sideTabIndex === 2
                        onTapped: page.controller.setSideTab(2)
                    }
                }
                Rectangle { width: parent.width; height: 1; color: Theme.hoverLight }
                PanelSlot {
                    width: parent.width
                    height: parent.height - sideTabs.height - 1
                    tabIndex: page.controller.sideTabIndex
                }
            }
        }
    }

    // --- narrow --------------------------------------------------------------
    Column {
        objectName: "partyNarrow"
        visible: page.controller.screen === "narrow" && !page.controller.mobileFullscreen
        anchors.fill: parent
        PartyPlayerVideo {
            id: narrowVideo
            controller: page.controller
            form: "narrow"
            width: parent.width
            height: parent.width * 9 / 16
        }
        Column {
            id: strip
            width: parent.width
            padding: 12
            spacing: 4
            AppText {
                width: strip.width - 24
                text: page.controller.roomTitle
                elide: Text.ElideRight
                font.weight: Font.DemiBold
            }
            AppText {
                text: page.controller.acceptedCount + " viendo · " + (page.controller.isHost ? "Tú controlas" : "Sigue al host")
                size: 12
                color: Theme.textMuted
            }
            Row {
                spacing: 8
                PartyPlayerTab {
                    glyph: "💬"
                    label: "Chat"
                    selected: page.controller.mobileTabIndex === 0
                    onTapped: page.controller.setMobileTab(0)
                }
                PartyPlayerTab {
                    glyph: "👥"
                    label: "Miembros"
                    badge: page.controller.isHost ? page.controller.pendingCount : 0
                    selected: page.controller.mobileTabIndex === 1
                    onTapped: page.controller.setMobileTab(1)
                }
                PartyPlayerTab {
                    glyph: "☰"
                    label: "Ajustes"
                    selected: page.controller.mobileTabIndex === 2
                    onTapped: page.controller.setMobileTab(2)
                }
            }
        }
        PanelSlot {
            width: parent.width
            height: parent.height - narrowVideo.height - strip.height
            tabIndex: page.controller.mobileTabIndex
        }
    }
    PartyPlayerVideo {
        id: fullVideo
        objectName: "partyNarrowFull"
        visible: page.controller.screen === "narrow" && page.controller.mobileFullscreen
        controller: page.controller
        form: "full"
        anchors.fill: parent
    }

    // --- the picture -----------------------------------------------------------
    // One surface draws the engine, in the video area of the form shown:
    // libmpv renders into one context at a time, so a second surface would
    // stay black.
    readonly property Item videoSlot: {
        switch (page.controller.screen) {
        case "pip":
            return pipSlot
        case "wide":
            return wideVideo.surfaceSlot
        case "narrow":
            return page.controller.mobileFullscreen ? fullVideo.surfaceSlot : narrowVideo.surfaceSlot
        }
        return null
    }
    VideoSurface {
        objectName: "partyVideoSurface"
        parent: page.videoSlot ?? page
        visible: page.videoSlot !== null
        anchors.fill: parent
        engine: page.controller.player
        fillColor: Theme.videoBackdrop
    }

    // --- dialogs and notices -------------------------------------------------
    PartyPlayerDialog {
        controller: page.controller
        anchors.fill: parent
    }
    Rectangle {
        id: toast
        property string text
        visible: opacity > 0
        opacity: 0
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 32 }
        width: Math.min(page.width - 32, toastText.implicitWidth + 32)
        height: toastText.implicitHeight + 20
        radius: 10
        color: Theme.dialog
        AppText {
            id: toastText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, page.width - 64)
            wrapMode: Text.Wrap
            text: toast.text
        }
        Behavior on opacity { NumberAnimation { duration: 150 } }
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
        Timer { id: toastTimer; onTriggered: toast.opacity = 0 }
    }
    Connections {
        target: page.controller
        function onNotice(text: string, ms: int) {
            toast.text = text
            toast.opacity = 1
            toastTimer.interval = ms
            toastTimer.restart()
        }
    }
}
