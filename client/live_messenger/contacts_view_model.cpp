/*
 * Serves the contacts section: owns the searchable list model for the current store and starts the
 * service calls behind the view's actions. Each action is a background coroutine holding weak
 * pointers to this object and the store, and it answers by signal if this object still exists.
 * m_opening allows one chat opening at a time.
 */
#include "live_messenger/contacts_view_model.h"

#include "state/background_task.h"
#include "ui/common/error_text.h"

namespace tavelin {

ContactsViewModel::ContactsViewModel(QObject* parent) : QObject(parent) {}

ContactsViewModel::~ContactsViewModel() = default;

void ContactsViewModel::setState(AppState* state)
{
    if (m_state == state)
        return;
    m_state = state;
    // The connections made below have the model as sender, so destroying it removes them and no
    // handles need keeping.
    m_contacts.reset();
    if (state) {
        m_contacts = std::make_unique<ContactListModel>(*state);
        // The search text outlives a change of store. It is applied before the signals are
        // connected, so this narrowing is announced just once, by countChanged at the end.
        m_contacts->setQuery(m_searchText);
        connect(m_contacts.get(), &QAbstractItemModel::rowsInserted, this, &ContactsViewModel::countChanged);
        connect(m_contacts.get(), &QAbstractItemModel::rowsRemoved, this, &ContactsViewModel::countChanged);
        connect(m_contacts.get(), &QAbstractItemModel::modelReset, this, &ContactsViewModel::countChanged);
    }
    Q_EMIT stateChanged();
    Q_EMIT countChanged();
}

void ContactsViewModel::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    if (m_contacts)
        m_contacts->setQuery(text);
    Q_EMIT searchTextChanged();
    Q_EMIT countChanged();
}

QAbstractItemModel* ContactsViewModel::contacts() const
{
    return m_contacts.get();
}

QString ContactsViewModel::emptyTitle() const
{
    return m_searchText.isEmpty() ? QStringLiteral("Нет контактов") : QStringLiteral("Ничего не найдено");
}

QString ContactsViewModel::emptyMessage() const
{
    return m_searchText.isEmpty() ? QStringLiteral("Добавляйте людей через поиск по имени пользователя.")
                                  : QStringLiteral("Попробуйте изменить запрос.");
}

void ContactsViewModel::refresh()
{
    // The pointers come in as parameters and not as captures: parameters live in the coroutine's
    // frame, captures in a lambda that is gone by the time it resumes.
    startInBackground([](QPointer<ContactsViewModel> self, QPointer<AppState> state) -> QCoro::Task<> {
        try {
            if (state)
                co_await state->loadContacts();
        } catch (...) {
            const QString text = currentErrorText();
            if (self)
                Q_EMIT self->failed(text);
        }
    }(this, m_state));
}

void ContactsViewModel::openChat(const QString& userId)
{
    // A second tap, on this or another contact, is dropped until the running request clears
    // m_opening.
    if (!m_state || !m_opening.isEmpty())
        return;
    m_opening = userId;
    Q_EMIT openingChanged();
    startInBackground([](QPointer<ContactsViewModel> self, QPointer<AppState> state, QString userId) -> QCoro::Task<> {
        // The outcome is collected in locals so that success and failure share the clean-up below.
        QString chatId;
        QString failure;
        try {
            if (state) {
                const ChatModel chat = co_await state->createDirectChat(userId);
                chatId = chat.id;
            }
        } catch (...) {
            failure = currentErrorText();
        }
        if (!self)
            co_return;
        // Cleared before the result is announced, so a slot of chatOpened or failed can already
        // call openChat again. If the store was gone, both strings are empty and just the clearing
        // is reported.
        self->m_opening.clear();
        Q_EMIT self->openingChanged();
        if (!failure.isEmpty())
            Q_EMIT self->failed(failure);
        else if (!chatId.isEmpty())
            Q_EMIT self->chatOpened(chatId);
    }(this, m_state, userId));
}

// Touches no row itself; the list model follows the store's contactsChanged.
void ContactsViewModel::removeContact(const QString& userId)
{
    startInBackground([](QPointer<ContactsViewModel> self, QPointer<AppState> state, QString userId) -> QCoro::Task<> {
        try {
            if (state)
                co_await state->removeContact(userId);
        } catch (...) {
            const QString text = currentErrorText();
            if (self)
                Q_EMIT self->failed(text);
        }
    }(this, m_state, userId));
}

} // namespace tavelin
