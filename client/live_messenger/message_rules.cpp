/*
 * Turns a ChatMessage, or the answer of a dialog about one, into plain values for the screens:
 * texts, menu rows, a link, a file name, a deletion scope. The functions don't call each other and
 * leave their input unchanged. Where an input can be refused the result is std::nullopt, so a
 * caller has to test it before use.
 */
#include "live_messenger/message_rules.h"

namespace tavelin {

const QStringList& quickReactions()
{
    static const QStringList reactions{
        QStringLiteral("👍"), QStringLiteral("❤️"), QStringLiteral("😂"),
        QStringLiteral("😮"), QStringLiteral("😢"), QStringLiteral("🔥"),
    };
    return reactions;
}

QString messageText(const ChatMessage& message)
{
    const QString attachmentName = message.attachment ? message.attachment->name : QString();
    if (message.type == QLatin1String("image"))
        return message.text.isEmpty() ? QStringLiteral("📷 Изображение") : message.text;
    if (message.type == QLatin1String("voice"))
        return message.text.isEmpty() ? QStringLiteral("🎤 Голосовое сообщение") : message.text;
    // Video and file show the attachment's name and ignore message.text, unlike image and voice,
    // where the text wins over the marker.
    if (message.type == QLatin1String("video"))
        return attachmentName.isEmpty() ? QStringLiteral("🎬 Видео") : attachmentName;
    if (message.type == QLatin1String("file"))
        return attachmentName.isEmpty() ? QStringLiteral("📎 Файл") : attachmentName;
    return message.text;
}

QString copyText(const ChatMessage& message)
{
    if (!message.text.isEmpty())
        return message.text;
    if (message.attachment)
        return message.attachment->url;
    return {};
}

std::vector<MenuAction> menuActions(const ChatMessage& message, bool isMine)
{
    // Both pin rows carry the key "pin"; only label and icon tell pinning from unpinning.
    std::vector<MenuAction> actions{
        {QStringLiteral("reply"), QStringLiteral("Ответить"), QStringLiteral("reply"), false},
        {QStringLiteral("forward"), QStringLiteral("Переслать"), QStringLiteral("forward"), false},
        message.pinnedAt ? MenuAction{QStringLiteral("pin"), QStringLiteral("Открепить"), QStringLiteral("keep-fill"), false}
                         : MenuAction{QStringLiteral("pin"), QStringLiteral("Закрепить"), QStringLiteral("keep"), false},
        {QStringLiteral("copy"), QStringLiteral("Копировать"), QStringLiteral("content_copy"), false},
    };
    if (isMine && message.type == QLatin1String("text"))
        actions.push_back({QStringLiteral("edit"), QStringLiteral("Изменить"), QStringLiteral("edit"), false});
    actions.push_back({QStringLiteral("delete"), QStringLiteral("Удалить"), QStringLiteral("delete"), true});
    return actions;
}

bool opensMenu(const ChatMessage& message)
{
    return message.delivery != DeliveryState::failed;
}

std::optional<QUrl> openableLink(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    return url;
}

QString safeFileName(const QString& name)
{
    QString base = name;
    // lastIndexOf gives -1 for an absent separator, so the larger index is the last separator of
    // either kind. "docs\..a:b.txt" becomes "..a:b.txt" here, "..ab.txt" after the loop and
    // "ab.txt" once the leading dots are gone.
    const qsizetype slash = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        base = base.mid(slash + 1);
    QString cleaned;
    cleaned.reserve(base.size());
    for (const QChar c : base) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char(':'))
            continue;
        cleaned.append(c);
    }
    cleaned = cleaned.trimmed();
    while (cleaned.startsWith(QLatin1Char('.')))
        cleaned.remove(0, 1);
    if (cleaned.isEmpty())
        return QStringLiteral("Вложение");
    return cleaned;
}

std::optional<bool> deleteScope(const QString& answer, bool isMine)
{
    if (answer == QLatin1String("me"))
        return false;
    // "everyone" for someone else's message falls through to nullopt; it is not narrowed to "me".
    if (answer == QLatin1String("everyone") && isMine)
        return true;
    return std::nullopt;
}

std::optional<QString> editedText(const QString& answer)
{
    // The trim serves only the blank test; the answer is returned with its outer spaces.
    if (answer.trimmed().isEmpty())
        return std::nullopt;
    return answer;
}

} // namespace tavelin
