import QtQuick
import Tavelin.Ui

// Placeholder until QR device login arrives.
QuenPage {
    objectName: "quickLoginPage"
    title: "Вход по QR-коду"
    EmptyState {
        anchors.fill: parent
        icon: "qr_code_2"
        title: "Скоро"
        message: "Быстрый вход по QR-коду появится в следующей версии."
    }
}
