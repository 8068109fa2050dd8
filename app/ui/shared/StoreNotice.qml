import QtQuick
import ZebNimo

// Tells the user, one after another, what went wrong with the stored data.
UpdateNotice {
    id: notice
    objectName: "storeNotice"
    duration: 10000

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
