import QtQuick
import Tavelin.Ui
import Tavelin.LiveCalls

// The calls section: one row per call, newest first as the service lists them, each with a
// call-back button. Pull the list down (or press the refresh button, F5 or Ctrl+R) to reload.
// Arrows move through the rows; Enter or Space calls back from the current one.
FocusScope {
    id: section
    objectName: "callHistorySection"
    property var state: null
    readonly property alias history: history
    readonly property alias route: route
    readonly property alias list: list
    // How far the list must be pulled past its top for a refresh.
    readonly property real pullThreshold: 64

    CallHistoryViewModel {
        id: history
        state: section.state
        onNotice: (text) => Quen.notice(text)
    }
    CallRoute { id: route; state: section.state }
    Component.onCompleted: CallPages.follow(route)

    // "Today" turns into a date at midnight.
    Timer {
        interval: 60000
        repeat: true
        running: section.visible && history.count > 0
        onTriggered: history.refreshTimes()
    }

    function callBack(chatId, video, allowed) {
        if (allowed && !route.busy)
            route.startLiveCall(chatId, video)
    }

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F5 || (event.key === Qt.Key_R && (event.modifiers & Qt.ControlModifier))) {
            history.refresh()
            event.accepted = true
        }
    }

    Item {
        id: toolbar
        width: parent.width
        height: 40
        CallBannerButton {
            id: refreshButton
            objectName: "refreshCallsButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            diameter: 36
            iconSize: 20
            icon: "refresh"
            iconColor: Theme.muted
            label: "Обновить"
            // The spinner in its place while the calls reload; the button keeps the keyboard.
            busy: history.refreshing
            onClicked: history.refresh()
        }
    }

    ListView {
        id: list
        objectName: "callHistoryList"
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: history.model
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: false
        boundsBehavior: Flickable.DragOverBounds
        Accessible.role: Accessible.List
        Accessible.name: "Звонки"

        // Pull-to-refresh: released far enough past the top, the list reloads.
        readonly property real pulled: Math.max(0, -verticalOvershoot)
        onDragEnded: if (pulled >= section.pullThreshold) history.refresh()

        Keys.onReturnPressed: list.callBackCurrent()
        Keys.onEnterPressed: list.callBackCurrent()
        Keys.onSpacePressed: list.callBackCurrent()
        function callBackCurrent() {
            if (currentItem)
                section.callBack(currentItem.chatId, currentItem.video, currentItem.canCallBack)
        }

        footer: Item {
            width: list.width
            height: history.count === 0 ? 120 + 320 : 0
            visible: history.count === 0
            EmptyState {
                objectName: "callsEmptyState"
                y: 120
                width: parent.width
                height: 320
                interactive: false
                icon: "call"
                title: "Звонков пока нет"
                message: "Начните аудио- или видеозвонок из любого чата."
            }
        }

        delegate: Item {
            id: row
            objectName: "callRow_" + index
            required property int index
            required property string callId
            required property string chatId
            required property string title
            required property string avatarUrl
            required property string subtitle
            required property bool video
            required property bool canCallBack
            width: ListView.view.width
            height: 68
            Accessible.role: Accessible.ListItem
            Accessible.name: title + ", " + subtitle
            Accessible.selected: ListView.isCurrentItem

            Rectangle {
                anchors.fill: parent
                color: rowMouse.containsMouse ? Theme.colors.hover : "transparent"
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 10
                color: "transparent"
                border.width: 2
                border.color: Theme.colors.accent
                visible: row.ListView.isCurrentItem && list.activeFocus
            }
            MouseArea {
                id: rowMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: list.currentIndex = row.index
            }
            UserAvatar {
                id: avatar
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                name: row.title
                avatarUrl: row.avatarUrl
                radius_: 23
            }
            Column {
                anchors.left: avatar.right
                anchors.leftMargin: 12
                anchors.right: callBackButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                QuenText {
                    objectName: "callRowTitle"
                    width: parent.width
                    text: row.title
                    size: 15
                    weight: 600
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                }
                QuenText {
                    objectName: "callRowSubtitle"
                    width: parent.width
                    text: row.subtitle
                    size: 12.5
                    color: Theme.muted
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            CallBannerButton {
                id: callBackButton
                objectName: "callBackButton"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                diameter: 40
                iconSize: 22
                icon: row.video ? "videocam" : "call"
                iconColor: Theme.colors.accent
                label: row.video ? "Видеозвонок" : "Позвонить"
                activeFocusOnTab: false
                enabled: row.canCallBack
                onClicked: {
                    list.currentIndex = row.index
                    section.callBack(row.chatId, row.video, row.canCallBack)
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                color: Theme.colors.divider
                visible: row.index < list.count - 1
            }
        }
    }

    // The pull indicator above the rows.
    Spinner {
        objectName: "pullIndicator"
        stroke: 2.5
        width: 24
        height: 24
        x: (section.width - width) / 2
        y: list.y + Math.min(list.pulled, section.pullThreshold) / 2 - height / 2 + 4
        visible: list.pulled > 4
        opacity: Math.min(1, list.pulled / section.pullThreshold)
    }
}
