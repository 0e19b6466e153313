/*
 * Drives the search sheets: typed text goes through setText() to a single-shot timer, and
 * timerFired() hands it to the subclass as a search or as a short text. Service calls run as
 * background coroutines that hold QPointers to the view model and the AppState, because either may
 * be destroyed while a call is pending. When a search resumes, it looks at shown() before it
 * touches the sheet's contents. ResultSearch adds results, an error text and a count of running
 * searches for the user and message sheets; the group sheet works on DebouncedSearch directly and
 * falls back to the contacts.
 */
#include "live_messenger/search_sheets.h"

#include "live_messenger/messenger_format.h"
#include "state/background_task.h"
#include "ui/common/error_text.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace tavelin {

namespace {

// The row format shared by found users and the group sheet's contacts. An empty display name is
// replaced by the user name, and a missing avatar becomes an empty string.
QVariantMap userRow(const PublicUser& user)
{
    return {
        {QStringLiteral("id"), user.id},
        {QStringLiteral("displayName"), user.displayName.isEmpty() ? user.username : user.displayName},
        {QStringLiteral("username"), user.username},
        {QStringLiteral("avatarUrl"), user.avatarUrl.value_or(QString())},
        {QStringLiteral("online"), user.online},
        {QStringLiteral("isContact"), user.isContact},
        {QStringLiteral("isBot"), user.isBot},
    };
}

QVariantList userRows(const std::vector<PublicUser>& users)
{
    QVariantList rows;
    rows.reserve(qsizetype(users.size()));
    for (const PublicUser& user : users)
        rows.append(userRow(user));
    return rows;
}

} // namespace

// --- DebouncedSearch ---

DebouncedSearch::DebouncedSearch(int interval, QObject* parent)
    : QObject(parent)
{
    // With a single shot, each start() begins the full interval again, so only a pause in typing
    // lets the timer fire.
    m_timer.setSingleShot(true);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &DebouncedSearch::timerFired);
}

void DebouncedSearch::setState(AppState* state)
{
    if (m_state == state)
        return;
    m_state = state;
    // A search still waiting was meant for the previous state. The stateSet() hook runs before the
    // signal, so listeners already see what the subclass refreshed.
    m_timer.stop();
    stateSet();
    Q_EMIT stateChanged();
}

void DebouncedSearch::setDebounceInterval(int milliseconds)
{
    if (m_timer.interval() == milliseconds)
        return;
    // If the timer is running, Qt restarts the wait with the new interval.
    m_timer.setInterval(milliseconds);
    Q_EMIT debounceIntervalChanged();
}

void DebouncedSearch::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    m_timer.stop();
    Q_EMIT textChanged();
    // With "a" typed, the trimmed length 1 is below 2: ResultSearch empties its list right here,
    // while the group sheet answers false and lets the timer bring the contacts back.
    if (!hasQuery() && shortTextAtOnce()) {
        shortText(true);
        return;
    }
    // Text set while the sheet is hidden is stored without scheduling a search.
    if (m_shown)
        m_timer.start();
}

// Also resets a sheet that is already shown. The text is cleared directly, not through setText(),
// which could start the timer again. opened() comes before shownChanged, so the sheet appears with
// its contents already reset.
void DebouncedSearch::open()
{
    m_timer.stop();
    if (!m_text.isEmpty()) {
        m_text.clear();
        Q_EMIT textChanged();
    }
    opened();
    if (!m_shown) {
        m_shown = true;
        Q_EMIT shownChanged();
    }
}

void DebouncedSearch::close()
{
    // Stops only the waiting timer. A request already sent runs on, and its coroutine checks
    // shown() when it resumes.
    m_timer.stop();
    if (m_shown) {
        m_shown = false;
        Q_EMIT shownChanged();
    }
}

void DebouncedSearch::timerFired()
{
    if (!m_shown)
        return;
    // Reached with a short text only when shortTextAtOnce() is false, or when the timer was
    // already due.
    if (!hasQuery()) {
        shortText(false);
        return;
    }
    Q_EMIT searchStarted(m_text);
    search(m_text);
}

// --- ResultSearch ---

void ResultSearch::shortText(bool)
{
    setResults({});
    setErrorText({});
}

void ResultSearch::opened()
{
    setResults({});
    setErrorText({});
}

void ResultSearch::search(const QString& text)
{
    // Searches are not cancelled by newer ones: whichever answer comes last is shown. Busy
    // lasts while any of them runs.
    setRunning(m_running + 1);
    // The lambda captures nothing on purpose: parameters are copied into the coroutine frame,
    // while captures would live in the temporary closure, which is gone after this statement.
    startInBackground([](QPointer<ResultSearch> self, QPointer<AppState> state, QString text) -> QCoro::Task<> {
        QVariantList rows;
        QString failure;
        // Tells an empty answer, which must replace the old rows, from no answer at all because
        // the state is gone, which leaves rows and error text as they are.
        bool answered = false;
        try {
            if (state) {
                rows = co_await self->fetch(state, text);
                answered = true;
            }
        } catch (...) {
            failure = currentErrorText();
        }
        if (!self)
            co_return;
        if (self->shown()) {
            if (answered) {
                self->setResults(std::move(rows));
                self->setErrorText({});
            } else if (!failure.isEmpty()) {
                self->setErrorText(failure);
            }
        }
        // Outside the shown() test, so that the count falls for a closed sheet too; otherwise
        // busy() would stay true after reopening.
        self->setRunning(self->m_running - 1);
    }(this, m_state, text));
}

void ResultSearch::setResults(QVariantList results)
{
    // Only empty against empty counts as unchanged; a non-empty list is announced even if its rows
    // are equal.
    if (results.isEmpty() && m_results.isEmpty())
        return;
    m_results = std::move(results);
    Q_EMIT resultsChanged();
}

void ResultSearch::setErrorText(const QString& text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

void ResultSearch::setRunning(int running)
{
    // busyChanged marks the step between none and some: going from 1 to 2 running searches emits
    // nothing.
    const bool was = busy();
    m_running = running;
    if (was != busy())
        Q_EMIT busyChanged();
}

// --- UserSearchViewModel ---

UserSearchViewModel::UserSearchViewModel(QObject* parent)
    : ResultSearch(350, parent)
{
}

QCoro::Task<QVariantList> UserSearchViewModel::fetch(QPointer<AppState> state, QString text)
{
    const std::vector<PublicUser> users = co_await state->searchUsers(text);
    co_return userRows(users);
}

void UserSearchViewModel::openChat(const QString& userId)
{
    // m_opening doubles as the lock: while one chat is being opened, a tap on another user is
    // ignored.
    if (!m_state || !m_opening.isEmpty() || userId.isEmpty())
        return;
    m_opening = userId;
    Q_EMIT openingChanged();
    startInBackground([](QPointer<UserSearchViewModel> self, QPointer<AppState> state, QString userId) -> QCoro::Task<> {
        QString chatId;
        QString failure;
        try {
            if (state)
                chatId = (co_await state->createDirectChat(userId)).id;
        } catch (...) {
            failure = currentErrorText();
        }
        if (!self)
            co_return;
        // Released before the outcome is announced, and also when the sheet was closed, so that a
        // handler of the signals below can call openChat() again.
        self->m_opening.clear();
        Q_EMIT self->openingChanged();
        if (!failure.isEmpty())
            Q_EMIT self->failed(failure);
        else if (!chatId.isEmpty() && self->shown())
            Q_EMIT self->chatOpened(chatId);
    }(this, m_state, userId));
}

// --- MessageSearchViewModel ---

MessageSearchViewModel::MessageSearchViewModel(QObject* parent)
    : ResultSearch(350, parent)
{
}

void MessageSearchViewModel::setChatId(const QString& chatId)
{
    if (m_chatId == chatId)
        return;
    // Rows found in the previous chat stay until the next search, short text or open().
    m_chatId = chatId;
    Q_EMIT chatIdChanged();
}

QString MessageSearchViewModel::title() const
{
    if (m_state) {
        // Active chats are looked through first, then archived ones; an id in neither gives the
        // general title.
        for (const auto* list : {&m_state->chats(), &m_state->archivedChats()}) {
            for (const ChatPtr& chat : *list) {
                if (chat->id == m_chatId)
                    return chat->title;
            }
        }
    }
    return QStringLiteral("Чат");
}

QCoro::Task<QVariantList> MessageSearchViewModel::fetch(QPointer<AppState> state, QString text)
{
    // m_chatId is read before the coroutine suspends. No member is used after the co_await,
    // because the view model may be gone by then.
    const std::vector<ChatMessage> messages = co_await state->searchMessages(m_chatId, text);
    // One clock for the whole list, so all rows use the same zone; a message of 7 March reads
    // "07.03".
    const LocalClock clock = LocalClock::system();
    QVariantList rows;
    rows.reserve(qsizetype(messages.size()));
    for (const ChatMessage& message : messages) {
        const PublicUser& sender = message.sender;
        rows.append(QVariantMap{
            {QStringLiteral("id"), message.id},
            {QStringLiteral("senderId"), message.senderId},
            {QStringLiteral("senderName"), sender.displayName.isEmpty() ? sender.username : sender.displayName},
            {QStringLiteral("senderAvatarUrl"), sender.avatarUrl.value_or(QString())},
            {QStringLiteral("text"), message.text},
            {QStringLiteral("date"), clock.local(message.createdAt).toString(QStringLiteral("dd.MM"))},
        });
    }
    co_return rows;
}

// --- GroupCreateViewModel ---

GroupCreateViewModel::GroupCreateViewModel(QObject* parent)
    : DebouncedSearch(300, parent)
{
}

void GroupCreateViewModel::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
}

void GroupCreateViewModel::setDescription(const QString& description)
{
    // Cut before comparing, so typing beyond 500 characters leaves the value unchanged and emits
    // nothing.
    const QString limited = description.left(kDescriptionLimit);
    if (m_description == limited)
        return;
    m_description = limited;
    Q_EMIT descriptionChanged();
}

void GroupCreateViewModel::toggle(const QString& userId)
{
    if (userId.isEmpty())
        return;
    // removeOne() reports whether the id was there, so one call tests and deselects. A user chosen
    // again goes to the end. Ids are not checked against the candidates, so the selection survives
    // a new search.
    if (!m_selected.removeOne(userId))
        m_selected.append(userId);
    Q_EMIT selectionChanged();
}

void GroupCreateViewModel::shortText(bool)
{
    showContacts();
}

// The only place that writes path and name, which keeps the two in step; an empty path clears
// both.
void GroupCreateViewModel::setAvatar(const QString& path)
{
    const QString name = path.isEmpty() ? QString() : QFileInfo(path).fileName();
    if (m_avatarPath == path && m_avatarName == name)
        return;
    m_avatarPath = path;
    m_avatarName = name;
    Q_EMIT avatarChanged();
}

void GroupCreateViewModel::pickAvatar(const QUrl& file)
{
    // A plain path such as "/tmp/a.png" has no file scheme, and toString() gives it back
    // unchanged. A missing file or a folder is then dropped without a notice.
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return;
    // 10485760 bytes still pass, one more is refused. A refusal leaves the picture picked earlier
    // in place.
    if (info.size() > kAvatarLimit) {
        Q_EMIT failed(QStringLiteral("Аватар должен быть меньше 10 МБ."));
        return;
    }
    setAvatar(path);
}

void GroupCreateViewModel::opened()
{
    setAvatar({});
    setName({});
    setDescription({});
    if (!m_selected.isEmpty()) {
        m_selected.clear();
        Q_EMIT selectionChanged();
    }
    showContacts();
}

void GroupCreateViewModel::showContacts()
{
    QVariantList rows;
    if (m_state) {
        for (const UserPtr& user : m_state->contacts())
            rows.append(userRow(*user));
    }
    setCandidates(std::move(rows));
}

void GroupCreateViewModel::setCandidates(QVariantList candidates)
{
    if (candidates.isEmpty() && m_candidates.isEmpty())
        return;
    m_candidates = std::move(candidates);
    Q_EMIT candidatesChanged();
}

// There is no busy state or error text here: a failure becomes a notice and the candidates stay.
void GroupCreateViewModel::search(const QString& text)
{
    startInBackground([](QPointer<GroupCreateViewModel> self, QPointer<AppState> state, QString text) -> QCoro::Task<> {
        try {
            if (!state)
                co_return;
            const std::vector<PublicUser> users = co_await state->searchUsers(text);
            if (self && self->shown())
                self->setCandidates(userRows(users));
        } catch (...) {
            const QString failure = currentErrorText();
            if (self && self->shown())
                Q_EMIT self->failed(failure);
        }
    }(this, m_state, text));
}

void GroupCreateViewModel::setCreating(bool creating)
{
    if (m_creating == creating)
        return;
    m_creating = creating;
    Q_EMIT creatingChanged();
}

void GroupCreateViewModel::create()
{
    if (!m_state || m_creating)
        return;
    // Spaces alone count as no name; the trim is for this test only, and the name is sent as
    // typed.
    if (m_name.trimmed().isEmpty()) {
        Q_EMIT failed(QStringLiteral("Введите название группы."));
        return;
    }
    setCreating(true);
    // Name, members, description and path are copied at this moment, so later edits in the sheet
    // don't alter the running request.
    startInBackground([](QPointer<GroupCreateViewModel> self, QPointer<AppState> state, QString name,
                         QStringList members, QString description, QString avatarPath) -> QCoro::Task<> {
        QString chatId;
        QString failure;
        try {
            std::optional<QString> avatarUrl;
            // The upload comes first because createGroup() takes the picture's address. If it
            // throws, the group is not created.
            if (!avatarPath.isEmpty() && state) {
                // Read off the UI thread: a picture may be up to 10 MiB.
                QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([avatarPath]() -> std::optional<QByteArray> {
                    QFile file(avatarPath);
                    if (!file.open(QIODevice::ReadOnly))
                        return std::nullopt;
                    return file.readAll();
                });
                const std::optional<QByteArray> bytes = co_await reading;
                const QString fileName = QFileInfo(avatarPath).fileName();
                if (!bytes) {
                    failure = QStringLiteral("Не удалось прочитать файл аватара.");
                } else if (state) {
                    const MessageAttachment uploaded
                        = co_await state->uploadAttachment(*bytes, _mimeType(_fileExtension(fileName)), fileName);
                    avatarUrl = uploaded.url;
                }
            }
            // The state is tested again, since it may have been destroyed during the awaits above.
            // An unreadable picture has set failure and stops the creation here.
            if (state && failure.isEmpty())
                chatId = (co_await state->createGroup(name, members, avatarUrl, description)).id;
        } catch (...) {
            failure = currentErrorText();
        }
        if (!self || !self->shown())
            co_return;
        if (!failure.isEmpty())
            Q_EMIT self->failed(failure);
        else if (!chatId.isEmpty())
            Q_EMIT self->created(chatId);
        if (self)
            self->setCreating(false);
    }(this, m_state, m_name, m_selected, m_description, m_avatarPath));
}

} // namespace tavelin
