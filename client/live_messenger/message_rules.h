#pragma once

#include "models/chat_message.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

namespace tavelin {

// What a message bubble shows and offers, apart from how it is drawn: the text that stands for
// a message, what its menu holds, what a copy puts on the clipboard, and which links a bot
// button may open.

// The quick reactions of the message menu, in the order they are shown.
const QStringList& quickReactions();

// The text that stands for a message in its bubble and in a reply preview: the text, or a
// marker of its kind ("📷 Изображение", the file's name, …) when there is none.
QString messageText(const ChatMessage& message);

// What "Копировать" puts on the clipboard: the text; without one the attachment's address;
// without either, nothing.
QString copyText(const ChatMessage& message);

// One action row of the message menu.
struct MenuAction {
    QString key;   // "reply", "forward", "pin", "copy", "edit", "delete"
    QString label; // as shown
    QString icon;  // a symbol of the design system
    bool destructive = false;

    bool operator==(const MenuAction&) const = default;
};

// The rows of the menu of a message, in order. Editing is offered only for one's own text
// messages; pinning reads "Открепить" once the message is pinned.
std::vector<MenuAction> menuActions(const ChatMessage& message, bool isMine);

// The long press of a failed message retries it instead of opening the menu.
bool opensMenu(const ChatMessage& message);

// A bot button's link, when it may be handed to the browser: an absolute http or https
// address with a host. Anything else (file:, javascript:, a custom scheme, a relative or
// malformed text) is refused: a bot must not make the desktop open local files or programs.
std::optional<QUrl> openableLink(const QString& text);

// The file name an attachment is stored under when it is opened or saved: the attachment's
// name without any folder part, control character or leading dot; "Вложение" when nothing is
// left.
QString safeFileName(const QString& name);

// The argument of deleteMessage for a delete dialog's answer: "everyone" only for one's own
// messages, "me" always; anything else (a dismissal) means no deletion.
std::optional<bool> deleteScope(const QString& answer, bool isMine);

// The text an edit dialog's answer is saved with, or none when it changes nothing (blank).
std::optional<QString> editedText(const QString& answer);

} // namespace tavelin
