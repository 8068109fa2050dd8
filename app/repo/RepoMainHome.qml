pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZebNimo

// One open repository: its tab pages, all alive, one shown, under the top bar.
Rectangle {
    id: shell
    required property RepoMainHomeController controller
    objectName: "repoMainHome"
    color: Theme.background
    StackView.onStatusChanged: shell.controller.setCovered(StackView.status !== StackView.Active)

    component NavTab: Item {
        id: tab
        required property int index
        required property string label
        required property bool selected
        signal tapped(int index)
        objectName: "navTab_" + index
        width: text.implicitWidth + 24
        height: 64
        AppText {
            id: text
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -3
            text: tab.label
            size: 14.5
            font.weight: tab.selected ? Font.Bold : Font.Medium
            color: tab.selected || hover.hovered ? Theme.text : Theme.textDim
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: text.bottom
            anchors.topMargin: 4
            height: 2.5
            radius: 1.25
            width: tab.selected ? 22 : 0
            color: Theme.accent
            Behavior on width { NumberAnimation { duration: 160 } }
        }
        HoverHandler { id: hover }
        // An exclusive grab on press: the poster under the bar never gets it.
        TapHandler {
            gesturePolicy: TapHandler.ReleaseWithinBounds
            onTapped: tab.tapped(tab.index)
        }
    }

    StackLayout {
        id: pages
        objectName: "repoPages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.top: shell.controller.overlay ? parent.top : bar.bottom
        currentIndex: shell.controller.selectedIndex
        Repeater {
            model: shell.controller.tabs
            delegate: Loader {
                id: tabPage
                required property string tabId
                required property string label
                required property string page
                required property QtObject controller
                objectName: "tabPage_" + tabId
                // The pages not on screen are made over the next frames, so
                // opening the shell draws the shown tab without waiting for
                // them; selecting one finishes it at once.
                asynchronous: tabId !== shell.controller.selectedId
                // Made from their files: a bound inline component cannot be made inside a delegate.
                Component.onCompleted: {
                    if (tabPage.page.length > 0)
                        setSource(tabPage.page, { controller: tabPage.controller })
                    else
                        setSource("TabPlaceholder.qml", { label: tabPage.label })
                }
            }
        }
    }

    Rectangle {
        id: bar
        objectName: "repoTopBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 64
        color: shell.controller.overlay ? "transparent" : Theme.background
        // Every press on the bar is the bar's, even where it draws nothing
        // over the home: none reaches a poster beneath.
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
        // Over the home: a fade from black to transparent, so scrolled texts
        // never meet the name and the tabs. (A gradient bound to the bar
        // itself was never drawn.)
        Rectangle {
            objectName: "repoTopBarFade"
            anchors.fill: parent
            visible: shell.controller.overlay
            gradient: Gradient {
                GradientStop { position: 0.0; color: Theme.shadeSolid }
                GradientStop { position: 1.0; color: "transparent" }
            }
        }
        Rectangle {
            objectName: "repoTopBarHairline"
            visible: !shell.controller.overlay
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.fillSubtle
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 12
            AppButton {
                id: backButton
                objectName: "repoBack"
                kind: AppButton.Flat
                text: "←"
                textSize: 18
                AppToolTip { text: "Volver al launcher"; shown: backButton.hovered }
                onClicked: AppNavigator.back()
            }
            RoundedPicture {
                objectName: "repoIcon"
                visible: shell.controller.iconUrl.length > 0 && status !== Image.Error
                source: shell.controller.iconUrl
                radius: 8
                color: "transparent"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                sourceSize.width: 64
                sourceSize.height: 64
            }
            AppText {
                objectName: "repoName"
                text: shell.controller.repoName
                size: 18
                font.weight: Font.ExtraBold
            }
            ListView {
                id: navList
                objectName: "repoNavTabs"
                Layout.fillWidth: true
                Layout.fillHeight: true
                orientation: ListView.Horizontal
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: shell.controller.navTabs
                delegate: Component {
                    NavTab {
                        selected: index === shell.controller.selectedNavIndex
                        onTapped: (i) => shell.controller.selectNav(i)
                    }
                }
            }
            AppButton {
                id: searchButton
                objectName: "repoSearch"
                kind: AppButton.Flat
                text: "⌕"
                textSize: 18
                AppToolTip { text: "Buscar"; shown: searchButton.hovered }
                onClicked: shell.controller.goToId("search")
            }
            AppButton {
                id: settingsButton
                objectName: "repoSettings"
                kind: AppButton.Flat
                text: "⚙"
                textSize: 18
                AppToolTip { text: "Ajustes"; shown: settingsButton.hovered }
                onClicked: shell.controller.goToId("settings")
            }
        }
    }
}
