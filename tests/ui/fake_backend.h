#pragma once

#include "state/api_failure.h"
#include "ui/auth/sign_in_backend.h"
#include "ui/common/ticker.h"

#include <QCoro/QCoroSignal>

#include <functional>
#include <vector>

namespace tavelin::testing {

// Holds a call until the test releases it, so that a test can look at the screen while a
// request is in flight.
class Gate : public QObject {
    Q_OBJECT
public:
    bool closed = false;
    void release() { Q_EMIT released(); }
Q_SIGNALS:
    void released();
};

struct RecordedCall {
    QString what;
    QString method;
    QString path;
    std::optional<Json> body;
    QStringList args;
    bool includeAvatar = false;
    qsizetype bytes = 0;
};

// A scripted session: each operation returns the next scripted answer or raises it.
class FakeBackend final : public SignInBackend {
public:
    std::vector<RecordedCall> calls;
    std::function<std::optional<Json>(const RecordedCall&)> onRequest = [](const RecordedCall&) {
        return std::optional<Json>(Json::object());
    };
    std::optional<QString> failWith; // raised as ApiFailure by the next call
    std::exception_ptr raise;        // raised as it is by the next call
    Gate* gate = nullptr;            // when set and closed, calls wait for release()
    int resumed = 0;                 // calls that went on after waiting at the gate
    Json profileValue = Json::object();
    QString uploadUrl = QStringLiteral("https://127.0.0.1:8443/api/v1/uploads/avatar.png");

    QCoro::Task<std::optional<Json>> request(QString method, QString path, std::optional<Json> body) override
    {
        const RecordedCall call = _record(QStringLiteral("request"), method, path, body, {}, false, 0);
        co_await _wait();
        _maybeFail();
        co_return onRequest(call);
    }
    QCoro::Task<bool> verify(QString email, QString code) override
    {
        _record(QStringLiteral("verify"), {}, {}, {}, _list(email, code), false, 0);
        co_await _wait();
        _maybeFail();
        co_return false;
    }
    QCoro::Task<> saveProfile(QString displayName, QString username, QString bio, std::optional<QString> avatarUrl,
                              bool includeAvatar) override
    {
        _record(QStringLiteral("saveProfile"), {}, {}, {},
                _list(displayName, username, bio, avatarUrl.value_or(QStringLiteral("<none>"))), includeAvatar, 0);
        co_await _wait();
        _maybeFail();
    }
    QCoro::Task<QString> uploadAttachment(QByteArray bytes, QString mimeType, QString name) override
    {
        _record(QStringLiteral("upload"), {}, {}, {}, _list(mimeType, name), false, bytes.size());
        co_await _wait();
        _maybeFail();
        const QString url = uploadUrl; // a copy: QCoro 0.8 moves from a member named in co_return
        co_return url;
    }
    Json profile() const override { return profileValue; }

    qsizetype count(const QString& what) const
    {
        return std::count_if(calls.begin(), calls.end(), [&](const RecordedCall& c) { return c.what == what; });
    }

private:
    template <typename... T>
    static QStringList _list(const T&... items)
    {
        QStringList list;
        (list.append(items), ...);
        return list;
    }
    RecordedCall _record(QString what, QString method, QString path, std::optional<Json> body, QStringList args,
                         bool includeAvatar, qsizetype bytes)
    {
        RecordedCall call{std::move(what), std::move(method), std::move(path), std::move(body), std::move(args),
                          includeAvatar, bytes};
        calls.push_back(call);
        return call;
    }
    QCoro::Task<> _wait()
    {
        QPointer<Gate> g = gate;
        if (g && g->closed) {
            co_await qCoro(g.data(), &Gate::released);
            ++resumed;
        }
    }
    void _maybeFail()
    {
        if (raise) {
            const std::exception_ptr error = raise;
            raise = nullptr;
            std::rethrow_exception(error);
        }
        if (failWith) {
            const QString message = *failWith;
            failWith.reset();
            throw ApiFailure(message);
        }
    }
};

// A ticker the test advances by hand.
class ManualTicker final : public Ticker {
public:
    explicit ManualTicker(std::vector<ManualTicker*>* registry) : m_registry(registry) { registry->push_back(this); }
    ~ManualTicker() override { std::erase(*m_registry, this); }
    void start(int, std::function<void()> onTick) override
    {
        m_onTick = std::move(onTick);
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool active() const override { return m_active; }
    void tick()
    {
        if (m_active)
            m_onTick();
    }

private:
    std::vector<ManualTicker*>* m_registry;
    std::function<void()> m_onTick;
    bool m_active = false;
};

} // namespace tavelin::testing
