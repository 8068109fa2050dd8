import QtQuick
import ZebNimo

// Draws only its child; once per run, after its first frame, it checks for a
// newer release and offers it.
Item {
    id: gate
    default property alias content: holder.data
    property bool includePatches: true

    Item {
        id: holder
        anchors.fill: parent
    }

    UpdateGateController {
        id: controller
        includePatches: gate.includePatches
    }

    Component.onCompleted: controller.watch(gate)
}
