import QtQuick
import Tavelin.Ui
import Tavelin.LiveCalls

// startLiveCall for a screen outside this module (the conversation, the chat details), which
// loads this file when the user first asks for a call: the call starts in the chat and its page
// opens, unless the screen (and with it this starter) has gone meanwhile; a failure is a notice.
//     Loader { id: starter; source: "qrc:/qt/qml/Tavelin/LiveCalls/qml/LiveCallStarter.qml" }
//     starter.item.startLiveCall(state, chatId, video)
Item {
    id: starter
    property var state: null
    readonly property alias route: route
    readonly property bool busy: route.busy

    CallRoute { id: route; state: starter.state }
    Component.onCompleted: CallPages.follow(route)

    function startLiveCall(appState, chatId, video) {
        starter.state = appState
        route.startLiveCall(chatId, video)
    }
}
