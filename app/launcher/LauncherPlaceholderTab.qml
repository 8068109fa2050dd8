import QtQuick
import ZebNimo

// A tab whose page is not part of the launcher yet: the tab's label.
Item {
    id: tab
    objectName: "launcherPlaceholderTab"
    property LauncherController launcher

    AppText {
        anchors.centerIn: parent
        text: tab.launcher ? tab.launcher.title : ""
        size: 18
        color: Theme.textMuted
    }
}
