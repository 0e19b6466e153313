// The message operations' exact wire forms and the upload and download answers that the
// development service will not produce, against a scripted TLS server.
#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "state/fake_tls_server.h"
#include "state/messaging_test_access.h"
#include "state/wait.h"

#include <gtest/gtest.h>


#include <functional>
#include <stdexcept>

using namespace tavelin;
using tavelin::testsupport::FakeTlsServer;
using tavelin::testsupport::finish;
using tavelin::testsupport::RecordedRequest;

namespace {

struct Harness {
    explicit Harness(FakeTlsServer::Handler handler, QString extraCa = {}) : server(std::move(handler))
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(server.baseUrl());
        options.extraCaFile = extraCa.isEmpty() ? server.caFile() : extraCa;
        options.secureStore = std::make_unique<MemorySecureStore>();
        state = std::make_unique<AppState>(std::move(options));
        finish(state->tokens(Json{{"accessToken", "a1"}, {"refreshToken", "r1"}}));
        MessagingTestAccess::setProfile(*state, Json{{"id", "u1"}, {"username", "me"}, {"displayName", "Я"}});
    }

    FakeTlsServer server;
    std::unique_ptr<AppState> state;
};

ChatMessage storedMessage(std::vector<MessageReaction> reactions = {})
{
    ChatMessage message;
    message.id = QStringLiteral("m1");
    message.clientId = QStringLiteral("c1");
    message.chatId = QStringLiteral("chat1");
    message.senderId = QStringLiteral("u2");
    message.text = QStringLiteral("старый");
    message.reactions = std::move(reactions);
    return message;
}

MessageReaction reaction(const char* emoji, int count, bool mine)
{
    MessageReaction r;
    r.emoji = QString::fromUtf8(emoji);
    r.count = count;
    r.mine = mine;
    return r;
}

std::string failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

void answerOperations(FakeTlsServer&, const RecordedRequest& request)
{
    if (request.path.contains("/reactions"))
        FakeTlsServer::respond(request, 200, R"([{"emoji":"👍","count":2,"mine":true},{"emoji":"🔥","count":1,"mine":true}])");
    else if (request.path.startsWith("/api/v1/chats"))
        FakeTlsServer::respond(request, 200, "[]");
    else
        FakeTlsServer::respond(request, 200, R"({"ok":true})");
}

} // namespace

TEST(MessagingWire, EachOperationSendsItsMethodPathAndBody)
{
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(AppState&, const ChatMessage&)> operation;
        QByteArray method;
        QByteArray path;
        Json body; // null: no body at all
    };
    const QString thumbsUp = QStringLiteral("👍");
    const std::vector<Case> cases = {
        {"edit", [](AppState& s, const ChatMessage& m) { return s.editMessage(m, QStringLiteral("  новый ")); },
         "PATCH", "/api/v1/messages/m1", Json{{"text", "новый"}}},
        {"delete for everyone", [](AppState& s, const ChatMessage& m) { return s.deleteMessage(m, true); }, "DELETE",
         "/api/v1/messages/m1?scope=everyone", Json()},
        {"delete for me", [](AppState& s, const ChatMessage& m) { return s.deleteMessage(m, false); }, "DELETE",
         "/api/v1/messages/m1?scope=me", Json()},
        {"pin", [](AppState& s, const ChatMessage& m) { return s.setMessagePinned(m, true); }, "POST",
         "/api/v1/messages/m1/pin", Json()},
        {"unpin", [](AppState& s, const ChatMessage& m) { return s.setMessagePinned(m, false); }, "DELETE",
         "/api/v1/messages/m1/pin", Json()},
        {"add reaction", [thumbsUp](AppState& s, const ChatMessage& m) { return s.toggleReaction(m, thumbsUp); },
         "POST", "/api/v1/messages/m1/reactions", Json{{"emoji", "👍"}}},
        {"remove reaction",
         [thumbsUp](AppState& s, const ChatMessage& m) {
             ChatMessage mine = m;
             mine.reactions = {reaction("👍", 3, true)};
             return s.toggleReaction(mine, thumbsUp);
         },
         "DELETE", "/api/v1/messages/m1/reactions/%F0%9F%91%8D", Json()},
        {"bot button", [](AppState& s, const ChatMessage& m) { return s.sendBotCallback(m, QStringLiteral("vote:1")); },
         "POST", "/api/v1/messages/m1/callback", Json{{"data", "vote:1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(answerOperations);
        finish(c.operation(*h.state, storedMessage()));
        ASSERT_EQ(h.server.requests().size(), 1u);
        const RecordedRequest& sent = h.server.requests().front();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path, c.path);
        if (c.body.is_null()) {
            EXPECT_TRUE(sent.body.isEmpty()) << sent.body.toStdString();
        } else {
            EXPECT_EQ(Json::parse(sent.body.toStdString()).dump(), c.body.dump());
        }
    }
}

TEST(MessagingWire, LocalCopyChangesOnlyAfterTheServiceAcceptedAndReactionsFlipOnlyTheToggledMine)
{
    Harness h(answerOperations);
    MessagingTestAccess::upsert(*h.state, storedMessage({reaction("👍", 3, true)}));

    // The answer says 👍 is still mine; it was mine before, so now it is not. 🔥 keeps the server's word.
    finish(h.state->toggleReaction(storedMessage({reaction("👍", 3, true)}), QStringLiteral("👍")));
    const MessagePtr after = h.state->messagesOf(QStringLiteral("chat1"))->front();
    ASSERT_EQ(after->reactions.size(), 2u);
    EXPECT_EQ(after->reactions[0].count, 2);
    EXPECT_FALSE(after->reactions[0].mine);
    EXPECT_TRUE(after->reactions[1].mine);

    // A refused pin leaves the message as it was.
    Harness refusing([](FakeTlsServer&, const RecordedRequest& request) {
        FakeTlsServer::respond(request, 403, R"({"message":"Нет прав."})");
    });
    MessagingTestAccess::upsert(*refusing.state, storedMessage());
    EXPECT_EQ(failureOf([&] { finish(refusing.state->setMessagePinned(storedMessage(), true)); }), "Нет прав.");
    EXPECT_FALSE(refusing.state->messagesOf(QStringLiteral("chat1"))->front()->pinnedAt.has_value());
    EXPECT_EQ(failureOf([&] { finish(refusing.state->deleteMessage(storedMessage(), true)); }), "Нет прав.");
    EXPECT_EQ(refusing.state->messagesOf(QStringLiteral("chat1"))->size(), 1u);
}

TEST(MessagingWire, PlainForwardNamesEveryTargetInOrderWithItsOwnClientId)
{
    Harness h(answerOperations);
    finish(h.state->forwardMessage(storedMessage(), QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    ASSERT_GE(h.server.requests().size(), 1u);
    const RecordedRequest& sent = h.server.requests().front();
    EXPECT_EQ(sent.path, "/api/v1/messages/m1/forward");
    const Json targets = Json::parse(sent.body.toStdString()).at("targets");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].at("chatId"), "x");
    EXPECT_EQ(targets[1].at("chatId"), "y");
    EXPECT_EQ(targets[0].at("clientId").get<std::string>().size(), 36u);
    EXPECT_NE(targets[0].at("clientId"), targets[1].at("clientId"));
    // The chat list is reloaded afterwards.
    EXPECT_EQ(h.server.countOf("/api/v1/chats?archived=false&limit=100"), 1);

    // No targets: nothing at all.
    Harness idle(answerOperations);
    finish(idle.state->forwardMessage(storedMessage(), QStringList()));
    EXPECT_TRUE(idle.server.requests().empty());
}

TEST(MessagingWire, UploadSendsOneFilePartAndMapsEveryRefusalToItsText)
{
    struct Case {
        int status;
        QByteArray contentType;
        QByteArray body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {201, "application/json", R"({"url":"https://x/f","name":"n","mimeType":"text/plain","size":3})", ""},
        {201, "application/json", "[]", "Сервер не принял файл."},
        {200, "text/plain", "ok", "Сервер не принял файл."},
        {400, "application/json", R"({"message":"Такие файлы не принимаются."})", "Такие файлы не принимаются."},
        {502, "text/html", "<html>bad gateway</html>", "Сервер не принял файл."},
        {413, "application/json", R"({"message":42})", "Сервер не принял файл."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Harness h([&c](FakeTlsServer&, const RecordedRequest& request) {
            FakeTlsServer::respond(request, c.status, c.body, c.contentType);
        });
        const std::string outcome = failureOf([&] {
            const MessageAttachment uploaded = finish(h.state->uploadAttachment(
                QByteArray("abc"), QStringLiteral("text/plain"), QStringLiteral("заметка \"1\".txt")));
            EXPECT_EQ(uploaded.url, QStringLiteral("https://x/f"));
            EXPECT_EQ(uploaded.size, 3);
        });
        EXPECT_EQ(outcome, c.expected.empty() ? "(no error)" : c.expected);

        ASSERT_EQ(h.server.requests().size(), 1u);
        const RecordedRequest& sent = h.server.requests().front();
        EXPECT_EQ(sent.path, "/api/v1/uploads");
        EXPECT_EQ(sent.headers.value("authorization"), "Bearer a1");
        EXPECT_TRUE(sent.headers.value("content-type").startsWith("multipart/form-data; boundary="));
        EXPECT_TRUE(sent.body.contains("Content-Disposition: form-data; name=\"file\"; filename=\"заметка \\\"1\\\".txt\""))
            << sent.body.toStdString();
        EXPECT_TRUE(sent.body.contains("Content-Type: text/plain\r\n\r\nabc\r\n"));
    }

    // A MIME type that cannot be parsed fails before anything leaves.
    Harness h([](FakeTlsServer&, const RecordedRequest& request) { FakeTlsServer::respond(request, 201, "{}"); });
    EXPECT_THROW(finish(h.state->uploadAttachment(QByteArray("abc"), QStringLiteral("not a type"), QStringLiteral("x"))),
                 std::invalid_argument);
    EXPECT_TRUE(h.server.requests().empty());
}

TEST(MessagingWire, DownloadsCarryTheBearerOnlyToTheApiOriginAndFailWithOneText)
{
    Harness h([](FakeTlsServer&, const RecordedRequest& request) {
        if (request.path.endsWith("/missing"))
            FakeTlsServer::respond(request, 404, R"({"message":"Нет файла."})");
        else
            FakeTlsServer::respond(request, 200, "file body", "application/octet-stream");
    });
    const QString fileUrl = h.server.baseUrl() + QStringLiteral("/files/1");
    EXPECT_EQ(finish(h.state->downloadAttachmentBytes(fileUrl, std::nullopt, QStringLiteral("chat1"))),
              QByteArray("file body"));
    ASSERT_EQ(h.server.requests().size(), 1u);
    EXPECT_EQ(h.server.requests().back().headers.value("authorization"), "Bearer a1");
    // Plain files are never kept: the second download asks again.
    EXPECT_TRUE(h.state->attachmentBytes().isEmpty());
    finish(h.state->downloadAttachmentBytes(fileUrl, std::nullopt, QStringLiteral("chat1")));
    EXPECT_EQ(h.server.requests().size(), 2u);

    // For a client whose API lives on another port the same file is another origin.
    QUrl otherApi(h.server.baseUrl());
    otherApi.setPort(otherApi.port() == 65535 ? 1 : otherApi.port() + 1);
    AppStateOptions options;
    options.apiBaseUrl = otherApi;
    options.extraCaFile = h.server.caFile();
    options.secureStore = std::make_unique<MemorySecureStore>();
    AppState elsewhere(std::move(options));
    finish(elsewhere.tokens(Json{{"accessToken", "a1"}, {"refreshToken", "r1"}}));
    EXPECT_EQ(finish(elsewhere.downloadAttachmentBytes(fileUrl, std::nullopt, QStringLiteral("chat1"))),
              QByteArray("file body"));
    ASSERT_EQ(h.server.requests().size(), 3u);
    EXPECT_FALSE(h.server.requests().back().headers.contains("authorization"));

    EXPECT_EQ(failureOf([&] {
                  finish(h.state->downloadAttachmentBytes(h.server.baseUrl() + QStringLiteral("/files/missing"),
                                                          std::nullopt, QStringLiteral("chat1")));
              }),
              "Не удалось загрузить голосовое сообщение.");
}
