import QtQuick
import QtQuick.Window
import QtQuick.Dialogs
import Tavelin.Ui

// RegistrationPage: the last step of creating an account.
QuenPage {
    id: page
    objectName: "registrationPage"
    property var backend: null
    readonly property alias model: vm
    initialFocus: form.wide ? fullNameField : firstNameField
    // Switching between the wide and the narrow form keeps the keyboard in the form.
    readonly property bool wideForm: form.wide
    onWideFormChanged: Qt.callLater(() => {
        const focused = page.Window.activeFocusItem
        if (page.visible && (!focused || !focused.visible))
            page.takeFocus()
    })

    RegistrationViewModel {
        id: vm
        backend: page.backend
        wide: form.wide
        onSaved: Quen.popToRoot()
    }

    function chooseAvatar() {
        if (!vm.uploading)
            picker.open()
    }

    FileDialog {
        id: picker
        title: "Фото профиля"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.heic)", "Все файлы (*)"]
        onAccepted: vm.chooseAvatar(selectedFile)
    }

    FormCard {
        id: form
        anchors.fill: parent
        columnSpacing: 14

        // Wide layout
        QuenLogo { visible: form.wide; size: 64 }
        Column {
            visible: form.wide
            width: parent.width
            spacing: 8
            QuenText {
                objectName: "registrationTitle"; width: parent.width; text: "Регистрация Tavelin"; size: 26; weight: 700
                Accessible.role: Accessible.Heading; Accessible.name: text
            }
            QuenText { width: parent.width; text: "Создайте новый аккаунт за пару шагов"; color: Theme.muted }
        }

        // Narrow layout
        Row {
            visible: !form.wide
            spacing: 10
            QuenText {
                objectName: "registrationTitleNarrow"; text: "Регистрация"; size: 26; weight: 700; wrapMode: Text.NoWrap
                Accessible.role: Accessible.Heading; Accessible.name: text
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: badge.implicitWidth + 16
                height: 24
                radius: 12
                color: Theme.alpha(Theme.colors.primary, 0.14)
                QuenText { id: badge; anchors.centerIn: parent; text: "Шаг 3 из 3"; size: 11; weight: 600; color: Theme.colors.primary; wrapMode: Text.NoWrap }
            }
        }
        Row {
            visible: !form.wide
            spacing: 14
            Item {
                objectName: "avatarButton"
                width: 66
                height: 66
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: "Фото профиля"
                Accessible.description: vm.uploading ? "Загрузка…" : "Рекомендуется квадратное изображение"
                Accessible.focusable: true
                Accessible.onPressAction: page.chooseAvatar()
                Keys.onReturnPressed: page.chooseAvatar()
                Keys.onEnterPressed: page.chooseAvatar()
                Keys.onSpacePressed: page.chooseAvatar()
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.colors.accent
                    visible: parent.activeFocus
                }
                UserAvatar {
                    anchors.centerIn: parent
                    name: vm.firstName.trim().length > 0 ? vm.firstName : "Я"
                    avatarUrl: vm.avatarUrl
                    radius_: 32
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 34
                    height: 34
                    radius: 17
                    color: Theme.alpha("#09090B", 0.7)
                    Spinner { anchors.centerIn: parent; visible: vm.uploading; color: "white" }
                    FigmaIcon { anchors.centerIn: parent; visible: !vm.uploading; name: "registration-imgCamera"; size: 20 }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.chooseAvatar()
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                QuenText { text: "Фото профиля"; weight: 600; wrapMode: Text.NoWrap }
                QuenText { text: "Рекомендуется квадратное изображение"; size: 12; color: Theme.muted; wrapMode: Text.NoWrap }
            }
        }

        QuenField {
            id: fullNameField
            objectName: "fullNameField"
            visible: form.wide
            label: "Ваше имя"
            hint: "Анна Смирнова"
            error: vm.firstNameError
            onTextChanged: if (form.wide) vm.firstName = text
            onAccepted: vm.save()
        }
        Row {
            visible: !form.wide
            width: parent.width
            spacing: 10
            QuenField {
                id: firstNameField
                objectName: "firstNameField"
                width: (parent.width - 10) / 2
                label: "Имя"
                hint: "Анна"
                error: vm.firstNameError
                onTextChanged: if (!form.wide) vm.firstName = text
                onAccepted: vm.save()
            }
            QuenField {
                objectName: "lastNameField"
                width: (parent.width - 10) / 2
                label: "Фамилия"
                hint: "Смирнова"
                onTextChanged: vm.lastName = text
                onAccepted: vm.save()
            }
        }
        QuenField {
            objectName: "usernameField"
            label: "Имя пользователя"
            hint: "anna_smirnova"
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhLatinOnly
            error: vm.usernameError
            onTextChanged: vm.username = text
            onAccepted: vm.save()
        }
        ReadOnlyBox {
            label: "Email"
            value: vm.emailText
        }
        QuenText {
            visible: form.wide
            width: parent.width
            text: "Email подтверждён одноразовым кодом"
            size: 12
            color: Theme.muted
        }
        QuenField {
            objectName: "aboutField"
            visible: !form.wide
            label: "О себе"
            hint: "Расскажите немного о себе"
            lines: 3
            onTextChanged: vm.about = text
        }
        QuenText {
            visible: !form.wide
            width: parent.width
            text: "Адрес email подтверждён. Имя пользователя поможет друзьям найти вас."
            size: 12
            color: Theme.muted
        }
        QuenText {
            objectName: "registrationError"
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            visible: vm.error.length > 0
            width: parent.width
            text: vm.error
            size: 13
            color: Theme.colors.error
        }
        QuenButton {
            objectName: "registerButton"
            width: parent.width
            label: form.wide ? "Зарегистрироваться" : "Создать аккаунт"
            busy: vm.saving
            action: () => vm.save()
        }
        TextButton {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Уже есть аккаунт? Войти"
            // By its file: the page belongs to the application, not to this one, which the root
            // replaces once the session changes.
            onClicked: Quen.openPage(Qt.resolvedUrl("../auth/AuthPage.qml"), { backend: page.backend, registration: false })
        }
    }
}
