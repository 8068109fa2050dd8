pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The party player's video area in one of its three forms: "wide" (top and
// bottom bars, panel toggle), "narrow" (16:9 with inline controls, code chip
// and role badge) and "full" (the narrow layout's full-screen form).
Rectangle {
    id: area
    required property PartySyncPlayer controller
    property string form: "wide"
    readonly property bool host: controller.isHost
    readonly property bool showWait: controller.loading || controller.hasError || !controller.syncStarted

    // Where the page puts its one video surface while this form is shown.
    readonly property Item surfaceSlot: slot

    color: Theme.videoBackdrop
    clip: true

    Item {
        id: slot
        anchors.fill: parent
    }

    // The wait overlay: an error with a retry, or who is still missing.
    Rectangle {
        objectName: "partyWaitOverlay"
        anchors.fill: parent
        visible: area.showWait
        color: Theme.shadeVideo
        Column {
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 12
            AppText {
                visible: area.controller.hasError
                anchors.horizontalCenter: parent.horizontalCenter
                text: "⚠"
                size: 36
                color: Theme.danger
            }
            BusyIndicator {
                visible: !area.controller.hasError
                running: visible
                anchors.horizontalCenter: parent.horizontalCenter
                palette.dark: Theme.accent
            }
            AppText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: area.controller.waitText
            }
            AppText {
                visible: !area.controller.hasError
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: area.controller.waitSubText
                size: 12
                color: Theme.textMuted
            }
            AppButton {
                objectName: "partyRetry"
                visible: area.controller.hasError
                anchors.horizontalCenter: parent.horizontalCenter
                kind: AppButton.Flat
                text: "Reintentar"
                onClicked: area.controller.retry()
            }
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: area.controller.playback.buffering && area.controller.syncStarted && !area.controller.hasError
        running: visible
    }

    // Flying emojis: each rises and sways while it fades.
    Item {
        anchors.fill: parent
        Repeater {
            model: area.visible ? area.controller.flyingEmojis : null
            delegate: PartyFlyingEmoji {}
        }
    }

    MouseArea {
        objectName: "partyVideoTap"
        anchors.fill: parent
        onClicked: area.controller.tapVideo()
    }

    // --- wide: top bar -------------------------------------------------------
    Rectangle {
        visible: area.form === "wide" && area.controller.showControls
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 72
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.shadeTop }
            GradientStop { position: 1; color: "transparent" }
        }
        Row {
            anchors { left: parent.left; right: parent.right; rightMargin: 48; leftMargin: 12 }
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            PartyPlayerButton {
                objectName: "partyLeave"
                glyph: "✕"
                tip: "Abandonar sala"
                tint: Theme.danger
                onClicked: area.controller.leave()
            }
            Column {
                width: Math.min(360, area.width * 0.4)
                anchors.verticalCenter: parent.verticalCenter
                AppText {
                    width: parent.width
                    text: area.controller.roomTitle
                    elide: Text.ElideRight
                    font.weight: Font.DemiBold
                }
                AppText {
                    text: (area.host ? "HOST · " : "INVITADO · ") + area.controller.acceptedCount + " en sala"
                    size: 12
                    color: Theme.textMuted
                }
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                radius: 14
                color: Theme.fillStrong
                height: 28
                width: codeRow.implicitWidth + 20
                Row {
                    id: codeRow
                    anchors.centerIn: parent
                    spacing: 6
                    AppText { text: area.controller.roomCode; font.bold: true; font.letterSpacing: 3 }
                    AppText { text: "❐"; color: Theme.textSecondary }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: area.controller.copyCode()
                }
            }
            PartyPlayerButton {
                visible: area.host
                glyph: "✕"
                tip: "Cerrar / ceder sala"
                tint: Theme.danger
                onClicked: area.controller.leave()
            }
        }
    }

    // --- wide: bottom bar ----------------------------------------------------
    Rectangle {
        visible: area.form === "wide" && area.controller.showControls && area.controller.syncStarted
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: bottomColumn.implicitHeight + 16
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Theme.shadeBottom }
        }
        Column {
            id: bottomColumn
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 12 }
            spacing: 2
            Slider {
                objectName: "partySeek"
                width: parent.width
                enabled: area.host
                from: 0
                to: 1
                value: area.controller.playback.fraction
                palette.dark: Theme.accent
                onPressedChanged: pressed ? area.controller.beginDrag() : area.controller.endDrag(value)
                onMoved: area.controller.dragTo(value)
            }
            Item {
                width: parent.width
                height: 44
                AppText {
                    anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                    text: area.controller.playback.positionText
                }
                PartyPlayerButton {
                    objectName: "partyPlay"
                    anchors.centerIn: parent
                    diameter: 42
                    enabled: area.host
                    glyph: area.controller.playback.playing ? "❚❚" : "▶"
                    onClicked: area.controller.togglePlay()
                }
                Row {
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    spacing: 4
                    AppText { text: area.controller.playback.durationText; anchors.verticalCenter: parent.verticalCenter }
                    PartyPlayerButton {
                        glyph: "CC"
                        tip: "Audio y subtítulos"
                        glyphColor: area.controller.showTracks ? Theme.accent : Theme.text
                        onClicked: area.controller.toggleTracks()
                    }
                    PartyPlayerButton {
                        glyph: "▣"
                        tip: area.controller.inPip ? "Salir de PiP" : "PiP"
                        glyphColor: area.controller.inPip ? Theme.accent : Theme.text
                        onClicked: area.controller.togglePip()
                    }
                    PartyPlayerButton {
                        glyph: area.controller.desktopFullscreen ? "⤡" : "⤢"
                        tip: area.controller.desktopFullscreen ? "Salir de pantalla completa" : "Pantalla completa"
                        onClicked: area.controller.toggleDesktopFullscreen()
                    }
                }
            }
            AppText {
                visible: !area.host
                text: "El host controla la reproducción"
                size: 11
                color: Theme.textFaint
            }
        }
    }

    // --- narrow: inline controls, code chip and role badge ---------------------
    Rectangle {
        visible: area.form !== "wide" && area.controller.showControls
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: narrowColumn.implicitHeight + 24
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Theme.shadeBottom }
        }
        Column {
            id: narrowColumn
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 8 }
            Slider {
                visible: area.form === "narrow" && area.controller.syncStarted
                width: parent.width
                enabled: area.host
                from: 0
                to: 1
                value: area.controller.playback.fraction
                onPressedChanged: pressed ? area.controller.beginDrag() : area.controller.endDrag(value)
                onMoved: area.controller.dragTo(value)
            }
            Item {
                width: parent.width
                height: 42
                Row {
                    anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                    spacing: 6
                    PartyPlayerButton {
                        glyph: "✕"
                        tip: "Salir de la sala"
                        tint: Theme.danger
                        diameter: 32
                        onClicked: area.controller.leave()
                    }
                    AppText { text: area.controller.playback.positionText; anchors.verticalCenter: parent.verticalCenter }
                }
                PartyPlayerButton {
                    anchors.centerIn: parent
                    diameter: area.form === "full" ? 40 : 36
                    enabled: area.host && area.controller.syncStarted
                    glyph: area.controller.playback.playing ? "❚❚" : "▶"
                    onClicked: area.controller.togglePlay()
                }
                Row {
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    spacing: 2
                    AppText { text: area.controller.playback.durationText; anchors.verticalCenter: parent.verticalCenter }
                    PartyPlayerButton {
                        glyph: "CC"
                        tip: "Audio y subtítulos"
                        diameter: 32
                        glyphColor: area.controller.showTracks ? Theme.accent : Theme.text
                        onClicked: area.controller.toggleTracks()
                    }
                    PartyPlayerButton {
                        glyph: "▣"
                        tip: "PiP"
                        diameter: 32
                        onClicked: area.controller.togglePip()
                    }
                    PartyPlayerButton {
                        glyph: area.form === "full" ? "⤡" : "⤢"
                        tip: area.form === "full" ? "Salir de pantalla completa" : "Pantalla completa"
                        diameter: 32
                        onClicked: area.controller.toggleMobileFullscreen()
                    }
                }
            }
        }
    }
    Rectangle {
        visible: area.form === "narrow"
        x: 8
        y: 8
        radius: 12
        height: 24
        width: chipText.implicitWidth + 16
        color: Theme.accentHover
        AppText {
            id: chipText
            anchors.centerIn: parent
            text: "PARTY " + area.controller.roomCode + "  ❐"
            size: 12
            font.bold: true
        }
        MouseArea {
            anchors.fill: parent
            onClicked: area.controller.copyCode()
        }
    }
    Rectangle {
        visible: area.form === "narrow"
        anchors { right: parent.right; top: parent.top; margins: 8 }
        radius: 10
        height: 22
        width: roleText.implicitWidth + 14
        color: Theme.shade
        AppText {
            id: roleText
            anchors.centerIn: parent
            text: area.host ? "HOST" : "INVITADO"
            size: 11
            font.bold: true
        }
    }
    PartyPlayerButton {
        visible: area.form === "full"
        anchors { right: parent.right; top: parent.top; rightMargin: 12; topMargin: 8 }
        glyph: "⤡"
        tip: "Volver a vista vertical"
        tint: Theme.shade
        onClicked: area.controller.toggleMobileFullscreen()
    }

    PartyPlayerTracks {
        visible: area.controller.showTracks
        controller: area.controller
        anchors { right: parent.right; bottom: parent.bottom; rightMargin: 12; bottomMargin: 100 }
    }

    // --- wide: the panel toggle ----------------------------------------------
    PartyPlayerButton {
        visible: area.form === "wide" && area.controller.showControls
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        tint: Theme.shade
        glyph: area.controller.sidePanelOpen ? "›" : "‹"
        tip: area.controller.sidePanelOpen ? "Ocultar panel" : "Mostrar chat / miembros"
        onClicked: area.controller.toggleSidePanel()
    }
}
