#pragma once

#include "state/app_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// The ways into a call and back: starting one from a chat, answering the incoming call,
// returning to the active one, declining and hanging up from the banners, and which banner
// the shell shows. Every way ends in the call page, which the QML side opens when asked by
// openCallPage and reports with pageOpened; the route then waits until that page closes
// (the user collapses it, or the call finishes and the route asks for it to close).
//
// Each screen that starts calls holds its own route: once the screen (and so the route) is
// gone, an answer that arrives late opens nothing.
//
//     CallRoute { id: route; state: root.state }
//     route.startLiveCall(chatId, true)               // a video call from a chat
//     route.answer(route.bannerCallId)                // the incoming banner's "Принять"
class CallRoute : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavelin::AppState* state READ state WRITE setState NOTIFY stateChanged)
    // Which banner the shell shows: "incoming" while a call rings for the user, otherwise
    // "active" while the user is in a call, otherwise "". Never both.
    Q_PROPERTY(QString banner READ banner NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerCallId READ bannerCallId NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY bannerChanged)
    // The incoming banner's "Входящий видеозвонок", or the active banner's "Идёт звонок · …".
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerAvatarUrl READ bannerAvatarUrl NOTIFY bannerChanged)
    Q_PROPERTY(bool bannerVideo READ bannerVideo NOTIFY bannerChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    // The call whose page is open (or being opened); empty when none.
    Q_PROPERTY(QString pageCallId READ pageCallId NOTIFY phaseChanged)
    // A start, answer or return waits for the service.
    Q_PROPERTY(bool busy READ busy NOTIFY phaseChanged)

public:
    enum class Phase {
        Idle,      // no call page; the banners lead into one
        Starting,  // startCall is on its way
        Answering, // answerCall for the incoming call is on its way
        Resuming,  // answerCall again for the active call is on its way
        Opening,   // the page was asked for and has not been reported open yet
        Open,      // the call page shows; the route waits for it to close
    };
    Q_ENUM(Phase)

    explicit CallRoute(QObject* parent = nullptr);
    ~CallRoute() override;

    AppState* state() const { return m_state; }
    void setState(AppState* state);

    QString banner() const { return m_banner; }
    QString bannerCallId() const { return m_bannerCallId; }
    QString bannerTitle() const { return m_bannerTitle; }
    QString bannerText() const { return m_bannerText; }
    QString bannerAvatarUrl() const { return m_bannerAvatarUrl; }
    bool bannerVideo() const { return m_bannerVideo; }
    Phase phase() const { return m_phase; }
    QString pageCallId() const { return m_pageCallId; }
    bool busy() const { return m_phase == Phase::Starting || m_phase == Phase::Answering || m_phase == Phase::Resuming; }

    // Starts an audio or video call in the chat, then asks for its page. Failures become a notice.
    Q_INVOKABLE void startLiveCall(const QString& chatId, bool video);
    // The incoming banner's accept: answers and asks for the call's page.
    Q_INVOKABLE void answer(const QString& callId);
    // The active banner's card and "Вернуться": answers the call again and asks for its page.
    Q_INVOKABLE void resume(const QString& callId);
    // The incoming banner's decline and the active banner's hang-up; failures show nothing.
    Q_INVOKABLE void decline(const QString& callId);
    Q_INVOKABLE void hangUp(const QString& callId);
    // The QML side opened the page asked for; the route follows it until it is destroyed.
    Q_INVOKABLE void pageOpened(QObject* page, const QString& callId);

    // The same, awaitable (tests).
    QCoro::Task<> startLiveCallAsync(QString chatId, bool video);
    QCoro::Task<> answerAsync(QString callId);
    QCoro::Task<> resumeAsync(QString callId);
    QCoro::Task<> declineAsync(QString callId);
    QCoro::Task<> hangUpAsync(QString callId);

Q_SIGNALS:
    void stateChanged();
    void bannerChanged();
    void phaseChanged();
    // Push the call page (`_callRoute`) for this call and report it with pageOpened.
    void openCallPage(const QString& callId);
    // The call of the open page finished: close that page.
    void closeCallPage(QObject* page, const QString& callId);
    // A failure for the user to read.
    void notice(const QString& text);

private:
    enum class Way { Start, Answer, Resume };
    // Runs one way into the call page: the service call, then (if this route is still there)
    // the page request; a failure becomes a notice.
    QCoro::Task<> _enter(Way way, QString id, bool video);
    void _setPhase(Phase phase, QString callId);
    void _pageGone(QObject* page);
    void _stateChanged();
    void _updateBanner();
    void _closeIfFinished();

    QPointer<AppState> m_state;
    QMetaObject::Connection m_listener;
    QString m_banner;
    QString m_bannerCallId;
    QString m_bannerTitle;
    QString m_bannerText;
    QString m_bannerAvatarUrl;
    bool m_bannerVideo = false;
    Phase m_phase = Phase::Idle;
    QString m_pageCallId;
    QPointer<QObject> m_page;
    bool m_closeAsked = false;
};

} // namespace tavelin
