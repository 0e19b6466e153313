#pragma once

#include "state/app_state.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// What the search sheets share: the text being typed, a debounce timer that delays the
// service search while the user types, and whether the sheet is shown. Every change of the
// text cancels the pending timer; closing the sheet cancels it for good, and nothing that
// ends after the close (an answer, a timer) changes the sheet any more.
class DebouncedSearch : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(tavelin::AppState* state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Whether the trimmed text is long enough to be searched (two characters or more).
    Q_PROPERTY(bool hasQuery READ hasQuery NOTIFY textChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    // Milliseconds between the last keystroke and the search.
    Q_PROPERTY(int debounceInterval READ debounceInterval WRITE setDebounceInterval NOTIFY debounceIntervalChanged)

public:
    static constexpr int kMinimumQueryLength = 2;

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    QString text() const { return m_text; }
    void setText(const QString& text);
    bool hasQuery() const { return m_text.trimmed().size() >= kMinimumQueryLength; }
    bool shown() const { return m_shown; }
    int debounceInterval() const { return m_timer.interval(); }
    void setDebounceInterval(int milliseconds);
    bool searchPending() const { return m_timer.isActive(); }

    // The sheet opens: the text starts empty.
    Q_INVOKABLE void open();
    // The sheet closes: the pending search is cancelled.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void stateChanged();
    void textChanged();
    void shownChanged();
    void debounceIntervalChanged();
    // A service search begins for this text (as typed).
    void searchStarted(const QString& text);
    // A failure the sheet shows as a notice.
    void failed(const QString& message);

protected:
    DebouncedSearch(int interval, QObject* parent);
    // The text changed to fewer than two characters after trimming; `immediate` is true when
    // the change happened now, false when it is the timer's turn.
    virtual void shortText(bool immediate) = 0;
    // Whether a short text is handled at once (true) or only after the delay (false).
    virtual bool shortTextAtOnce() const = 0;
    virtual void search(const QString& text) = 0;
    virtual void opened() {}
    virtual void stateSet() {}

    QPointer<AppState> m_state;

private:
    void timerFired();

    QString m_text;
    bool m_shown = false;
    QTimer m_timer;
};

// The searches of UserSearchSheet and MessageSearchSheet: busy while a search runs, an error
// text after a failure (the results stay), and a short text empties the results at once.
class ResultSearch : public DebouncedSearch {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QVariantList results READ results NOTIFY resultsChanged)
    Q_PROPERTY(int count READ count NOTIFY resultsChanged)

public:
    bool busy() const { return m_running > 0; }
    QString errorText() const { return m_errorText; }
    QVariantList results() const { return m_results; }
    int count() const { return int(m_results.size()); }

Q_SIGNALS:
    void busyChanged();
    void errorTextChanged();
    void resultsChanged();

protected:
    using DebouncedSearch::DebouncedSearch;
    void shortText(bool immediate) override;
    bool shortTextAtOnce() const override { return true; }
    void opened() override;
    void search(const QString& text) override;
    // The service's answer for the text, as rows for the sheet.
    virtual QCoro::Task<QVariantList> fetch(QPointer<AppState> state, QString text) = 0;

private:
    void setResults(QVariantList results);
    void setErrorText(const QString& text);
    void setRunning(int running);

    int m_running = 0;
    QString m_errorText;
    QVariantList m_results;
};

// "Новый чат": users found by name or user name; a row opens the direct chat with them.
// Rows: id, displayName, username, avatarUrl, online, isContact, isBot.
class UserSearchViewModel : public ResultSearch {
    Q_OBJECT
    QML_ELEMENT
    // The id of the user whose chat is being opened, "" when none.
    Q_PROPERTY(QString opening READ opening NOTIFY openingChanged)

public:
    explicit UserSearchViewModel(QObject* parent = nullptr);

    QString opening() const { return m_opening; }
    // Creates or finds the direct chat; chatOpened follows while the sheet is still shown.
    Q_INVOKABLE void openChat(const QString& userId);

Q_SIGNALS:
    void openingChanged();
    void chatOpened(const QString& chatId);

protected:
    QCoro::Task<QVariantList> fetch(QPointer<AppState> state, QString text) override;

private:
    QString m_opening;
};

// "Поиск · " + the chat's title: the messages of one chat that contain the text.
// Rows: id, senderId, senderName, senderAvatarUrl, text, date (day.month).
class MessageSearchViewModel : public ResultSearch {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    Q_PROPERTY(QString title READ title NOTIFY chatIdChanged)

public:
    explicit MessageSearchViewModel(QObject* parent = nullptr);

    QString chatId() const { return m_chatId; }
    void setChatId(const QString& chatId);
    QString title() const;

Q_SIGNALS:
    void chatIdChanged();

protected:
    QCoro::Task<QVariantList> fetch(QPointer<AppState> state, QString text) override;
    void stateSet() override { Q_EMIT chatIdChanged(); }

private:
    QString m_chatId;
};

// "Новая группа": the name, the description, the candidates (the contacts, or the users the
// member search found) and the members chosen among them, in the order first chosen.
// Candidate rows: id, displayName, username, avatarUrl, online.
class GroupCreateViewModel : public DebouncedSearch {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY candidatesChanged)
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY selectionChanged)
    Q_PROPERTY(bool creating READ creating NOTIFY creatingChanged)
    // The picked picture's file name, "" while none is picked.
    Q_PROPERTY(QString avatarName READ avatarName NOTIFY avatarChanged)

public:
    static constexpr int kDescriptionLimit = 500;
    // The largest group picture accepted, in bytes (10 MiB).
    static constexpr qint64 kAvatarLimit = 10 * 1024 * 1024;

    explicit GroupCreateViewModel(QObject* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString description() const { return m_description; }
    void setDescription(const QString& description);
    QVariantList candidates() const { return m_candidates; }
    QStringList selectedIds() const { return m_selected; }
    bool creating() const { return m_creating; }
    QString avatarName() const { return m_avatarName; }

    // A local picture file for the group; one larger than 10 MiB is refused with a notice.
    Q_INVOKABLE void pickAvatar(const QUrl& file);
    Q_INVOKABLE bool isSelected(const QString& userId) const { return m_selected.contains(userId); }
    Q_INVOKABLE void toggle(const QString& userId);
    // Creates the group; created follows while the sheet is still shown, a failure keeps
    // everything typed and chosen.
    Q_INVOKABLE void create();

Q_SIGNALS:
    void nameChanged();
    void descriptionChanged();
    void candidatesChanged();
    void selectionChanged();
    void creatingChanged();
    void avatarChanged();
    void created(const QString& chatId);

protected:
    void shortText(bool immediate) override;
    bool shortTextAtOnce() const override { return false; }
    void search(const QString& text) override;
    void opened() override;
    void stateSet() override { showContacts(); }

private:
    void showContacts();
    void setCandidates(QVariantList candidates);
    void setCreating(bool creating);
    void setAvatar(const QString& path);

    QString m_name;
    QString m_description;
    QVariantList m_candidates;
    QStringList m_selected;
    bool m_creating = false;
    QString m_avatarPath;
    QString m_avatarName;
};

} // namespace tavelin
