pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// The side panel along the right edge: servers, episodes, tracks or settings.
FocusScope {
    id: panelRoot
    required property DesktopPlayerController controller
    readonly property int panel: controller.commands.panel
    readonly property bool shown: panel !== DesktopPlayerController.Panel.none
    // The panel last shown, kept while it slides out.
    property int showing: DesktopPlayerController.Panel.none
    onPanelChanged: {
        if (panel === DesktopPlayerController.Panel.none) return
        showing = panel
        forceActiveFocus()
        focusLater.restart()
    }
    // Once the body has its rows, the first selected one takes the focus:
    // when a panel opens, and when the row that had it was made again (a
    // new mark) and left it to the panel.
    readonly property Item focusedItem: Window.activeFocusItem
    onFocusedItemChanged: if (shown && focusedItem === panelRoot) focusLater.restart()
    Timer {
        id: focusLater
        interval: 0
        onTriggered: panelRoot.focusSelected()
    }

    // Tab and the arrows move the focus among the panel's controls and never
    // out of it; a list moves through its own rows first.
    Keys.onUpPressed: moveFocus(false)
    Keys.onLeftPressed: moveFocus(false)
    Keys.onBacktabPressed: moveFocus(false)
    Keys.onDownPressed: moveFocus(true)
    Keys.onRightPressed: moveFocus(true)
    Keys.onTabPressed: moveFocus(true)

    function holds(item: Item, ancestor: Item): bool {
        for (let p = item; p; p = p.parent)
            if (p === ancestor) return true
        return false
    }
    function moveFocus(forward: bool) {
        const from = Window.activeFocusItem
        let next = from
        // The focus chain runs through the whole window: skip what lies outside.
        for (let steps = 0; steps < 500; ++steps) {
            next = next ? next.nextItemInFocusChain(forward) : null
            if (!next || next === from || holds(next, panelRoot)) break
        }
        if (!next || next === from || !holds(next, panelRoot)) return
        next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        reveal(next, tracksView)
        reveal(next, settingsBody)
    }
    // Scrolls `view` so that `item`, when inside it, shows whole.
    function reveal(item: Item, view: var) {
        if (!holds(item, view)) return
        const top = item.mapToItem(view.contentItem, 0, 0).y
        if (top < view.contentY) view.contentY = top
        else if (top + item.height > view.contentY + view.height)
            view.contentY = top + item.height - view.height
    }

    function firstSelected(rows: var): int {
        for (let i = 0; i < rows.length; ++i)
            if (rows[i].selected) return i
        return -1
    }
    function listRow(view: ListView, rows: var): Item {
        const i = firstSelected(rows)
        if (i < 0) return null
        view.currentIndex = i
        return view.currentItem
    }
    function focusSelected() {
        if (!shown) return
        let target = null
        if (showing === DesktopPlayerController.Panel.servers) {
            target = listRow(serverList, controller.session.serverRows)
        } else if (showing === DesktopPlayerController.Panel.episodes) {
            target = listRow(episodes, controller.episodes.episodeRows)
        } else if (showing === DesktopPlayerController.Panel.tracks) {
            const a = firstSelected(controller.session.audioRows)
            const s = firstSelected(controller.session.subtitleRows)
            target = a >= 0 ? audioRepeater.itemAt(a) : s >= 0 ? subtitleRepeater.itemAt(s) : null
        } else if (showing === DesktopPlayerController.Panel.settings) {
            target = settingsBody.focusTarget()
        }
        if (target) target.forceActiveFocus()
    }

    width: parent && parent.width >= 520 ? 390 : (parent ? parent.width * 0.92 : 390)
    height: parent ? parent.height : 0
    x: parent ? (shown ? parent.width - width : parent.width) : 0
    opacity: shown ? 1 : 0
    // Visible from the open on: hidden rows would hold the focus but drop
    // out of the focus chain until the fade's first frame.
    visible: shown || opacity > 0
    // Sliding out, it takes no press: one meant for the dock beneath (its
    // settings button lies under the panel's place) reaches the dock.
    enabled: shown
    Behavior on x { NumberAnimation { duration: 260; easing.type: panelRoot.shown ? Easing.OutCubic : Easing.InCubic } }
    Behavior on opacity { NumberAnimation { duration: 260 } }

    readonly property var titles: ["", "Servidores", "Episodios", "Audio y subtítulos", "Ajustes"]
    readonly property var icons: ["", "server", "episodes", "subtitles", "tune"]

    Rectangle {
        objectName: "panelBackground"
        anchors.fill: parent
        color: Theme.playerPanel
        Rectangle { width: 1; height: parent.height; color: Theme.divider }
        // Clicks on the panel stay in it.
        MouseArea { anchors.fill: parent; onWheel: function (wheel) { wheel.accepted = true } }
    }
    Item {
        id: header
        width: parent.width
        height: 64
        Row {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            PlayerIcon { name: panelRoot.icons[panelRoot.showing]; size: 22; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
            AppText {
                objectName: "panelTitle"
                text: panelRoot.titles[panelRoot.showing]
                size: 17
                font.weight: Font.Black
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        PlayerGlassBtn {
            objectName: "panelClose"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            size: 38
            icon: "close"
            tooltip: "Cerrar (Esc)"
            onTapped: panelRoot.controller.commands.closePanel()
        }
    }
    Rectangle { y: header.height; width: parent.width; height: 1; color: Theme.divider }

    Item {
        id: body
        y: header.height + 1
        width: parent.width
        height: parent.height - y

        // Servers.
        Item {
            anchors.fill: parent
            visible: panelRoot.showing === DesktopPlayerController.Panel.servers
            AppText {
                anchors.centerIn: parent
                visible: panelRoot.controller.session.serverCount === 0
                text: "No hay servidores"
                color: Theme.textStatus
            }
            ListView {
                id: serverList
                anchors.fill: parent
                anchors.topMargin: 8
                clip: true
                model: panelRoot.showing === DesktopPlayerController.Panel.servers
                       ? panelRoot.controller.session.serverRows : []
                delegate: PlayerPanelTile {
                    id: serverRow
                    readonly property DesktopPlayerController ctl: panelRoot.controller
                    required property var modelData
                    required property int index
                    objectName: "serverRow" + index
                    width: ListView.view.width
                    onActiveFocusChanged: if (activeFocus) serverList.currentIndex = index
                    title: modelData.title
                    subtitle: modelData.subtitle
                    selected: modelData.selected
                    leadingIcon: modelData.selected ? "check" : "server"
                    leadingColor: modelData.selected ? Theme.accent : Theme.textStatus
                    onTapped: serverRow.ctl.session.chooseServer(serverRow.index)
                }
            }
        }

        // Episodes, 82 px a row so that the opening offset lands on the current one.
        ListView {
            id: episodes
            objectName: "episodesList"
            anchors.fill: parent
            visible: panelRoot.showing === DesktopPlayerController.Panel.episodes
            clip: true
            model: panelRoot.showing === DesktopPlayerController.Panel.episodes
                   ? panelRoot.controller.episodes.episodeRows : []
            onVisibleChanged: if (visible) contentY = panelRoot.controller.commands.episodesScroll
            onCountChanged: if (visible) contentY = panelRoot.controller.commands.episodesScroll
            delegate: PlayerPanelTile {
                id: episodeRow
                    readonly property DesktopPlayerController ctl: panelRoot.controller
                required property var modelData
                required property int index
                objectName: "episodeRow" + index
                width: ListView.view.width
                onActiveFocusChanged: if (activeFocus) episodes.currentIndex = index
                height: 82
                title: modelData.title
                subtitle: modelData.subtitle
                subtitleAccent: modelData.accent
                selected: modelData.selected
                onTapped: episodeRow.ctl.episodes.chooseEpisode(episodeRow.index)
                RoundedPicture {
                    width: 96
                    height: 54
                    radius: 8
                    color: Theme.thumbPlaceholder
                    sourceSize.width: 288
                    source: episodeRow.modelData.image
                    AppText {
                        x: 6
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 2
                        text: "" + episodeRow.modelData.number
                        font.weight: Font.Black
                        style: Text.Raised
                        styleColor: Theme.pictureShade
                    }
                }
            }
        }

        // Audio and subtitles.
        Flickable {
            id: tracksView
            anchors.fill: parent
            visible: panelRoot.showing === DesktopPlayerController.Panel.tracks
            contentHeight: tracks.implicitHeight + 16
            clip: true
            AppText {
                anchors.centerIn: parent
                parent: body
                visible: panelRoot.showing === DesktopPlayerController.Panel.tracks && !panelRoot.controller.session.hasTracks
                text: "No hay pistas disponibles"
                color: Theme.textStatus
            }
            Column {
                id: tracks
                width: parent.width
                PlayerSectionLabel { visible: panelRoot.controller.session.audioRows.length > 0; text: "Audio" }
                Repeater {
                    id: audioRepeater
                    model: panelRoot.controller.session.audioRows
                    delegate: PlayerPanelTile {
                        id: audioRow
                    readonly property DesktopPlayerController ctl: panelRoot.controller
                        required property var modelData
                        required property int index
                        objectName: "audioRow" + index
                        title: modelData.title
                        selected: modelData.selected
                        leadingIcon: modelData.selected ? "check" : "graphic_eq"
                        leadingColor: modelData.selected ? Theme.accent : Theme.textStatus
                        onTapped: audioRow.ctl.session.chooseAudio(audioRow.modelData.id)
                    }
                }
                PlayerSectionLabel { visible: panelRoot.controller.session.subtitleRows.length > 0; text: "Subtítulos" }
                Repeater {
                    id: subtitleRepeater
                    model: panelRoot.controller.session.subtitleRows
                    delegate: PlayerPanelTile {
                        id: subtitleRow
                    readonly property DesktopPlayerController ctl: panelRoot.controller
                        required property var modelData
                        required property int index
                        objectName: "subtitleRow" + index
                        title: modelData.title
                        subtitle: modelData.subtitle
                        selected: modelData.selected
                        leadingIcon: modelData.selected ? "check"
                                   : modelData.kind === "off" ? "subtitles_off"
                                   : modelData.kind === "track" ? "closed_caption" : "cloud_download"
                        leadingColor: modelData.selected ? Theme.accent : Theme.textStatus
                        onTapped: {
                            const row = subtitleRow.modelData
                            if (row.kind === "off") subtitleRow.ctl.session.subtitlesOff()
                            else if (row.kind === "track") subtitleRow.ctl.session.chooseSubtitle(row.id)
                            else subtitleRow.ctl.session.chooseExternal(row.index)
                        }
                    }
                }
            }
        }

        PlayerSettingsBody {
            id: settingsBody
            anchors.fill: parent
            visible: panelRoot.showing === DesktopPlayerController.Panel.settings
            controller: panelRoot.controller
        }
    }
}
