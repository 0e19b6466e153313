pragma Singleton
import QtQuick
import Tavelin.Ui
import Tavelin.LiveCalls

// Opens and closes the call page for the call routes: connect a route once with follow(route)
// and it opens the page when the route asks (`_callRoute`), closes it when the call finishes,
// and shows the route's failures as notices.
QtObject {
    // The full-screen call.
    readonly property url pageSource: Qt.resolvedUrl("CallSessionPage.qml")

    function open(route, callId) {
        const page = Quen.openPage(pageSource, { state: route.state, callId: callId }, false, "call")
        if (page)
            route.pageOpened(page, callId)
        return page
    }

    function follow(route) {
        route.openCallPage.connect(function(callId) { open(route, callId) })
        route.closeCallPage.connect(function(page) { if (page) Quen.closePage(page) })
        route.notice.connect(function(text) { Quen.notice(text) })
    }
}
