/*
 * Carries out what the user does with one message of the chat m_chatId: reactions, pinning,
 * editing, deleting, forwarding, bot buttons and attachments. Callers pass a message id, which
 * _message() looks up in AppState's current list, so an id no longer there does nothing. The
 * public calls hand a coroutine to _start(), which counts it as pending until it ends, and the
 * outcome reaches the user through noticeRequested. The models of forward targets are built on
 * demand and dropped whenever the state or chat changes. Attachment files are written on a worker
 * thread, then opened through m_openUrl or left where the user chose.
 */
#include "live_messenger/message_actions.h"

#include "live_messenger/chat_list_model.h"
#include "live_messenger/message_rules.h"
#include "state/background_task.h"
#include "ui/common/error_text.h"

#include <QCoro/QCoroFuture>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

namespace tavelin {

namespace {

// The main chat list without one chat: where a message of that chat may be forwarded.
class OtherChats final : public QSortFilterProxyModel {
public:
    explicit OtherChats(QString excluded) : m_excluded(std::move(excluded)) {}

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        return index.data(ChatListModel::IdRole).toString() != m_excluded;
    }

private:
    // Fixed at construction, so another chat needs a new filter; _rebuildTargets() sees to that.
    QString m_excluded;
};

// Writes the bytes to a file only this user can read, in a folder only this user can enter.
// Runs on a worker: a file may be 50 MiB.
bool writePrivateFile(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    QDir folder = info.dir();
    // Creates the folder itself along with missing parents, and also succeeds when it already
    // exists.
    if (!folder.mkpath(QStringLiteral(".")))
        return false;
    // On Unix the owner's execute bit is what allows entering a folder; without it the file inside
    // could not be reached.
    QFile::setPermissions(folder.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // QSaveFile writes to a temporary file and gives it the final name in commit(), so a
    // half-written file does not appear under path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set while the file is still empty, so the bytes go into a file already narrowed to its
    // owner.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

// Writes where the user chose, replacing what is there only once the whole file is written.
bool writeChosenFile(const QString& path, const QByteArray& bytes)
{
    // Unlike writePrivateFile(), this creates no folder and sets no permissions, since the place
    // is the user's own choice.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // After a short write, as on a full disk, commit() is not reached and the temporary file is
    // discarded, leaving the old file as it was.
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

} // namespace

// Opening goes through a stored function, and the callers treat an empty one like an opening that
// failed.
MessageActions::MessageActions(QObject* parent)
    : QObject(parent)
    , m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
}

MessageActions::~MessageActions() = default;

void MessageActions::setState(AppState* state)
{
    if (m_state == state)
        return;
    m_state = state;
    // Dropped before stateChanged goes out, so a handler that reads forwardTargets() gets models
    // built from the new state.
    _rebuildTargets();
    Q_EMIT stateChanged();
}

void MessageActions::setChatId(const QString& chatId)
{
    if (m_chatId == chatId)
        return;
    m_chatId = chatId;
    _rebuildTargets();
    Q_EMIT chatIdChanged();
}

QStringList MessageActions::quickReactions() const
{
    // The qualifier is needed: the bare name would find this method and call itself without end.
    // The other methods named like a free function qualify it too, as class scope hides the free
    // one.
    return tavelin::quickReactions();
}

// Null while there is no state. The chat list and the filter over it are made on the first read
// and kept for later ones; this object owns both.
QAbstractItemModel* MessageActions::forwardTargets()
{
    if (!m_targets && m_state) {
        m_chatList = std::make_unique<ChatListModel>(*m_state, ChatListModel::Which::Main);
        m_targets = std::make_unique<OtherChats>(m_chatId);
        m_targets->setSourceModel(m_chatList.get());
    }
    return m_targets.get();
}

void MessageActions::_rebuildTargets()
{
    if (!m_targets && !m_chatList)
        return;
    // Built again on the next read, for the new state or chat.
    m_targets.reset();
    // The source list goes after the filter that reads from it.
    m_chatList.reset();
    Q_EMIT forwardTargetsChanged();
}

void MessageActions::setLineHeight(QQuickTextDocument* document, qreal factor) const
{
    if (!document || !document->textDocument())
        return;
    QTextDocument* text = document->textDocument();
    // A format change makes the item report a changed text: apply only what differs, so the
    // call made from that report ends there.
    const qreal wanted = factor * 100;
    bool differs = false;
    // One differing block is enough to stop the walk, because the whole document is then formatted
    // in one step.
    for (QTextBlock block = text->begin(); block.isValid() && !differs; block = block.next())
        differs = block.blockFormat().lineHeightType() != QTextBlockFormat::ProportionalHeight
            || !qFuzzyCompare(block.blockFormat().lineHeight(), wanted);
    if (!differs)
        return;
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(wanted, QTextBlockFormat::ProportionalHeight);
    // Merging changes the line height alone; setting the format instead would wipe alignment,
    // indents and other block properties.
    cursor.mergeBlockFormat(format);
}

// Leaves out the current chat as OtherChats does, but reads the state directly, so no model has to
// be built.
QStringList MessageActions::forwardTargetIds() const
{
    QStringList ids;
    if (!m_state)
        return ids;
    for (const ChatPtr& chat : m_state->chats())
        if (chat->id != m_chatId)
            ids << chat->id;
    return ids;
}

QString MessageActions::attachmentFolder() const
{
    if (!m_attachmentFolder.isEmpty())
        return m_attachmentFolder;
    // Files in a cache may be cleared between calls, so _openAttachment() checks for each one
    // before using it.
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/attachments");
}

// Searches from the back, so a message near the end of a long list is found in a few steps. The
// result is a copy, which an operation can hold across its wait while the list changes.
std::optional<ChatMessage> MessageActions::_message(const QString& messageId) const
{
    if (!m_state || messageId.isEmpty())
        return std::nullopt;
    const AppState::MessageList* list = m_state->messagesOf(m_chatId);
    if (!list)
        return std::nullopt;
    for (auto it = list->rbegin(); it != list->rend(); ++it)
        if ((*it)->id == messageId)
            return **it;
    return std::nullopt;
}

bool MessageActions::_isMine(const ChatMessage& message) const
{
    // An empty sender id belongs to nobody. Without that test it would equal an empty current user
    // id, and the message would pass for the user's own.
    return m_state && !message.senderId.isEmpty() && message.senderId == m_state->currentUserId();
}

QVariantList MessageActions::menuActions(const QString& messageId) const
{
    QVariantList rows;
    const std::optional<ChatMessage> message = _message(messageId);
    if (!message)
        return rows;
    // Each action becomes a map because QML reads its fields by name.
    for (const MenuAction& action : tavelin::menuActions(*message, _isMine(*message))) {
        QVariantMap row;
        row.insert(QStringLiteral("key"), action.key);
        row.insert(QStringLiteral("label"), action.label);
        row.insert(QStringLiteral("icon"), action.icon);
        row.insert(QStringLiteral("destructive"), action.destructive);
        rows << row;
    }
    return rows;
}

bool MessageActions::opensMenu(const QString& messageId) const
{
    const std::optional<ChatMessage> message = _message(messageId);
    return message && tavelin::opensMenu(*message);
}

QString MessageActions::copyText(const QString& messageId) const
{
    const std::optional<ChatMessage> message = _message(messageId);
    return message ? tavelin::copyText(*message) : QString();
}

void MessageActions::copy(const QString& messageId, const QString& selection)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // Selected text wins over the message's own copy text.
    clipboard->setText(selection.isEmpty() ? copyText(messageId) : selection);
}

void MessageActions::_start(QCoro::Task<> task)
{
    // Raised before the work is handed over, because a task that has already finished would lower
    // the count during the call below.
    ++m_pending;
    Q_EMIT pendingChanged();
    QPointer<MessageActions> self(this);
    // The lambda captures nothing on purpose: a coroutine keeps its parameters in its own frame,
    // while captures would be gone with the lambda once _start() returns.
    auto run = [](QCoro::Task<> work, QPointer<MessageActions> owner) -> QCoro::Task<> {
        co_await std::move(work);
        // This object may have been destroyed during the work. The count comes down only after a
        // normal return, so an operation has to turn its exceptions into notices itself.
        if (owner) {
            --owner->m_pending;
            Q_EMIT owner->pendingChanged();
        }
    };
    startInBackground(run(std::move(task), self));
}

// QCoro tasks start at once, so _retry() has run up to its first wait before _start() is entered.
// The message is therefore looked up at the moment of the call, and a task stopped by its checks
// still raises and lowers the pending count once. The same holds for the calls below.
void MessageActions::retry(const QString& messageId) { _start(_retry(messageId)); }
void MessageActions::toggleReaction(const QString& messageId, const QString& emoji)
{
    _start(_toggleReaction(messageId, emoji));
}
void MessageActions::togglePinned(const QString& messageId) { _start(_togglePinned(messageId)); }
void MessageActions::edit(const QString& messageId, const QString& text) { _start(_edit(messageId, text)); }
void MessageActions::remove(const QString& messageId, const QString& answer) { _start(_remove(messageId, answer)); }
void MessageActions::forward(const QString& messageId, const QStringList& chatIds)
{
    _start(_forward(messageId, chatIds));
}
void MessageActions::pressBotButton(const QString& messageId, int row, int column)
{
    _start(_pressBotButton(messageId, row, column));
}
void MessageActions::openAttachment(const QString& messageId) { _start(_openAttachment(messageId)); }
void MessageActions::saveAttachment(const QString& messageId, const QUrl& target)
{
    _start(_saveAttachment(messageId, target));
}

// Every operation below: find the message, run the one AppState operation, and after the wait
// speak only if this object (the bubble's) is still there.

QCoro::Task<> MessageActions::_retry(QString messageId)
{
    // Taken before the first wait, while this object surely exists. The id is a by-value parameter
    // for a similar reason: a reference could dangle once the coroutine is suspended.
    QPointer<MessageActions> self(this);
    QPointer<AppState> state = m_state;
    const std::optional<ChatMessage> message = _message(messageId);
    // Only a message whose delivery failed is sent again; for another one the call ends without a
    // notice.
    if (!state || !message || message->delivery != DeliveryState::failed)
        co_return;
    QString failure;
    try {
        auto sending = state->retryMessage(*message);
        co_await std::move(sending);
    } catch (...) {
        // Called inside the handler, while the exception is still the current one; it is given no
        // other source for the text.
        failure = currentErrorText();
    }
    if (self && !failure.isEmpty())
        Q_EMIT self->noticeRequested(failure);
}

QCoro::Task<> MessageActions::_toggleReaction(QString messageId, QString emoji)
{
    QPointer<MessageActions> self(this);
    QPointer<AppState> state = m_state;
    const std::optional<ChatMessage> message = _message(messageId);
    if (!state || !message || emoji.isEmpty())
        co_return;
    QString failure;
    try {
        auto toggling = state->toggleReaction(*message, emoji);
        co_await std::move(toggling);
    } catch (...) {
        failure = currentErrorText();
    }
    if (self && !failure.isEmpty())
        Q_EMIT self->noticeRequested(failure);
}

QCoro::Task<> MessageActions::_togglePinned(QString messageId)
{
    QPointer<MessageActions> self(this);
    QPointer<AppState> state = m_state;
    const std::optional<ChatMessage> message = _message(messageId);
    if (!state || !message)
        co_return;
    QString failure;
    try {
        // The new value is the opposite of what the copy held when the call came: with pinnedAt
        // set, false is sent and the message is unpinned.
        auto pinning = state->setMessagePinned(*message, !message->pinnedAt.has_value());
        co_await std::move(pinning);
    } catch (...) {
        failure = currentErrorText();
    }
    if (self && !failure.isEmpty())
        Q_EMIT self->noticeRequested(failure);
}

QCoro::Task<> MessageActions::_edit(QString messageId, QString text)
{
    QPointer<MessageActions> self(this);
    QPointer<AppState> state = m_state;
    const std::optional<ChatMessage> message = _message(messageId);
    // No value means the text is not an acceptable edit. The call then ends silently, as it does
    // for a message of someone else.
    const std::optional<QString> edited = editedText(text);
    if (!state || !message || !edited || !_isMine(*message))
        co_return;
    QString failure;
    try {
        auto editing = state->editMessage(*message, *edited);
        co_await std::move(editing);
    } catch (...) {
        failure = currentErrorText();
    }
    if (self && !failure.isEmpty())
        Q_EMIT self->noticeRequested(failure);
}

QCoro::Task<> MessageActions::_remove(QString messageId, QString answer)
{
    QPointer<MessageActions> self(this);
    QPointer<AppState> state = m_state;
    const std::optional<ChatMessage> message = _message(messageId);
    if (!state || !message)
        co_return;
    // Three outcomes: no value deletes nothing, false and true both delete with that scope. The
    // test below must stay on the optional, since false is a real answer.
    const std::optional<bool> everyone = deleteScope(answer, _isMine(*message));
    if (!everyone)
        co_return;
    QString failure;
    try {
        auto deleting = state->deleteMessage(*message, *everyone);
        co_await std::move(deleting);
    } catch (...) {
        failure = currentErrorText();
    }
    if (self && !failure.isEmpty())
        Q_EMIT self->noticeRequested(failure);
}

QCoro::Task<> MessageActions::_forward(QString messageId, QStringList chatIds)
{
    QPointer<MessageActions> self(this);
    QPointer<AppState> state = m_state;
    const std::optional<ChatMessage> message = _message(messageId);
    if (!state || !message || chatIds.isEmpty())
        co_return;
    QString failure;
    try {
        // All chosen chats go in one operation, so a failure gives one notice however many there
        // are.
        auto forwarding = state->forwardMessage(*message, chatIds);
        co_await std::move(forwarding);
    } catch (...) {
        failure = currentErrorText();
    }
    if (self && !failure.isEmpty())
        Q_EMIT self->noticeRequested(failure);
}

QCoro::Task<> MessageActions::_pressBotButton(QString messageId, int row, int column)
{
    QPointer<MessageActions> self(this);
    QPointer<AppState> state = m_state;
    const std::optional<ChatMessage> message = _message(messageId);
    // The order matters: row has to be known valid before inlineKeyboard[row] is read to check
    // column. With two rows of three buttons, row 2 or column 3 ends the call.
    if (!state || !message || row < 0 || column < 0 || row >= static_cast<int>(message->inlineKeyboard.size())
        || column >= static_cast<int>(message->inlineKeyboard[static_cast<std::size_t>(row)].size()))
        co_return;
    const InlineBotButton button =
        message->inlineKeyboard[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    // A button with a link only opens it, even when it also carries callback data.
    if (button.url) {
        const std::optional<QUrl> link = openableLink(*button.url);
        // A link that is refused and one that cannot be opened give the same notice. Nothing has
        // been awaited yet, so this object needs no check before the signal.
        if (!link || !m_openUrl || !m_openUrl(*link))
            Q_EMIT noticeRequested(QStringLiteral("Не удалось открыть ссылку."));
        co_return;
    }
    if (!button.callbackData)
        co_return;
    // A flag is enough because the cause is not shown. Success gets a notice here too, unlike for
    // reactions, pins and edits, which report failures alone.
    bool failed = false;
    try {
        auto calling = state->sendBotCallback(*message, *button.callbackData);
        co_await std::move(calling);
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    Q_EMIT self->noticeRequested(failed ? QStringLiteral("Бот временно недоступен.")
                                        : QStringLiteral("Команда отправлена боту."));
}

QCoro::Task<> MessageActions::_openAttachment(QString messageId)
{
    QPointer<MessageActions> self(this);
    QPointer<AppState> state = m_state;
    const std::optional<ChatMessage> message = _message(messageId);
    const QString cannotOpen = QStringLiteral("Не удалось открыть вложение.");
    if (!state || !message)
        co_return;
    if (!message->attachment || message->attachment->url.isEmpty()) {
        Q_EMIT noticeRequested(cannotOpen);
        co_return;
    }
    const MessageAttachment attachment = *message->attachment;
    if (attachment.encryption) {
        // Decrypted bytes never go where other programs read: the user picks the place.
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // Nothing is downloaded yet: the signal suggests a name in the downloads folder, and
        // saveAttachment() fetches the bytes once it is called with a target.
        Q_EMIT saveRequested(messageId, QUrl::fromLocalFile(downloads + QLatin1Char('/') + safeFileName(attachment.name)),
                             attachment.mimeType);
        co_return;
    }
    const QUrl address(attachment.url);
    // A file already on this computer is opened where it lies, without a copy in the cache.
    if (address.isLocalFile()) {
        if (!m_openUrl || !m_openUrl(address))
            Q_EMIT noticeRequested(cannotOpen);
        co_return;
    }
    // The service's files need the session to be read, which the desktop's programs do not
    // have: the file is fetched here and handed over from this application's own cache.
    const QByteArray digest = QCryptographicHash::hash(attachment.url.toUtf8(), QCryptographicHash::Sha256).toHex();
    // Each address gets a folder named by the first 32 hex digits of its hash, 128 bits. Two
    // different attachments called report.pdf thus stay apart and keep their names, while the same
    // address leads back to the same file.
    const QString path = attachmentFolder() + QLatin1Char('/') + QString::fromLatin1(digest.left(32)) + QLatin1Char('/')
        + safeFileName(attachment.name);
    bool ok = false;
    // A file found here counts as complete, because writePrivateFile() gives it this name only
    // after all bytes are written. Writing it in place would break that and open cut-off files.
    if (QFileInfo::exists(path)) {
        ok = true;
    } else {
        try {
            auto downloading = state->downloadAttachmentBytes(attachment.url, attachment, message->chatId);
            const QByteArray bytes = co_await std::move(downloading);
            // With the bubble gone nobody waits for the file, so the bytes are dropped unwritten.
            if (!self)
                co_return;
            // Started apart from the co_await: g++ 12 destroys a capturing lambda written in
            // a co_await operand twice.
            QFuture<bool> writing = QtConcurrent::run([path, bytes] { return writePrivateFile(path, bytes); });
            // The worker has its own copies of the path and bytes, so this object may go away
            // during the write.
            ok = co_await writing;
        } catch (...) {
            ok = false;
        }
    }
    if (!self)
        co_return;
    // Opening is tried only when the file is there; a failed download, write or opening all end in
    // the same notice.
    if (!ok || !m_openUrl || !m_openUrl(QUrl::fromLocalFile(path)))
        Q_EMIT noticeRequested(cannotOpen);
}

QCoro::Task<> MessageActions::_saveAttachment(QString messageId, QUrl target)
{
    QPointer<MessageActions> self(this);
    QPointer<AppState> state = m_state;
    const std::optional<ChatMessage> message = _message(messageId);
    // The target must be a local file, since toLocalFile() gives an empty path for other
    // addresses.
    if (!state || !message || !message->attachment || !target.isLocalFile())
        co_return;
    const MessageAttachment attachment = *message->attachment;
    const QString path = target.toLocalFile();
    QString failure;
    try {
        // Fetched anew, neither reading nor filling the cache used by _openAttachment(), so the
        // bytes of an encrypted attachment are written to the chosen place alone.
        auto downloading = state->downloadAttachmentBytes(attachment.url, attachment, message->chatId);
        const QByteArray bytes = co_await std::move(downloading);
        if (!self)
            co_return;
        QFuture<bool> writing = QtConcurrent::run([path, bytes] { return writeChosenFile(path, bytes); });
        const bool written = co_await writing;
        // writeChosenFile() reports failure by its result and not by an exception, so it needs a
        // text of its own.
        if (!written)
            failure = QStringLiteral("Не удалось сохранить файл.");
    } catch (...) {
        failure = currentErrorText();
    }
    if (!self)
        co_return;
    // An empty failure text stands for success, which is announced as well because nothing else
    // shows that the file was saved.
    Q_EMIT self->noticeRequested(failure.isEmpty() ? QStringLiteral("Файл сохранён.") : failure);
}

} // namespace tavelin
