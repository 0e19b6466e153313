import QtQuick
import QtQuick.Dialogs

// Asks where to keep a decrypted copy of an encrypted attachment: it is written only where
// the user chooses, never into a folder other programs share. Loaded only when needed, so the
// conversation does not pay for the dialog module up front. `selectedFile` comes in as the
// suggestion (the downloads folder and the attachment's name).
FileDialog {
    title: "Сохранить вложение"
    fileMode: FileDialog.SaveFile
}
