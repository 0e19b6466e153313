import QtQuick
import Tavelin.Ui

// AuthPage: e-mail code sign-in and the first step of registration.
QuenPage {
    id: page
    objectName: "authPage"
    property var backend: null
    property bool registration: false
    readonly property alias model: vm
    // Each step starts with the keyboard in its field.
    initialFocus: vm.sent ? codeField : emailField
    readonly property bool codeStep: vm.sent
    readonly property bool busy: vm.busy
    // Later in the same turn: the step's field is shown and enabled only once every binding
    // has followed the change.
    onCodeStepChanged: Qt.callLater(page.focusStep)
    // Back from a request (a wrong code, a refused address): the keyboard returns to the field,
    // the caret after what was typed.
    onBusyChanged: if (!busy) Qt.callLater(page.focusStep)
    function focusStep() {
        if (page.visible && !vm.busy)
            page.takeFocus()
    }

    AuthViewModel {
        id: vm
        backend: page.backend
        registration: page.registration
        onVerified: Quen.popToRoot()
        onCodeChanged: if (codeField.text !== vm.code) codeField.text = vm.code
    }

    FormCard {
        id: form
        anchors.fill: parent

        // The three blocks are spread over the height of a phone screen.
        readonly property real spare: wide ? 0 : Math.max(0, height - 84 - heading.height - inputs.height - buttons.height)

        Column {
            id: heading
            width: parent.width
            spacing: 0
            QuenLogo { size: form.wide ? 64 : 56 }
            Item { width: 1; height: 20 }
            QuenText {
                objectName: "authTitle"
                Accessible.role: Accessible.Heading
                Accessible.name: text
                width: parent.width
                text: vm.title
                size: 26
                weight: 700
            }
            Item { width: 1; height: 8 }
            QuenText {
                objectName: "authSubtitle"
                width: parent.width
                text: vm.subtitle
                color: Theme.muted
            }
            Item { width: 1; height: 28 }
        }
        Item { width: 1; height: form.spare / 2 }

        Column {
            id: inputs
            width: parent.width
            spacing: 8
            QuenField {
                id: emailField
                objectName: "emailField"
                visible: !vm.sent
                label: "Email"
                hint: "name@example.com"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                formError: vm.sent ? "" : vm.error
                enabled: !vm.busy
                onTextChanged: vm.email = text
                onAccepted: vm.submit()
            }
            QuenField {
                id: codeField
                objectName: "codeField"
                visible: vm.sent
                label: "Код из письма"
                hint: "000000"
                inputMethodHints: Qt.ImhDigitsOnly
                horizontalAlignment: TextInput.AlignHCenter
                letterSpacing: 8
                formError: vm.sent ? vm.error : ""
                enabled: !vm.busy
                onTextChanged: {
                    const typed = text
                    const typedCaret = cursorPosition   // before the model answers and resets the text
                    vm.code = typed
                    if (typed === vm.code)
                        return
                    // A refused character leaves the caret where it was typed: it moves back by
                    // as many characters as were refused before it.
                    const caret = Math.min(typed.substring(0, typedCaret).replace(/[^0-9]/g, "").length,
                                           vm.code.length)
                    text = vm.code
                    cursorPosition = caret
                }
                onAccepted: vm.submit()
            }
            QuenText {
                objectName: "authError"
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                width: parent.width
                visible: vm.error.length > 0
                text: vm.error
                size: 13
                color: Theme.colors.error
            }
            Item { width: 1; height: 12 }
        }
        Item { width: 1; height: form.spare / 2 }

        Column {
            id: buttons
            width: parent.width
            spacing: 10
            QuenButton {
                objectName: "mainButton"
                width: parent.width
                label: vm.sent ? "Подтвердить" : "Получить код"
                busy: vm.busy
                action: () => vm.submit()
            }
            TextButton {
                objectName: "resendButton"
                visible: vm.sent
                anchors.horizontalCenter: parent.horizontalCenter
                text: vm.resendLabel
                enabled: vm.resendEnabled
                onClicked: vm.resend()
            }
            TextButton {
                objectName: "changeAddressButton"
                visible: vm.sent
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Изменить email"
                color: Theme.muted
                enabled: !vm.busy
                onClicked: vm.changeAddress()
            }
            Rectangle {
                id: qrButton
                objectName: "qrButton"
                visible: !vm.sent
                width: parent.width
                height: form.wide ? 48 : 50
                radius: form.wide ? 12 : 14
                color: qrMouse.containsMouse || activeFocus ? Theme.colors.hover : "transparent"
                border.width: activeFocus ? 2 : 1
                border.color: activeFocus ? Theme.colors.accent : Theme.alpha(Theme.colors.primary, 0.5)
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: "Быстрый вход по QR-коду"
                Accessible.focusable: true
                Accessible.onPressAction: page.openQuickLogin()
                Keys.onReturnPressed: page.openQuickLogin()
                Keys.onEnterPressed: page.openQuickLogin()
                Keys.onSpacePressed: page.openQuickLogin()
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    SymbolIcon { name: "qr_code_2"; size: 20; color: Theme.colors.primary; anchors.verticalCenter: parent.verticalCenter }
                    QuenText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Быстрый вход по QR-коду"
                        weight: 600
                        color: Theme.colors.primary
                        wrapMode: Text.NoWrap
                    }
                }
                MouseArea {
                    id: qrMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.openQuickLogin()
                }
            }
            QuenText {
                visible: !vm.sent
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Без пароля и номера телефона"
                size: 12
                color: Theme.muted
            }
            TextButton {
                objectName: "modeLink"
                visible: !vm.sent
                anchors.horizontalCenter: parent.horizontalCenter
                text: vm.modeLinkText
                // Opened by its file, so that the page belongs to the application and not to
                // this one, which the root replaces as soon as the session starts.
                onClicked: Quen.openPage(Qt.resolvedUrl("AuthPage.qml"),
                                         { backend: page.backend, registration: !page.registration })
            }
        }
    }

    function openQuickLogin() {
        Quen.openPage(Qt.resolvedUrl("../app/QuickLoginPage.qml"), {})
    }
}
