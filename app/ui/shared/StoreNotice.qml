import QtQuick
import ZebNimo

// Tells the user, one after another, what went wrong with the stored data.
UpdateNotice {
    id: notice
    objectName: "storeNotice"
    duration: 10000
    // At the top, under the title bar: a failed write is often a failed
    // action too, whose own notice takes the bottom.
    y: Theme.titleBarHeight + 12

    function showNext() {
        if (notice.opened)
            return
        const next = StoreNotices.take()
        if (next === "")
            return
        notice.text = next
        notice.open()
    }

    Component.onCompleted: showNext()
    onClosed: showNext()
    Connections {
        target: StoreNotices
        function onAdded() { notice.showNext() }
    }
}
