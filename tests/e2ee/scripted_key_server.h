#pragma once

// An in-process stand-in for the service's key endpoints, for unit tests of key resolution:
// device key publication, the current key answer, the device list and new key versions
// (a second key of the same version is refused, as the real service does).
#include "state/api_failure.h"
#include "state/request_function.h"

#include <QCoro/QCoroTask>
#include <QCoroTimer>
#include <QRegularExpression>

#include <chrono>
#include <map>
#include <vector>

namespace tavelin::test {

class ScriptedKeyServer {
public:
    struct Chat {
        bool eligible = true;
        std::vector<QString> members; // user ids
        std::optional<std::int64_t> version;
        std::map<std::int64_t, std::map<QString, Json>> envelopes; // version -> session -> envelope
    };
    struct Call {
        QString session;
        QString method;
        QString path;
        std::optional<Json> body;
    };

    std::map<QString, Chat> chats;
    std::vector<Call> calls;
    int failingPosts = 0;   // the next N posts of a key version fail with "Сервер недоступен."
    bool suspend = false;   // every answer waits for the event loop, so resolutions interleave
    std::map<QString, std::optional<Json>> overrideCurrent; // chat id -> answer to return instead
    std::map<QString, Json> overrideDevices;

    void addSession(const QString& session, const QString& userId)
    {
        m_sessions.push_back(Session{session, userId, {}});
    }

    RequestFunction requestFor(QString session)
    {
        return [this, session](QString method, QString path, std::optional<Json> body,
                               bool) -> QCoro::Task<std::optional<Json>> {
            calls.push_back(Call{session, method, path, body});
            if (suspend)
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            co_return handle(session, method, path, body);
        };
    }

    int count(const QString& method, const QString& pathPart = {}) const
    {
        int n = 0;
        for (const Call& c : calls)
            if (c.method == method && c.path.contains(pathPart))
                ++n;
        return n;
    }

    QString publishedKey(const QString& session) const
    {
        for (const Session& s : m_sessions)
            if (s.id == session)
                return s.publicKey;
        return {};
    }

private:
    struct Session {
        QString id;
        QString userId;
        QString publicKey;
    };
    std::vector<Session> m_sessions;

    Session* session(const QString& id)
    {
        for (Session& s : m_sessions)
            if (s.id == id)
                return &s;
        throw ApiFailure(QStringLiteral("Unknown session"));
    }

    std::optional<Json> handle(const QString& sessionId, const QString& method, const QString& path,
                               const std::optional<Json>& body)
    {
        Session* caller = session(sessionId);
        if (method == "PUT" && path == "/e2ee/device-key") {
            caller->publicKey = QString::fromStdString(body->at("publicKey").get<std::string>());
            return Json::object();
        }
        static const QRegularExpression chatRoute(QStringLiteral("^/e2ee/chats/([^/]+)/(keys/current|devices|keys)$"));
        const auto match = chatRoute.match(path);
        if (!match.hasMatch())
            throw ApiFailure(QStringLiteral("Not found"));
        const QString chatId = match.captured(1);
        const QString route = match.captured(2);
        if (!chats.count(chatId))
            throw ApiFailure(QStringLiteral("Chat not found"));
        Chat& chat = chats[chatId];

        if (method == "GET" && route == "keys/current") {
            if (auto it = overrideCurrent.find(chatId); it != overrideCurrent.end())
                return it->second;
            Json answer = Json::object();
            answer["keyVersion"] = chat.version ? Json(*chat.version) : Json(nullptr);
            if (chat.version) {
                auto& forVersion = chat.envelopes[*chat.version];
                if (auto it = forVersion.find(sessionId); it != forVersion.end())
                    answer["envelope"] = it->second;
            }
            answer["sessionId"] = sessionId.toStdString();
            return answer;
        }
        if (method == "GET" && route == "devices") {
            if (auto it = overrideDevices.find(chatId); it != overrideDevices.end())
                return it->second;
            Json answer = Json::object();
            answer["eligible"] = chat.eligible;
            Json devices = Json::array();
            if (chat.eligible) {
                for (const Session& s : m_sessions) {
                    const bool member = std::find(chat.members.begin(), chat.members.end(), s.userId) != chat.members.end();
                    if (member && !s.publicKey.isEmpty())
                        devices.push_back({{"sessionId", s.id.toStdString()}, {"publicKey", s.publicKey.toStdString()}});
                }
            }
            answer["devices"] = devices;
            return answer;
        }
        if (method == "POST" && route == "keys") {
            if (failingPosts > 0) {
                --failingPosts;
                throw ApiFailure(QStringLiteral("Сервер недоступен."));
            }
            const std::int64_t version = body->at("keyVersion").get<std::int64_t>();
            if (version != chat.version.value_or(0) + 1)
                throw ApiFailure(QStringLiteral("Версия ключа уже существует."));
            for (const Json& envelope : body->at("envelopes"))
                chat.envelopes[version][QString::fromStdString(envelope.at("recipientSessionId").get<std::string>())] =
                    envelope;
            chat.version = version;
            return Json::object();
        }
        throw ApiFailure(QStringLiteral("Method not allowed"));
    }
};

} // namespace tavelin::test
