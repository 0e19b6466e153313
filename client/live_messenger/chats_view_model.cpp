/*
 * Binds the chats section of the UI to the store: one list model for the main chats, one for the
 * archive, and getters that QML re-reads on four notify signals. Searches and the stored chip key
 * meet in applyFilter, which narrows just the main list. Operations go through run into a
 * coroutine that reports by signal. The store stays the source of truth, so an operation changes
 * no row itself; the lists and counts follow once the store announces a change.
 */
#include "live_messenger/chats_view_model.h"

#include "state/background_task.h"
#include "ui/common/error_text.h"

namespace tavelin {

namespace {

// Compared with the trimmed, lower-cased search text, so it has to stay lower case itself: " Архив
// " matches, "архивы" does not.
const QString kArchiveWord = QStringLiteral("архив");

// The arguments are taken by value because they must live in the coroutine's frame: the caller has
// returned long before a suspended operation resumes. With no state the operation is silently
// skipped.
QCoro::Task<> runOperation(QPointer<ChatsViewModel> self, QPointer<AppState> state,
                           std::function<QCoro::Task<>(AppState&)> operation, bool report,
                           std::function<void(ChatsViewModel&, const QString&)> onFailure)
{
    if (!state)
        co_return;
    try {
        co_await operation(*state);
    } catch (...) {
        // currentErrorText takes no argument and reads the exception being handled, so it has to
        // be called inside the handler. The view-model may have died during the await, hence the
        // check of self before the callback.
        const QString text = currentErrorText();
        if (self && report)
            onFailure(*self, text);
    }
}

} // namespace

ChatsViewModel::ChatsViewModel(QObject* parent) : QObject(parent) {}

ChatsViewModel::~ChatsViewModel() = default;

void ChatsViewModel::setState(AppState* state)
{
    if (m_state == state)
        return;
    if (m_state) {
        // The handles are kept because a lambda slot cannot be disconnected by naming it. When the
        // old state was destroyed, m_state is already null and Qt has dropped its connections.
        disconnect(m_changed);
        disconnect(m_unreachable);
    }
    m_state = state;
    // Destroys the models whose raw pointers chats() and archivedChats() handed out; stateChanged
    // below makes the bindings fetch the new ones.
    m_chats.reset();
    m_archived.reset();
    if (state) {
        m_chats = std::make_unique<ChatListModel>(*state, ChatListModel::Which::Main);
        m_archived = std::make_unique<ChatListModel>(*state, ChatListModel::Which::Archived);
        auto counts = [this] {
            Q_EMIT countsChanged();
            Q_EMIT archiveChanged();
        };
        // These are the signals after which rowCount can differ; a change within a row leaves the
        // counts alone, so dataChanged is not needed.
        for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(m_chats.get()),
                                          static_cast<QAbstractItemModel*>(m_archived.get())}) {
            connect(model, &QAbstractItemModel::rowsInserted, this, counts);
            connect(model, &QAbstractItemModel::rowsRemoved, this, counts);
            connect(model, &QAbstractItemModel::modelReset, this, counts);
        }
        // The filter is applied first, because the chip's key lives in the store and may be what
        // changed; the getters read after the signals then see the narrowed rows.
        m_changed = connect(state, &AppState::changed, this, [this] {
            applyFilter();
            Q_EMIT storeChanged();
            Q_EMIT countsChanged();
            Q_EMIT archiveChanged();
        });
        m_unreachable = connect(state, &AppState::serviceUnreachableChanged, this, &ChatsViewModel::storeChanged);
        applyFilter();
    }
    Q_EMIT stateChanged();
    Q_EMIT storeChanged();
    Q_EMIT countsChanged();
    Q_EMIT archiveChanged();
}

void ChatsViewModel::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    applyFilter();
    Q_EMIT searchTextChanged();
    Q_EMIT countsChanged();
    Q_EMIT archiveChanged();
}

QString ChatsViewModel::filter() const
{
    if (!m_state)
        return QStringLiteral("all");
    // A value of another kind under the key (an older version, a hand-edited file) keeps every
    // chat, as an unknown filter does; a getter must not throw into QML.
    try {
        return m_state->choice(QStringLiteral("chatFilter"), QStringLiteral("all"));
    } catch (const PreferenceKindError&) {
        return QStringLiteral("all");
    }
}

// Reads the chip's key afresh on each call, so there is no second copy of it here to fall out of
// step with the store.
void ChatsViewModel::applyFilter()
{
    if (m_chats)
        m_chats->setFilter(ChatListFilter{m_searchText, filter()});
}

QAbstractItemModel* ChatsViewModel::chats() const
{
    return m_chats.get();
}

QAbstractItemModel* ChatsViewModel::archivedChats() const
{
    return m_archived.get();
}

int ChatsViewModel::visibleCount() const
{
    return m_chats ? m_chats->rowCount() : 0;
}

// Counts the store's list rather than the model's rows.
int ChatsViewModel::archivedCount() const
{
    return m_state ? static_cast<int>(m_state->archivedChats().size()) : 0;
}

// An empty archive shows no row, even when revealed. Otherwise a pull or typing the archive word
// is enough, and the word works without setting m_archiveRevealed.
bool ChatsViewModel::archiveRowVisible() const
{
    return archivedCount() > 0 && (m_archiveRevealed || m_searchText.trimmed().toLower() == kArchiveWord);
}

// Asks the store and not the filtered model, so a search that hides every chat does not bring up
// the progress indicator.
bool ChatsViewModel::showProgress() const
{
    return m_state && m_state->syncing() && m_state->chats().empty();
}

bool ChatsViewModel::connectionBannerVisible() const
{
    // A start that found the service unreachable sets no error of its own: it waits and retries.
    return m_state && m_state->chats().empty() && (m_state->lastError().has_value() || m_state->serviceUnreachable());
}

QString ChatsViewModel::lastError() const
{
    return m_state ? m_state->lastError().value_or(QString()) : QString();
}

QString ChatsViewModel::emptyTitle() const
{
    return m_searchText.isEmpty() ? QStringLiteral("Нет чатов") : QStringLiteral("Ничего не найдено");
}

QString ChatsViewModel::emptyMessage() const
{
    return m_searchText.isEmpty() ? QStringLiteral("Найдите человека по имени пользователя и начните переписку.")
                                  : QStringLiteral("Попробуйте изменить запрос.");
}

bool ChatsViewModel::emptyOffersNewChat() const
{
    return m_searchText.isEmpty();
}

// Writes the preference and leaves the list alone; applyFilter picks the key up when the store
// emits changed.
void ChatsViewModel::setFilter(const QString& key)
{
    run([key](AppState& state) { return state.set(QStringLiteral("chatFilter"), Json(key.toStdString())); }, true);
}

void ChatsViewModel::refresh()
{
    run([](AppState& state) { return state.loadChats(); }, true);
}

bool ChatsViewModel::revealArchive()
{
    // True is returned just for the step from hidden to revealed, so a repeated pull gives no
    // second click until archiveClosed resets the flag.
    if (m_archiveRevealed || archivedCount() == 0)
        return false;
    m_archiveRevealed = true;
    Q_EMIT archiveChanged();
    return true;
}

void ChatsViewModel::archiveOpened()
{
    if (!m_state)
        return;
    // Set before the coroutine starts: a load that finishes without suspending clears the flag at
    // once, and setting it afterwards would leave it stuck.
    m_archiveLoading = true;
    Q_EMIT archiveChanged();
    QPointer<ChatsViewModel> self(this);
    // The lambda captures nothing and gets its pointers as parameters, since those are copied into
    // the coroutine's frame while captures would die with the temporary lambda.
    startInBackground([](QPointer<ChatsViewModel> self, QPointer<AppState> state) -> QCoro::Task<> {
        // A failure of this load shows nothing: the sheet keeps the store's last content.
        try {
            if (state)
                co_await state->loadChats(true);
        } catch (...) {
        }
        if (self) {
            self->m_archiveLoading = false;
            Q_EMIT self->archiveChanged();
        }
    }(self, m_state));
}

void ChatsViewModel::archiveClosed()
{
    if (!m_archiveRevealed)
        return;
    m_archiveRevealed = false;
    Q_EMIT archiveChanged();
}

void ChatsViewModel::setPinned(const QString& chatId, bool pinned)
{
    run([chatId, pinned](AppState& state) { return state.setChatPinned(chatId, pinned); }, true);
}

void ChatsViewModel::setFavorite(const QString& chatId, bool favorite)
{
    run([chatId, favorite](AppState& state) { return state.setChatFavorite(chatId, favorite); }, true);
}

void ChatsViewModel::archive(const QString& chatId)
{
    run([chatId](AppState& state) { return state.setChatArchived(chatId, true); }, true);
}

void ChatsViewModel::unarchive(const QString& chatId)
{
    run([chatId](AppState& state) { return state.setChatArchived(chatId, false); }, false);
}

void ChatsViewModel::deleteChat(const QString& chatId)
{
    run([chatId](AppState& state) { return state.deleteChatForMe(chatId); }, true);
}

// Emits no `failed`: the banner and its text are read from the store's own error state.
void ChatsViewModel::retry()
{
    run([](AppState& state) { return state.initializeMessenger(); }, false);
}

int ChatsViewModel::rowOf(const QString& chatId) const
{
    return m_chats ? m_chats->rowOf(chatId) : -1;
}

// Passing `this` makes a QPointer of it, so the running operation does not keep the view-model
// alive and finds null once it is gone.
void ChatsViewModel::run(Operation operation, bool report)
{
    startInBackground(runOperation(this, m_state, std::move(operation), report,
                                   [](ChatsViewModel& self, const QString& text) { Q_EMIT self.failed(text); }));
}

} // namespace tavelin
