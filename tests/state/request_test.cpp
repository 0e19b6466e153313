// The request layer against a scripted TLS server: only faults the development service
// cannot be made to produce (401 storms, stalled bodies, odd charsets, error bodies).
#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "state/app_state_test_access.h"
#include "state/fake_tls_server.h"

#include <gtest/gtest.h>

#include "state/wait.h"

#include <QCoro/QCoroTask>
#include <QTcpServer>

using namespace tavelin;
using tavelin::testsupport::finish;
using tavelin::testsupport::FakeTlsServer;
using tavelin::testsupport::RecordedRequest;

namespace {

const QString kConnectionFailure = QStringLiteral("Не удалось связаться с сервером. Проверьте подключение и адрес API.");
const QString kInsecure = QStringLiteral("Небезопасное соединение заблокировано. Сервер должен использовать HTTPS.");

struct Harness {
    explicit Harness(FakeTlsServer::Handler handler, std::chrono::milliseconds bound = std::chrono::seconds(15))
        : server(std::move(handler))
    {
        auto memory = std::make_unique<MemorySecureStore>();
        store = memory.get();
        AppStateOptions options;
        options.apiBaseUrl = QUrl(server.baseUrl());
        options.extraCaFile = server.caFile();
        options.secureStore = std::move(memory);
        options.answerReadBound = bound;
        state = std::make_unique<AppState>(std::move(options));
    }

    void signIn(const char* access, const char* refresh)
    {
        finish(state->tokens(Json{{"accessToken", access}, {"refreshToken", refresh}}));
    }

    FakeTlsServer server;
    MemorySecureStore* store = nullptr;
    std::unique_ptr<AppState> state;
};

QString failureOf(QCoro::Task<std::optional<Json>> task)
{
    try {
        finish(std::move(task));
    } catch (const ApiFailure& failure) {
        return failure.message();
    }
    return QStringLiteral("<no failure>");
}

// A failure as the send path tells them apart: a service that gave no answer at all, or one
// that answered with a refusal.
struct Failure {
    QString message;
    bool unreachable = false;
};

Failure failureKindOf(QCoro::Task<std::optional<Json>> task)
{
    try {
        finish(std::move(task));
    } catch (const ServiceUnreachable& failure) {
        return {failure.message(), true};
    } catch (const ApiFailure& failure) {
        return {failure.message(), false};
    }
    return {QStringLiteral("<no failure>"), false};
}

QByteArray bearer(const RecordedRequest& request)
{
    return request.headers.value("authorization");
}

} // namespace

TEST(Request, ConcurrentUnauthorizedAnswersShareOneRefreshAndRepeatOnce)
{
    std::vector<RecordedRequest> held;
    Harness h([&held](FakeTlsServer&, const RecordedRequest& request) {
        if (request.path == "/api/v1/auth/refresh") {
            const Json body = Json::parse(request.body.toStdString());
            if (body.value("refreshToken", "") == "r1")
                FakeTlsServer::respond(request, 200, R"({"accessToken":"a2","refreshToken":"r2"})");
            else
                FakeTlsServer::respond(request, 401, R"({"message":"stale"})");
        } else if (bearer(request) == "Bearer a2") {
            FakeTlsServer::respond(request, 200, "{\"path\":\"" + request.path + "\"}");
        } else {
            // Hold both first attempts so that their 401s arrive together.
            held.push_back(request);
            if (held.size() == 2) {
                for (const auto& waiting : held)
                    FakeTlsServer::respond(waiting, 401, R"({"message":"expired"})");
            }
        }
    });
    h.signIn("a1", "r1");

    auto one = h.state->request(QStringLiteral("GET"), QStringLiteral("/chats"));
    auto two = h.state->request(QStringLiteral("GET"), QStringLiteral("/contacts"));
    const auto first = finish(std::move(one));
    const auto second = finish(std::move(two));

    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->value("path", ""), "/api/v1/chats");
    EXPECT_EQ(second->value("path", ""), "/api/v1/contacts");
    EXPECT_EQ(h.server.countOf("/api/v1/auth/refresh"), 1);
    EXPECT_EQ(h.server.countOf("/api/v1/chats"), 2);
    EXPECT_EQ(h.server.countOf("/api/v1/contacts"), 2);
    EXPECT_EQ(h.state->accessToken(), QStringLiteral("a2"));
    EXPECT_EQ(finish(h.store->read(QStringLiteral("refreshToken"))), QStringLiteral("r2"));
}

TEST(Request, FailedSharedRefreshFailsEveryWaiterAndKeepsTheTokens)
{
    std::vector<RecordedRequest> held;
    Harness h([&held](FakeTlsServer&, const RecordedRequest& request) {
        if (request.path == "/api/v1/auth/refresh") {
            FakeTlsServer::respond(request, 403, R"({"message":"Сессия завершена"})");
            return;
        }
        held.push_back(request);
        if (held.size() == 2) {
            for (const auto& waiting : held)
                FakeTlsServer::respond(waiting, 401, "{}");
        }
    });
    h.signIn("a1", "r1");

    auto one = h.state->request(QStringLiteral("GET"), QStringLiteral("/chats"));
    auto two = h.state->request(QStringLiteral("DELETE"), QStringLiteral("/messages/5"));
    EXPECT_EQ(failureOf(std::move(one)), QStringLiteral("Сессия завершена"));
    EXPECT_EQ(failureOf(std::move(two)), QStringLiteral("Сессия завершена"));
    EXPECT_EQ(h.server.countOf("/api/v1/auth/refresh"), 1);
    EXPECT_EQ(h.server.requests().size(), 3u) << "no request may repeat after a failed refresh";
    EXPECT_EQ(h.state->accessToken(), QStringLiteral("a1"));
    EXPECT_EQ(h.state->refreshToken(), QStringLiteral("r1"));
}

TEST(Request, UnauthorizedAnswerToTheRefreshItselfStartsNoRefresh)
{
    Harness h([](FakeTlsServer&, const RecordedRequest& request) {
        FakeTlsServer::respond(request, 401, R"({"message":"Токен отозван"})");
    });
    h.signIn("a1", "r1");

    EXPECT_EQ(failureOf(h.state->request(QStringLiteral("POST"), QStringLiteral("/auth/refresh"),
                                         Json{{"refreshToken", "r1"}}, true)),
              QStringLiteral("Токен отозван"));
    EXPECT_EQ(h.server.requests().size(), 1u);
}

TEST(Request, SecondUnauthorizedAnswerAfterTheRepetitionIsAnOrdinaryError)
{
    Harness h([](FakeTlsServer&, const RecordedRequest& request) {
        if (request.path == "/api/v1/auth/refresh")
            FakeTlsServer::respond(request, 200, R"({"accessToken":"a2","refreshToken":"r2"})");
        else
            FakeTlsServer::respond(request, 401, "");
    });
    h.signIn("a1", "r1");

    EXPECT_EQ(failureOf(h.state->request(QStringLiteral("GET"), QStringLiteral("/users/me"))),
              QStringLiteral("Сервер вернул ошибку 401."));
    EXPECT_EQ(h.server.countOf("/api/v1/users/me"), 2);
    EXPECT_EQ(h.server.countOf("/api/v1/auth/refresh"), 1);
}

TEST(Request, SendsJsonHeadersAndTheBearerTokenOnlyWhenSignedIn)
{
    Harness h([](FakeTlsServer&, const RecordedRequest& request) { FakeTlsServer::respond(request, 204, {}); });

    finish(h.state->request(QStringLiteral("GET"), QStringLiteral("/users/search?q=%D0%B0")));
    h.signIn("access-1", "refresh-1");
    finish(h.state->request(QStringLiteral("PATCH"), QStringLiteral("/users/me"),
                                    Json{{"displayName", "Ёжик"}, {"bio", ""}}));

    ASSERT_EQ(h.server.requests().size(), 2u);
    const auto& anonymous = h.server.requests()[0];
    EXPECT_EQ(anonymous.method, "GET");
    EXPECT_EQ(anonymous.path, "/api/v1/users/search?q=%D0%B0");
    EXPECT_EQ(anonymous.headers.value("content-type"), "application/json");
    EXPECT_FALSE(anonymous.headers.contains("authorization"));
    EXPECT_TRUE(anonymous.body.isEmpty());

    const auto& signedIn = h.server.requests()[1];
    EXPECT_EQ(signedIn.method, "PATCH");
    EXPECT_EQ(signedIn.headers.value("content-type"), "application/json");
    EXPECT_EQ(signedIn.headers.value("authorization"), "Bearer access-1");
    EXPECT_EQ(signedIn.body, QByteArray(R"({"displayName":"Ёжик","bio":""})"));
}

struct AnswerCase {
    const char* name;
    int status;
    QByteArray contentType;
    QByteArray body;
    std::optional<Json> expected; // when the call succeeds
    QString failure;              // when it raises
};

class AnswerMapping : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerMapping, DecodesTheBodyAndMapsTheStatus)
{
    const AnswerCase& c = GetParam();
    Harness h([&c](FakeTlsServer&, const RecordedRequest& request) {
        FakeTlsServer::respond(request, c.status, c.body, c.contentType);
    });
    auto call = h.state->request(QStringLiteral("GET"), QStringLiteral("/anything"));
    if (c.failure.isEmpty()) {
        const auto result = finish(std::move(call));
        EXPECT_EQ(result, c.expected);
    } else {
        const Failure failure = failureKindOf(std::move(call));
        EXPECT_EQ(failure.message, c.failure);
        EXPECT_FALSE(failure.unreachable) << "an answer came, so the service was reached";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Request, AnswerMapping,
    ::testing::Values(
        AnswerCase{"NoContent", 204, "", "", std::nullopt, {}},
        AnswerCase{"Object", 200, "application/json", R"({"b":1,"a":[true]})", Json::parse(R"({"b":1,"a":[true]})"), {}},
        AnswerCase{"Scalar", 201, "application/json", "42", Json(42), {}},
        AnswerCase{"NotJson", 200, "application/json", "<html>ok</html>", std::nullopt, {}},
        AnswerCase{"JsonWithoutCharsetIsUtf8", 200, "application/json", "\"\xd1\x8f\"", Json("я"), {}},
        AnswerCase{"BrokenUtf8GivesNothing", 200, "application/json", "\"caf\xe9\"", std::nullopt, {}},
        AnswerCase{"NamedLatin1", 200, "application/json; charset=\"ISO-8859-1\"", "\"caf\xe9\"", Json("café"), {}},
        AnswerCase{"NoTypeIsLatin1", 200, "", "\"caf\xe9\"", Json("café"), {}},
        AnswerCase{"UnknownCharsetGivesNothing", 200, "application/json; charset=x-unknown", "{}", std::nullopt, {}},
        AnswerCase{"MessageShown", 400, "application/json", R"({"message":"Неверный код"})", std::nullopt,
                   QStringLiteral("Неверный код")},
        AnswerCase{"NumericMessageIgnored", 400, "application/json", R"({"message":42})", std::nullopt,
                   QStringLiteral("Сервер вернул ошибку 400.")},
        AnswerCase{"HtmlError", 502, "text/html", "<h1>Bad gateway</h1>", std::nullopt,
                   QStringLiteral("Сервер вернул ошибку 502.")},
        AnswerCase{"ArrayError", 409, "application/json", R"(["message"])", std::nullopt,
                   QStringLiteral("Сервер вернул ошибку 409.")},
        AnswerCase{"UnauthorizedWithoutRefreshToken", 401, "application/json", "{}", std::nullopt,
                   QStringLiteral("Сервер вернул ошибку 401.")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Request, AnswerThatStallsAfterItsHeadFailsWhenTheBoundPasses)
{
    Harness h([](FakeTlsServer&, const RecordedRequest& request) { FakeTlsServer::respondHeadOnly(request, 200); },
              std::chrono::milliseconds(150));
    const Failure failure = failureKindOf(h.state->request(QStringLiteral("GET"), QStringLiteral("/chats")));
    EXPECT_EQ(failure.message, kConnectionFailure);
    EXPECT_TRUE(failure.unreachable);
    EXPECT_EQ(h.server.requests().size(), 1u);
}

TEST(Request, UnreachableOrUntrustedServiceIsAConnectionFailure)
{
    // Untrusted: the client is not told about the server's CA, and verification stays on.
    FakeTlsServer untrusted([](FakeTlsServer&, const RecordedRequest& request) {
        FakeTlsServer::respond(request, 200, "{}");
    });
    AppStateOptions options;
    options.apiBaseUrl = QUrl(untrusted.baseUrl());
    AppState state(std::move(options));
    const Failure untrustedFailure =
        failureKindOf(state.request(QStringLiteral("GET"), QStringLiteral("/users/me")));
    EXPECT_EQ(untrustedFailure.message, kConnectionFailure);
    EXPECT_TRUE(untrustedFailure.unreachable);
    EXPECT_TRUE(untrusted.requests().empty());

    // Refused: a port that was just released.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    AppStateOptions closed;
    closed.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/api/v1").arg(port));
    AppState refused(std::move(closed));
    const Failure refusedFailure =
        failureKindOf(refused.request(QStringLiteral("GET"), QStringLiteral("/users/me")));
    EXPECT_EQ(refusedFailure.message, kConnectionFailure);
    EXPECT_TRUE(refusedFailure.unreachable);
}

TEST(Request, UnencryptedBaseIsRefusedBeforeAnyConnection)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QStringLiteral("http://%1:%2/api/v1").arg(host).arg(listener.serverPort()));
        AppState state(std::move(options));
        EXPECT_EQ(failureOf(state.request(QStringLiteral("GET"), QStringLiteral("/users/me"))), kInsecure) << host.toStdString();
    }
    EXPECT_FALSE(listener.waitForNewConnection(200));
}

TEST(TransportRule, OnlyHttpsPassesWhateverTheHost)
{
    const struct {
        const char* url;
        bool allowed;
        bool loopback;
    } cases[] = {
        {"https://127.0.0.1:8443/api/v1/x", true, true},
        {"https://[::1]/api/v1", true, true},
        {"https://LOCALHOST/api/v1", true, true},
        {"https://chat.example.org/api/v1", true, false},
        {"http://127.0.0.1:8443/api/v1", false, true},
        {"http://[::1]/api/v1", false, true},
        {"http://chat.example.org/api/v1", false, false},
        {"ftp://chat.example.org/api/v1", false, false},
        {"127.0.0.1/api/v1", false, false},
    };
    for (const auto& c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        bool allowed = true;
        try {
            AppStateTestAccess::requireSecureTransport(url);
        } catch (const ApiFailure& failure) {
            allowed = false;
            EXPECT_EQ(failure.message(), kInsecure);
        }
        EXPECT_EQ(allowed, c.allowed) << c.url;
        EXPECT_EQ(AppStateTestAccess::isLoopback(url), c.loopback) << c.url;
    }
}
