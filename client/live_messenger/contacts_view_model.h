#pragma once

#include "live_messenger/contact_list_model.h"
#include "state/app_state.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavelin {

// The contacts section: the contacts searched by name and user name, in the store's order; a
// tap opens the direct chat (created on the service when there is none), a long press removes
// the contact at once. Failures come out as `failed`; the chat is then not opened.
class ContactsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::AppState* state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QAbstractItemModel* contacts READ contacts NOTIFY stateChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY countChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY searchTextChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY searchTextChanged)
    // The id of the contact whose chat is being opened, "" when none.
    Q_PROPERTY(QString opening READ opening NOTIFY openingChanged)

public:
    explicit ContactsViewModel(QObject* parent = nullptr);
    ~ContactsViewModel() override;

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    QAbstractItemModel* contacts() const;
    ContactListModel* contactModel() const { return m_contacts.get(); }
    int visibleCount() const { return m_contacts ? m_contacts->rowCount() : 0; }
    QString emptyTitle() const;
    QString emptyMessage() const;
    QString opening() const { return m_opening; }

    Q_INVOKABLE void refresh();
    // Creates or finds the direct chat and reports it with chatOpened.
    Q_INVOKABLE void openChat(const QString& userId);
    Q_INVOKABLE void removeContact(const QString& userId);

Q_SIGNALS:
    void stateChanged();
    void searchTextChanged();
    void countChanged();
    void openingChanged();
    void chatOpened(const QString& chatId);
    void failed(const QString& message);

private:
    QPointer<AppState> m_state;
    std::unique_ptr<ContactListModel> m_contacts;
    QString m_searchText;
    QString m_opening;
};

} // namespace tavelin
