pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// The settings panel: speed, picture, subtitles and audio, colour, sleep
// timer, then the switches and the rows that leave the panel.
Flickable {
    id: settings
    required property DesktopPlayerController controller
    contentHeight: column.implicitHeight + 16
    clip: true

    // What takes the focus when the panel opens: the current speed's chip
    // while its group is open.
    function focusTarget(): Item {
        if (!controller.adjustments.speedOpen) return null
        for (let i = 0; i < speedChips.count; ++i) {
            const chip = speedChips.itemAt(i) as PlayerOptionChip
            if (chip && chip.selected) return chip
        }
        return null
    }

    Column {
        id: column
        width: settings.width
        topPadding: 8

        PlayerSettingsGroup {
            objectName: "groupSpeed"
            icon: "speed"
            title: "Velocidad"
            value: settings.controller.commands.speedText
            open: settings.controller.adjustments.speedOpen
            onToggled: settings.controller.adjustments.toggleGroup("speed")
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    id: speedChips
                    model: settings.controller.commands.speedChips
                    delegate: PlayerOptionChip {
                        id: chip1
                        readonly property DesktopPlayerController ctl: settings.controller
                        required property var modelData
                        objectName: "speedChip" + modelData.label
                        label: modelData.label
                        selected: modelData.selected
                        onTapped: chip1.ctl.commands.setSpeed(chip1.modelData.value)
                    }
                }
            }
        }
        PlayerSettingsGroup {
            objectName: "groupImage"
            icon: settings.controller.commands.fitIcon
            title: "Imagen"
            value: settings.controller.commands.fitLabel
            open: settings.controller.adjustments.imageOpen
            onToggled: settings.controller.adjustments.toggleGroup("image")
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    model: settings.controller.commands.fitChips
                    delegate: PlayerOptionChip {
                        id: chip2
                        readonly property DesktopPlayerController ctl: settings.controller
                        required property var modelData
                        label: modelData.label
                        icon: modelData.icon
                        selected: modelData.selected
                        onTapped: chip2.ctl.commands.setFitAt(chip2.modelData.value)
                    }
                }
            }
        }
        PlayerSettingsGroup {
            objectName: "groupSubs"
            icon: "closed_caption"
            title: "Subtítulos y audio"
            value: settings.controller.adjustments.subsGroupValue
            open: settings.controller.adjustments.subsOpen
            onToggled: settings.controller.adjustments.toggleGroup("subs")
            PlayerStepper {
                objectName: "stepSubScale"
                label: "Tamaño"
                valueText: settings.controller.adjustments.subScaleText
                onMinus: settings.controller.adjustments.adjSubScale(-0.1)
                onPlus: settings.controller.adjustments.adjSubScale(0.1)
            }
            PlayerStepper {
                objectName: "stepSubDelay"
                label: "Retraso de subtítulos"
                valueText: settings.controller.adjustments.subDelayText
                onMinus: settings.controller.adjustments.adjSubDelay(-0.1)
                onPlus: settings.controller.adjustments.adjSubDelay(0.1)
            }
            PlayerStepper {
                objectName: "stepAudioDelay"
                label: "Sincronía de audio"
                valueText: settings.controller.adjustments.audioDelayText
                onMinus: settings.controller.adjustments.adjAudioDelay(-0.1)
                onPlus: settings.controller.adjustments.adjAudioDelay(0.1)
            }
            PlayerOptionChip {
                objectName: "resetSubAudio"
                label: "Restablecer"
                icon: "restart_alt"
                onTapped: settings.controller.adjustments.resetSubAudio()
            }
        }
        PlayerSettingsGroup {
            objectName: "groupColor"
            icon: "palette"
            title: "Color"
            value: settings.controller.adjustments.colorGroupValue
            open: settings.controller.adjustments.colorOpen
            onToggled: settings.controller.adjustments.toggleGroup("color")
            PlayerStepper {
                label: "Brillo"
                valueText: "" + Math.round(settings.controller.adjustments.brightness)
                onMinus: settings.controller.adjustments.adjColor("brightness", -5)
                onPlus: settings.controller.adjustments.adjColor("brightness", 5)
            }
            PlayerStepper {
                label: "Contraste"
                valueText: "" + Math.round(settings.controller.adjustments.contrast)
                onMinus: settings.controller.adjustments.adjColor("contrast", -5)
                onPlus: settings.controller.adjustments.adjColor("contrast", 5)
            }
            PlayerStepper {
                label: "Saturación"
                valueText: "" + Math.round(settings.controller.adjustments.saturation)
                onMinus: settings.controller.adjustments.adjColor("saturation", -5)
                onPlus: settings.controller.adjustments.adjColor("saturation", 5)
            }
            PlayerOptionChip {
                label: "Restablecer"
                icon: "restart_alt"
                onTapped: settings.controller.adjustments.resetColor()
            }
        }
        PlayerSettingsGroup {
            objectName: "groupSleep"
            icon: "bedtime"
            title: "Temporizador"
            value: settings.controller.episodes.sleepValue
            open: settings.controller.adjustments.sleepOpen
            onToggled: settings.controller.adjustments.toggleGroup("sleep")
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    model: settings.controller.episodes.sleepChips
                    delegate: PlayerOptionChip {
                        id: chip3
                        readonly property DesktopPlayerController ctl: settings.controller
                        required property var modelData
                        label: modelData.label
                        selected: modelData.selected
                        onTapped: chip3.ctl.episodes.setSleep(chip3.modelData.value)
                    }
                }
            }
        }
        Rectangle {
            x: 20
            width: parent.width - 40
            height: 1
            color: Theme.field
        }
        Item { width: 1; height: 6 }
        PlayerPanelTile {
            objectName: "autoNextRow"
            visible: settings.controller.hasEpisodes
            title: "Reproducir siguiente automáticamente"
            leadingIcon: "skip_next"
            hasTrailing: true
            trailing: PlayerSwitch { checked: settings.controller.episodes.autoNext }
            onTapped: settings.controller.episodes.toggleAutoNext()
        }
        PlayerPanelTile {
            objectName: "loopRow"
            title: "Repetir"
            leadingIcon: "repeat_one"
            hasTrailing: true
            trailing: PlayerSwitch { checked: settings.controller.adjustments.loop }
            onTapped: settings.controller.adjustments.toggleLoop()
        }
        PlayerPanelTile {
            objectName: "pipRow"
            title: settings.controller.session.pip ? "Salir de imagen en imagen" : "Imagen en imagen"
            leadingIcon: "picture_in_picture"
            onTapped: settings.controller.session.togglePip()
        }
        PlayerPanelTile {
            objectName: "partyRow"
            title: "Crear sala Party"
            leadingIcon: "group"
            onTapped: settings.controller.requestCreateRoom()
        }
        PlayerPanelTile {
            objectName: "helpRow"
            title: "Atajos de teclado"
            leadingIcon: "keyboard"
            onTapped: settings.controller.commands.openHelpFromPanel()
        }
    }
}
