import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// _NavigationPane: the left column of the wide layout: the section's header, its body and a
// footer with the four sections. Tab goes header, body, footer; Left and Right move along the
// footer, Enter or Space opens the focused section.
Rectangle {
    id: pane
    objectName: "navigationPane"
    property var shell: null     // LiveMessengerViewModel
    property var state: null     // AppState
    readonly property alias body: sectionBody
    // Who is signed in, shown beside the sign-out in the settings section.
    property string userName
    property string userAvatarUrl
    signal searchRequested()
    signal groupRequested()
    signal signOutRequested()
    color: Theme.colors.surface

    Item {
        id: header
        objectName: "paneHeader"
        width: parent.width
        height: 12 + 40 + 8
        QuenLogo {
            id: logo
            size: 34
            x: 16
            y: 12 + (40 - 34) / 2
        }
        QuenText {
            objectName: "paneTitle"
            anchors.left: logo.right
            anchors.leftMargin: 10
            anchors.right: actions.left
            anchors.rightMargin: 8
            anchors.verticalCenter: logo.verticalCenter
            text: pane.shell ? pane.shell.sectionTitle : ""
            size: 18
            weight: 700
            color: Theme.colors.titleText
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Row {
            id: actions
            anchors.right: parent.right
            anchors.rightMargin: 8
            y: 12
            spacing: 0
            ShellIconButton {
                objectName: "paneGroupButton"
                visible: pane.shell && pane.shell.section === 0
                iconName: "group_add"
                iconSize: 21
                toolTip: "Создать группу"
                onClicked: pane.groupRequested()
            }
            ShellIconButton {
                objectName: "paneNewChatButton"
                visible: pane.shell && pane.shell.section === 0
                iconName: "edit_square"
                iconSize: 20
                toolTip: "Новый чат"
                onClicked: pane.searchRequested()
            }
            UserAvatar {
                objectName: "homeAvatar"
                visible: pane.shell && pane.shell.section === 3
                anchors.verticalCenter: parent.verticalCenter
                name: pane.userName
                avatarUrl: pane.userAvatarUrl
                radius_: 15
                Accessible.role: Accessible.Graphic
                Accessible.name: "Фото профиля"
            }
            ShellIconButton {
                objectName: "signOutButton"
                visible: pane.shell && pane.shell.section === 3
                iconName: "logout"
                iconSize: 20
                toolTip: "Выйти"
                iconColor: Theme.colors.error
                onClicked: pane.signOutRequested()
            }
        }
    }

    SectionBody {
        id: sectionBody
        objectName: "sectionBody"
        anchors.top: header.bottom
        anchors.bottom: footer.top
        width: parent.width
        state: pane.state
        section: pane.shell ? pane.shell.section : 0
        selectedChatId: pane.shell ? pane.shell.selectedChatId : ""
        chatSearchText: pane.shell ? pane.shell.chatSearchText : ""
        onChatSearchTextEdited: (text) => { if (pane.shell) pane.shell.chatSearchText = text }
        onSelectRequested: (chatId) => { if (pane.shell) pane.shell.select(chatId) }
        onSearchRequested: pane.searchRequested()
        onGroupRequested: pane.groupRequested()
    }

    Item {
        id: footer
        objectName: "paneFooter"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1 + 12 + 20 + 4 + cellLabelHeight + 12
        readonly property real cellLabelHeight: Math.ceil(11 * 1.3 * Theme.textScale)
        Accessible.role: Accessible.PageTabList
        Accessible.name: "Разделы"

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.dark ? "#12FFFFFF" : Theme.colors.divider
        }
        Row {
            y: 1
            width: parent.width
            height: parent.height - 1
            Repeater {
                id: cells
                model: MessengerSections.items
                delegate: Item {
                    id: cell
                    required property int index
                    required property var modelData
                    readonly property bool current: pane.shell && pane.shell.section === index
                    readonly property color tint: current ? Theme.colors.accent : Theme.muted
                    objectName: "paneSection" + index
                    width: footer.width / 4
                    height: parent.height
                    activeFocusOnTab: true
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.label
                    Accessible.selectable: true
                    Accessible.selected: current
                    Accessible.focusable: true
                    Accessible.onPressAction: cell.choose()
                    function choose() { if (pane.shell) pane.shell.section = index }
                    Keys.onReturnPressed: choose()
                    Keys.onEnterPressed: choose()
                    Keys.onSpacePressed: choose()
                    Keys.onLeftPressed: if (index > 0) cells.itemAt(index - 1).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onRightPressed: if (index < 3) cells.itemAt(index + 1).forceActiveFocus(Qt.TabFocusReason)

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 4
                        radius: 10
                        color: cellMouse.containsMouse ? Theme.colors.hover : "transparent"
                        border.width: cell.activeFocus ? 2 : 0
                        border.color: Theme.colors.accent
                    }
                    Column {
                        y: 12
                        width: parent.width
                        spacing: 4
                        SymbolIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: cell.modelData.icon
                            size: 20
                            color: cell.tint
                        }
                        QuenText {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: cell.modelData.label
                            size: 11
                            color: cell.tint
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                        }
                    }
                    MouseArea {
                        id: cellMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: cell.choose()
                    }
                }
            }
        }
    }
}
