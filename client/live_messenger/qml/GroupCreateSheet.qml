import QtQuick
import QtQuick.Dialogs
import Tavelin.Ui
import Tavelin.LiveMessenger

// GroupCreateSheet ("Новая группа"), 90 % of the window's height: the group's picture (a
// local image of at most 10 MiB), name and description, the people to add (the contacts, or
// whom the member search finds 300 ms after the last key) with a check box each, and
// "Создать группу". The sheet closes on
// success and reports the new chat with chatChosen; a failure keeps everything typed.
// Tab walks the fields, the people and the button; in the people Up and Down move, Space or
// Enter toggles one; Escape or the close button close the sheet with nothing.
//     GroupCreateSheet { state: appState; onChatChosen: (chatId) => shell.select(chatId) }
SearchSheetFrame {
    id: sheet
    objectName: "groupCreateSheet"
    property var state: null                    // AppState
    readonly property alias viewModel: group
    title: "Новая группа"
    heightShare: 0.90
    initialFocus: nameField.input

    GroupCreateViewModel {
        id: group
        state: sheet.state
        onCreated: (chatId) => sheet.closeWithChat(chatId)
        onFailed: (message) => Quen.notice(message)
    }

    onAboutToShow: {
        nameField.text = ""
        descriptionInput.text = ""
        memberField.text = ""
        list.currentIndex = -1
        group.open()
    }
    onClosed: group.close()

    function toggleRow(index) {
        if (index >= 0 && index < group.candidates.length)
            group.toggle(group.candidates[index].id)
    }

    FileDialog {
        id: avatarPicker
        title: "Аватар группы"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.gif)", "Все файлы (*)"]
        onAccepted: group.pickAvatar(selectedFile)
    }

    Rectangle {
        id: avatarRow
        objectName: "groupAvatarButton"
        x: 8
        width: parent.width - 16
        height: 58
        radius: 14
        color: avatarMouse.containsMouse ? Theme.colors.hover : "transparent"
        border.width: activeFocus ? 2 : 0
        border.color: Theme.colors.primary
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: group.avatarName.length > 0 ? "Аватар группы: " + group.avatarName : "Добавить аватар группы"
        Accessible.focusable: true
        Accessible.onPressAction: avatarPicker.open()
        Keys.onReturnPressed: avatarPicker.open()
        Keys.onEnterPressed: avatarPicker.open()
        Keys.onSpacePressed: avatarPicker.open()
        MouseArea { id: avatarMouse; anchors.fill: parent; hoverEnabled: true; onClicked: avatarPicker.open() }
        UserAvatar {
            id: preview
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            name: group.name.trim().length > 0 ? group.name.trim() : "Группа"
            radius_: 23
        }
        QuenText {
            anchors.left: preview.right
            anchors.leftMargin: 12
            anchors.right: photoIcon.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: group.avatarName.length > 0 ? group.avatarName : "Добавить аватар группы"
            size: 14
            color: group.avatarName.length > 0 ? Theme.foreground : Theme.muted
            maximumLineCount: 2
            wrapMode: Text.WrapAnywhere
            elide: Text.ElideRight
        }
        SymbolIcon {
            id: photoIcon
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "add_photo_alternate"
            size: 24
            color: Theme.colors.accent
        }
    }

    SheetSearchField {
        id: nameField
        objectName: "groupNameField"
        anchors.top: avatarRow.bottom
        anchors.topMargin: 8
        x: 20
        width: parent.width - 40
        icon: "groups"
        hint: "Название группы"
        onEdited: (text) => group.name = text
        onDownPressed: descriptionInput.forceActiveFocus(Qt.TabFocusReason)
        onAccepted: descriptionInput.forceActiveFocus(Qt.TabFocusReason)
    }

    Rectangle {
        id: descriptionBox
        anchors.top: nameField.bottom
        anchors.topMargin: 12
        x: 20
        width: parent.width - 40
        height: Math.round(2 * 19 * Theme.textScale + 24)
        radius: 12
        color: Theme.colors.inputFill
        border.width: descriptionInput.activeFocus ? 2 : 1
        border.color: descriptionInput.activeFocus ? Theme.colors.accent : Theme.colors.inputBorder
        SymbolIcon {
            id: notesIcon
            x: 12
            y: 12
            name: "notes"
            size: 20
            color: Theme.muted
        }
        Flickable {
            id: descriptionScroll
            anchors.left: notesIcon.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.top: parent.top
            anchors.topMargin: 12
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 10
            contentHeight: descriptionInput.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            TextEdit {
                id: descriptionInput
                objectName: "groupDescriptionInput"
                width: descriptionScroll.width
                wrapMode: TextEdit.Wrap
                color: Theme.foreground
                selectionColor: Theme.alpha(Theme.colors.accent, 0.4)
                font.family: Theme.fontFamily
                font.pixelSize: 15 * Theme.textScale
                selectByMouse: true
                activeFocusOnTab: true
                Accessible.role: Accessible.EditableText
                Accessible.name: "Описание (необязательно)"
                Accessible.editable: true
                Accessible.multiLine: true
                Accessible.focusable: true
                // Tab moves on, as in any form; a description holds no tab character.
                Keys.onTabPressed: (event) => { memberField.input.forceActiveFocus(Qt.TabFocusReason); event.accepted = true }
                Keys.onBacktabPressed: (event) => { nameField.input.forceActiveFocus(Qt.BacktabFocusReason); event.accepted = true }
                onTextChanged: {
                    if (text.length > 500 || text.indexOf("\t") >= 0) {
                        const cursor = cursorPosition
                        text = text.replace(/\t/g, "").substring(0, 500)
                        cursorPosition = Math.min(cursor, text.length)
                    }
                    group.description = text
                }
                onCursorRectangleChanged: {
                    if (cursorRectangle.y < descriptionScroll.contentY)
                        descriptionScroll.contentY = cursorRectangle.y
                    else if (cursorRectangle.y + cursorRectangle.height > descriptionScroll.contentY + descriptionScroll.height)
                        descriptionScroll.contentY = cursorRectangle.y + cursorRectangle.height - descriptionScroll.height
                }
            }
            QuenText {
                width: parent.width
                visible: descriptionInput.length === 0
                text: "Описание (необязательно)"
                size: 15
                color: Theme.hint
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
        }
    }

    SheetSearchField {
        id: memberField
        objectName: "groupMemberField"
        anchors.top: descriptionBox.bottom
        anchors.topMargin: 12
        x: 20
        width: parent.width - 40
        hint: "Найти участников"
        onEdited: (text) => group.text = text
        onDownPressed: if (list.count > 0) { list.currentIndex = 0; list.forceActiveFocus(Qt.TabFocusReason) }
        onAccepted: if (list.count > 0) { list.currentIndex = 0; list.forceActiveFocus(Qt.TabFocusReason) }
    }

    Item {
        id: selectedRow
        anchors.top: memberField.bottom
        width: parent.width
        height: selectedCount.visible ? selectedCount.implicitHeight + 10 : 0
        QuenText {
            id: selectedCount
            objectName: "groupSelectedCount"
            x: 24
            y: 10
            width: parent.width - 48
            visible: group.selectedIds.length > 0
            text: "Выбрано: " + group.selectedIds.length
            size: 13
            weight: 600
            color: Theme.colors.accent
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Item {
        id: people
        anchors.top: selectedRow.bottom
        anchors.topMargin: 6
        anchors.bottom: createButton.top
        anchors.bottomMargin: 10
        width: parent.width

        EmptyState {
            objectName: "groupNoCandidates"
            anchors.fill: parent
            visible: group.candidates.length === 0
            icon: "group_add"
            title: "Добавьте участников"
            message: "Найдите людей или сначала добавьте их в контакты."
        }
        ListView {
            id: list
            objectName: "groupCandidates"
            anchors.fill: parent
            visible: count > 0
            clip: true
            model: group.candidates
            currentIndex: -1
            keyNavigationEnabled: true
            activeFocusOnTab: count > 0
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            Accessible.name: "Участники"
            Keys.onReturnPressed: sheet.toggleRow(currentIndex)
            Keys.onEnterPressed: sheet.toggleRow(currentIndex)
            Keys.onSpacePressed: sheet.toggleRow(currentIndex)
            Keys.onUpPressed: (event) => {
                if (currentIndex <= 0)
                    memberField.input.forceActiveFocus(Qt.BacktabFocusReason)
                else
                    decrementCurrentIndex()
            }
            onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
            delegate: Item {
                id: row
                required property int index
                required property var modelData
                readonly property bool checked: group.selectedIds.indexOf(modelData.id) >= 0
                readonly property bool current: ListView.isCurrentItem && list.activeFocus
                objectName: "candidate_" + modelData.id
                width: ListView.view.width
                height: 62
                Accessible.role: Accessible.CheckBox
                Accessible.name: modelData.displayName + ", @" + modelData.username
                Accessible.checkable: true
                Accessible.checked: checked
                Accessible.onToggleAction: group.toggle(modelData.id)
                Accessible.onPressAction: group.toggle(modelData.id)

                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    radius: 14
                    color: row.current ? Theme.alpha(Theme.colors.primary, 0.10)
                         : rowMouse.containsMouse ? Theme.colors.hover : "transparent"
                    border.width: row.current ? 2 : 0
                    border.color: Theme.colors.primary
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: { list.currentIndex = row.index; group.toggle(row.modelData.id) }
                }
                SymbolIcon {
                    id: box
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.checked ? "check_box" : "check_box_outline_blank"
                    size: 24
                    color: row.checked ? Theme.colors.primary : Theme.muted
                }
                UserAvatar {
                    id: avatar
                    anchors.left: box.right
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.modelData.displayName
                    avatarUrl: row.modelData.avatarUrl.length > 0 ? "image://media/" + encodeURIComponent(row.modelData.avatarUrl) : ""
                    online: row.modelData.online
                    radius_: 23
                }
                Column {
                    anchors.left: avatar.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    QuenText {
                        width: parent.width
                        text: row.modelData.displayName
                        size: 15
                        weight: 600
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                    }
                    QuenText {
                        width: parent.width
                        text: "@" + row.modelData.username
                        size: 13
                        color: Theme.muted
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    Rectangle {
        id: createButton
        objectName: "groupCreateButton"
        readonly property bool ready: !group.creating
        x: 20
        width: parent.width - 40
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        height: 50
        radius: 14
        activeFocusOnTab: true
        color: ready ? Theme.colors.primary : Theme.alpha(Theme.colors.primary, 0.3)
        opacity: createTap.pressed ? 0.85 : 1
        Accessible.role: Accessible.Button
        Accessible.name: createLabel.text
        Accessible.focusable: true
        Accessible.onPressAction: group.create()
        Keys.onReturnPressed: group.create()
        Keys.onEnterPressed: group.create()
        Keys.onSpacePressed: group.create()
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 2
            border.color: Theme.colors.accent
            visible: createButton.activeFocus
        }
        Row {
            anchors.centerIn: parent
            spacing: 8
            QuenText {
                id: createLabel
                anchors.verticalCenter: parent.verticalCenter
                text: group.creating ? "Создаём…" : "Создать группу"
                size: 15
                weight: 600
                wrapMode: Text.NoWrap
                color: createButton.ready ? Theme.colors.onPrimary : Theme.alpha(Theme.foreground, 0.5)
            }
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow_forward"
                size: 20
                color: createLabel.color
            }
        }
        TapHandler { id: createTap; enabled: createButton.ready; onTapped: group.create() }
    }
}
