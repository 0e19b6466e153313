import QtQuick
import QtQuick.Dialogs
import Tavelin.Ui

// EditProfile: later editing of the public profile; a side panel on wide windows.
QuenPage {
    id: page
    objectName: "editProfilePage"
    property var backend: null
    readonly property alias model: vm
    title: "Редактировать профиль"
    sidePanel: true
    initialFocus: nameField

    function chooseAvatar() {
        if (!vm.uploading)
            picker.open()
    }

    EditProfileViewModel {
        id: vm
        backend: page.backend
        onSaved: Quen.closePage(page)
    }

    FileDialog {
        id: picker
        title: "Фото профиля"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.heic)", "Все файлы (*)"]
        onAccepted: vm.chooseAvatar(selectedFile)
    }

    PageBody {
        anchors.fill: parent

        Item {
            objectName: "editAvatar"
            width: parent.width
            height: 96
            Item {
                id: avatar
                objectName: "editAvatarButton"
                width: 96
                height: 96
                anchors.horizontalCenter: parent.horizontalCenter
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: "Фото профиля"
                Accessible.description: vm.uploading ? "Загрузка…" : "Нажмите на фото, чтобы выбрать аватар."
                Accessible.focusable: true
                Accessible.onPressAction: page.chooseAvatar()
                Keys.onReturnPressed: page.chooseAvatar()
                Keys.onEnterPressed: page.chooseAvatar()
                Keys.onSpacePressed: page.chooseAvatar()
                readonly property bool pictureShown: vm.avatarUrl.length > 0 && picture.status === Image.Ready
                Avatar {
                    anchors.fill: parent
                    radius_: 48
                    name: vm.name.trim().length > 0 ? vm.name : "Я"
                    color: "#14B8A6"
                    visible: !avatar.pictureShown
                }
                Image {
                    id: picture
                    anchors.fill: parent
                    source: vm.avatarUrl
                    fillMode: Image.PreserveAspectCrop
                    sourceSize: Qt.size(192, 192)
                    asynchronous: true
                    visible: false
                }
                RoundedClip { anchors.fill: parent; sourceItem: picture; radius: 48; visible: avatar.pictureShown }
                Rectangle {
                    width: 30
                    height: 30
                    radius: 15
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    color: Theme.colors.primary
                    border.width: 2
                    border.color: Theme.colors.surface
                    Spinner { anchors.centerIn: parent; width: 14; height: 14; visible: vm.uploading; color: Theme.onAccent }
                    SymbolIcon { anchors.centerIn: parent; visible: !vm.uploading; name: "photo_camera"; size: 16; color: Theme.onAccent }
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: width / 2
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.colors.accent
                    visible: avatar.activeFocus
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.chooseAvatar()
                }
            }
        }
        Item { width: 1; height: 10 }
        QuenText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Нажмите на фото, чтобы выбрать аватар."
            size: 12
            color: Theme.muted
        }
        Item { width: 1; height: 20 }
        SectionLabel { text: "Личная информация"; Accessible.role: Accessible.Heading; Accessible.name: text }
        QuenField {
            id: nameField
            objectName: "nameField"
            label: "Имя"
            maximumLength: 80
            text: vm.name
            error: vm.nameError
            onTextChanged: vm.name = text
            onAccepted: vm.save()
        }
        Item { width: 1; height: 12 }
        QuenField {
            objectName: "usernameField"
            label: "Имя пользователя"
            prefix: "@"
            maximumLength: 32
            text: vm.username
            error: vm.usernameError
            onTextChanged: vm.username = text
            onAccepted: vm.save()
        }
        Item { width: 1; height: 12 }
        QuenField {
            objectName: "bioField"
            label: "О себе"
            maximumLength: 500
            lines: 4
            text: vm.bio
            onTextChanged: vm.bio = text
        }
        Item { width: 1; height: 12 }
        QuenText {
            objectName: "editProfileError"
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            visible: vm.error.length > 0
            width: parent.width
            text: vm.error
            size: 13
            color: Theme.colors.error
        }
        Item { width: 1; height: 12 }
        QuenButton {
            objectName: "saveButton"
            width: parent.width
            label: vm.saving ? "Сохранение…" : "Сохранить"
            action: vm.saving ? null : () => vm.save()
        }
    }
}
