import QtQuick
import ZebNimo

// The settings tab: its page, once the launcher hands over its controller.
Item {
    id: tab
    objectName: "launcherConfigTab"
    property LauncherController launcher

    onLauncherChanged: {
        if (tab.launcher && !page.item)
            page.setSource("LauncherConfigPage.qml", {
                controller: tab.launcher.makeConfigController(Services.uiScaleService,
                                                              Services.windowController)
            })
    }
    Loader {
        id: page
        anchors.fill: parent
    }
}
