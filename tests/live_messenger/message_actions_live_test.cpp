// What a bubble does with a message, through its view-model against the real development
// service over TLS: reactions, pins, edits, deletion for oneself and for everyone, forwards,
// the bot's buttons, attachments that open or are saved decrypted, and the pictures of
// messages decoded at the size they are drawn and kept on disk only when not encrypted.
#include "live_messenger/message_actions.h"
#include "e2ee/e2ee_service.h"
#include "live_messenger/chat_list_model.h"
#include "platform/memory_secure_store.h"
#include "state/app_state.h"
#include "state/messaging_test_access.h"
#include "state/wait.h"
#include "support/devserver_fixture.h"
#include "ui/app/media_image_provider.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

MessageCrypto withoutIdentity()
{
    MessageCrypto crypto;
    crypto.initialize = [](QString, RequestFunction) -> QCoro::Task<> { co_return; };
    return crypto;
}

class BubbleActionsLive : public ::testing::Test {
protected:
    struct Person {
        std::unique_ptr<AppState> state;
        QString id;
    };

    void SetUp() override
    {
        a = signIn("a@example.org", "alice_bubble", true);
        b = signIn("b@example.org", "bob_bubble", true);
        c = signIn("c@example.org", "carol_plain", false);
        secretChat = createChat(*a.state, "/chats/direct", Json{{"userId", b.id.toStdString()}});
        // Carol has no device key: her chats with Alice go in the clear.
        plainChat = createChat(*c.state, "/chats/direct", Json{{"userId", a.id.toStdString()}});
        plainGroup = createChat(*c.state, "/chats/groups",
                                Json{{"title", "Открытая группа"}, {"memberIds", Json::array({a.id.toStdString()})}});
        for (Person* p : {&a, &c})
            finish(p->state->loadChats());
    }

    void TearDown() override
    {
        for (Person* p : {&a, &b, &c}) {
            QDeadlineTimer deadline(20000);
            while (p->state && !p->state->isIdle() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    std::unique_ptr<AppState> makeState(const QString& name)
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(q(server.baseUrl()));
        options.extraCaFile = q(server.caFile());
        options.secureStore = std::make_unique<MemorySecureStore>();
        const QString path = dir.filePath(name + QStringLiteral(".ini"));
        options.openPreferences = [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
        auto state = std::make_unique<AppState>(std::move(options));
        finish(state->initialize());
        return state;
    }

    Person signIn(const std::string& email, const std::string& username, bool withKeys)
    {
        Person person{makeState(q(username)), {}};
        AppState& state = *person.state;
        if (!withKeys)
            state.setMessageCrypto(withoutIdentity());
        finish(state.request("POST", "/auth/email/request-code", Json{{"email", email}}));
        finish(state.verify(q(email), q(server.latestCode(email))));
        const std::optional<Json> me =
            finish(state.request("PATCH", "/users/me", Json{{"username", username}, {"displayName", username}}));
        MessagingTestAccess::setProfile(state, *me);
        person.id = state.currentUserId();
        if (withKeys)
            finish(state.e2ee().initialize(person.id, state.requestFunction()));
        return person;
    }

    QString createChat(AppState& state, const char* path, Json body)
    {
        const std::optional<Json> chat = finish(state.request("POST", path, std::move(body)));
        return q(chat->at("id").get<std::string>());
    }

    Json serverMessages(AppState& state, const QString& chatId)
    {
        return finish(state.request("GET", "/chats/" + chatId + "/messages?limit=50"))->at("items");
    }

    MessagePtr find(AppState& state, const QString& chatId, const QString& id)
    {
        const MessageList* list = state.messagesOf(chatId);
        if (!list)
            return nullptr;
        for (const MessagePtr& m : *list)
            if (m->id == id)
                return m;
        return nullptr;
    }

    MessagePtr last(AppState& state, const QString& chatId)
    {
        const MessageList* list = state.messagesOf(chatId);
        return list && !list->empty() ? list->back() : nullptr;
    }

    std::unique_ptr<MessageActions> actionsFor(Person& p, const QString& chatId)
    {
        auto actions = std::make_unique<MessageActions>();
        actions->setState(p.state.get());
        actions->setChatId(chatId);
        actions->setUrlOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
        actions->setAttachmentFolder(dir.filePath(QStringLiteral("opened")));
        return actions;
    }

    // A message with an attachment, sent by `p` in `chatId`; its id.
    QString sendFile(Person& p, const QString& chatId, const QByteArray& bytes, const QString& mime,
                     const QString& name, const QString& type, AttachmentDetails details = {})
    {
        const MessageAttachment attachment =
            finish(p.state->uploadChatAttachment(chatId, bytes, mime, name, details));
        finish(p.state->sendAttachment(chatId, attachment, type));
        return last(*p.state, chatId)->id;
    }

    QTemporaryDir dir;
    DevServer server;
    Person a, b, c;
    QString secretChat, plainChat, plainGroup;
    QList<QUrl> opened;
};

TEST_F(BubbleActionsLive, ReactionsPinsEditsForwardsAndDeletionReachTheService)
{
    // Carol has no device key, so what she sends goes in the clear and the service's copy
    // shows every change as it is.
    AppState& carol = *c.state;
    finish(carol.sendText(plainChat, QStringLiteral("Первое")));
    const QString first = last(carol, plainChat)->id;
    finish(a.state->sendText(plainChat, QStringLiteral("От Алисы")));
    finish(carol.loadMessages(plainChat));
    const QString alices = last(carol, plainChat)->id;
    auto actions = actionsFor(c, plainChat);
    QSignalSpy notices(actions.get(), &MessageActions::noticeRequested);

    // A reaction, then the same one again takes it back.
    finish(actions->_toggleReaction(first, QStringLiteral("👍")));
    ASSERT_EQ(find(carol, plainChat, first)->reactions.size(), 1u);
    EXPECT_TRUE(find(carol, plainChat, first)->reactions[0].mine);
    EXPECT_EQ(serverMessages(carol, plainChat)[0]["reactions"].size(), 1u);
    finish(actions->_toggleReaction(first, QStringLiteral("👍")));
    EXPECT_TRUE(find(carol, plainChat, first)->reactions.empty());
    EXPECT_TRUE(serverMessages(carol, plainChat)[0]["reactions"].empty());

    // Pin and unpin; the menu follows.
    finish(actions->_togglePinned(first));
    EXPECT_TRUE(find(carol, plainChat, first)->pinnedAt.has_value());
    EXPECT_EQ(actions->menuActions(first)[2].toMap().value("label").toString(), QStringLiteral("Открепить"));
    finish(actions->_togglePinned(first));
    EXPECT_FALSE(find(carol, plainChat, first)->pinnedAt.has_value());
    EXPECT_EQ(actions->menuActions(first)[2].toMap().value("label").toString(), QStringLiteral("Закрепить"));

    // An edit of blanks changes nothing; a real one is saved as typed (trimmed by the store).
    finish(actions->_edit(first, QStringLiteral("   ")));
    EXPECT_EQ(find(carol, plainChat, first)->text, QStringLiteral("Первое"));
    EXPECT_FALSE(find(carol, plainChat, first)->editedAt.has_value());
    finish(actions->_edit(first, QStringLiteral(" Исправлено ")));
    EXPECT_EQ(find(carol, plainChat, first)->text, QStringLiteral("Исправлено"));
    EXPECT_TRUE(find(carol, plainChat, first)->editedAt.has_value());
    EXPECT_EQ(serverMessages(carol, plainChat)[0]["text"], "Исправлено");
    // Someone else's message cannot be edited from here.
    const QString alicesText = find(carol, plainChat, alices)->text;
    finish(actions->_edit(alices, QStringLiteral("чужое")));
    EXPECT_EQ(find(carol, plainChat, alices)->text, alicesText);

    // Forward: the targets are the other chats of the list; the copy lands in the group.
    const QStringList targets = actions->forwardTargetIds();
    EXPECT_FALSE(targets.contains(plainChat));
    ASSERT_TRUE(targets.contains(plainGroup));
    QAbstractItemModel* targetModel = actions->forwardTargets();
    ASSERT_NE(targetModel, nullptr);
    EXPECT_EQ(targetModel->rowCount(), targets.size());
    for (int row = 0; row < targetModel->rowCount(); ++row)
        EXPECT_EQ(targetModel->index(row, 0).data(ChatListModel::IdRole).toString(), targets[row]);
    finish(actions->_forward(first, {plainGroup}));
    const Json group = serverMessages(carol, plainGroup);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0]["text"], "Исправлено");
    EXPECT_EQ(q(group[0]["forwardedFromId"].get<std::string>()), first);

    // Deleting someone else's message "for everyone" is refused before any request.
    finish(actions->_remove(alices, QStringLiteral("everyone")));
    EXPECT_NE(find(carol, plainChat, alices), nullptr);
    // For me: gone here, still there for Alice.
    finish(actions->_remove(alices, QStringLiteral("me")));
    EXPECT_EQ(find(carol, plainChat, alices), nullptr);
    EXPECT_EQ(serverMessages(*a.state, plainChat).size(), 2u);
    // For everyone: gone for Alice too.
    finish(actions->_remove(first, QStringLiteral("everyone")));
    EXPECT_EQ(find(carol, plainChat, first), nullptr);
    bool stillThere = false;
    for (const Json& m : serverMessages(*a.state, plainChat))
        stillThere = stillThere || (q(m["id"].get<std::string>()) == first && !m.contains("deletedAt"));
    EXPECT_FALSE(stillThere);
    EXPECT_EQ(notices.size(), 0);

    // A failure of the service comes back as its text.
    finish(carol.sendText(plainChat, QStringLiteral("ещё одно")));
    const QString another = last(carol, plainChat)->id;
    server.stop();
    finish(actions->_togglePinned(another));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_FALSE(notices.front().at(0).toString().isEmpty());
    EXPECT_FALSE(find(carol, plainChat, another)->pinnedAt.has_value());
}

TEST_F(BubbleActionsLive, BotCallbacksGoToTheBotAndAFailureSaysTheBotIsAway)
{
    AppState& alice = *a.state;
    const std::vector<PublicUser> found = finish(alice.searchUsers(QStringLiteral("tavelin_bot")));
    ASSERT_FALSE(found.empty());
    const ChatModel botChat = finish(alice.createDirectChat(found.front().id));
    finish(alice.sendText(botChat.id, QStringLiteral("Привет, бот")));
    MessagePtr answer;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        finish(alice.loadMessages(botChat.id));
        answer = last(alice, botChat.id);
        if (answer && !answer->inlineKeyboard.empty())
            break;
        QTest::qWait(100);
    }
    ASSERT_TRUE(answer && !answer->inlineKeyboard.empty());

    auto actions = actionsFor(a, botChat.id);
    QSignalSpy notices(actions.get(), &MessageActions::noticeRequested);
    finish(actions->_pressBotButton(answer->id, 0, 0));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.takeFirst().at(0).toString(), QStringLiteral("Команда отправлена боту."));

    // The link button of the demo keyboard opens the browser and asks nothing of the service.
    const int lastRow = static_cast<int>(answer->inlineKeyboard.size()) - 1;
    ASSERT_TRUE(answer->inlineKeyboard.back().front().url.has_value());
    server.stop();
    finish(actions->_pressBotButton(answer->id, lastRow, 0));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(*answer->inlineKeyboard.back().front().url)});
    EXPECT_TRUE(notices.isEmpty());
    finish(actions->_pressBotButton(answer->id, 0, 0));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.takeFirst().at(0).toString(), QStringLiteral("Бот временно недоступен."));
}

TEST_F(BubbleActionsLive, PlainFilesOpenFromThePrivateCacheAndEncryptedOnesAreSavedWhereChosen)
{
    const QByteArray report = QByteArray("%PDF-1.4 отчёт ") + QByteArray(5000, 'x');
    const QString plainId = sendFile(c, plainChat, report, QStringLiteral("application/pdf"),
                                     QStringLiteral("../отчёт.pdf"), QStringLiteral("file"));
    ASSERT_FALSE(last(*c.state, plainChat)->attachment->encryption.has_value());
    auto plain = actionsFor(c, plainChat);
    QSignalSpy plainNotices(plain.get(), &MessageActions::noticeRequested);
    finish(plain->_openAttachment(plainId));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(plainNotices.isEmpty());
    const QString kept = opened.front().toLocalFile();
    EXPECT_TRUE(kept.startsWith(dir.filePath(QStringLiteral("opened")) + QLatin1Char('/')));
    EXPECT_EQ(QFileInfo(kept).fileName(), QStringLiteral("отчёт.pdf"));
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), report);
    EXPECT_EQ(keptFile.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    const QByteArray secret = QByteArray("тайные данные ") + QByteArray(3000, 's');
    const QString secretId = sendFile(a, secretChat, secret, QStringLiteral("text/plain"), QStringLiteral("тайна.txt"),
                                      QStringLiteral("file"));
    ASSERT_TRUE(last(*a.state, secretChat)->attachment->encryption.has_value());
    auto encrypted = actionsFor(a, secretChat);
    QSignalSpy saves(encrypted.get(), &MessageActions::saveRequested);
    QSignalSpy notices(encrypted.get(), &MessageActions::noticeRequested);
    finish(encrypted->_openAttachment(secretId));
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves.front().at(1).toUrl().fileName(), QStringLiteral("тайна.txt"));
    const QString target = dir.filePath(QStringLiteral("chosen/тайна.txt"));
    QDir().mkpath(dir.filePath(QStringLiteral("chosen")));
    finish(encrypted->_saveAttachment(secretId, QUrl::fromLocalFile(target)));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.front().at(0).toString(), QStringLiteral("Файл сохранён."));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), secret);
    // Nothing of it went to the private cache: only the plain file is there.
    int files = 0;
    for (const QFileInfo& folder : QDir(dir.filePath(QStringLiteral("opened"))).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        files += int(QDir(folder.absoluteFilePath()).entryList(QDir::Files).size());
    EXPECT_EQ(files, 1);
    EXPECT_EQ(opened.size(), 1);

    // The plain file opens again from the cache while the service is down.
    server.stop();
    finish(plain->_openAttachment(plainId));
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(plainNotices.isEmpty());
}

// Asks the provider for a picture at a size and waits for its answer.
QImage requestPicture(MediaImageProvider& provider, const QString& chatId, const QString& messageId, QSize size,
                      QString* error = nullptr)
{
    const QString id = MediaImageProvider::attachmentSourceFor(chatId, messageId).toString().mid(QStringLiteral("image://media/").size());
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    EXPECT_TRUE(finished.wait(20000));
    if (error)
        *error = response->errorString();
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return factory ? factory->image() : QImage();
}

// The picture covers the box it was asked for and is no larger than rounding makes it.
::testing::AssertionResult covers(const QImage& image, QSize box)
{
    const QSize got = image.size();
    if (got.width() >= box.width() && got.height() >= box.height() && got.width() <= box.width() + 1
        && got.height() <= box.height() + 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.width() << "x" << got.height() << " for a box of " << box.width()
                                         << "x" << box.height();
}

TEST_F(BubbleActionsLive, PicturesDecodeAtTheDrawnSizeAndOnlyPlainOnesAreKeptOnDisk)
{
    // A 24-megapixel photo.
    QImage photo(6000, 4000, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 200));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(photo.save(&buffer, "JPEG", 60));
    }
    AttachmentDetails size{std::nullopt, 6000, 4000};
    const QString plainId = sendFile(c, plainChat, jpeg, QStringLiteral("image/jpeg"), QStringLiteral("big.jpg"),
                                     QStringLiteral("image"), size);
    ASSERT_FALSE(last(*c.state, plainChat)->attachment->encryption.has_value());
    const QString secretId = sendFile(a, secretChat, jpeg, QStringLiteral("image/jpeg"), QStringLiteral("secret.jpg"),
                                      QStringLiteral("image"), size);
    const QString cache = dir.filePath(QStringLiteral("media"));
    // One folder for both devices' providers, so that what each keeps is seen together.
    MediaImageProvider provider(*a.state, cache);
    MediaImageProvider plainProvider(*c.state, cache);

    const QImage shown = requestPicture(plainProvider, plainChat, plainId, QSize(320, 214));
    // Cover the 320 × 214 box: never the photo's own size.
    EXPECT_TRUE(covers(shown, QSize(320, 214)));
    const QString keptPath = MediaImageProvider::diskCachePath(cache, last(*c.state, plainChat)->attachment->url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(keptPath); }, 5000));
    EXPECT_EQ(QFile(keptPath).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    const QImage secretShown = requestPicture(provider, secretChat, secretId, QSize(160, 107));
    EXPECT_TRUE(covers(secretShown, QSize(160, 107)));
    // The encrypted picture is nowhere on disk; the folder holds the plain one alone.
    QTest::qWait(200);
    EXPECT_EQ(QDir(cache).entryList(QDir::Files), QStringList{QFileInfo(keptPath).fileName()});

    // With the service gone, the plain picture comes from disk, the encrypted one from the
    // decrypted bytes AppState keeps in memory.
    server.stop();
    EXPECT_TRUE(covers(requestPicture(plainProvider, plainChat, plainId, QSize(100, 67)), QSize(100, 67)));
    EXPECT_TRUE(covers(requestPicture(provider, secretChat, secretId, QSize(100, 67)), QSize(100, 67)));

    // A message that is not loaded answers with an error, not a hang.
    QString error;
    EXPECT_TRUE(requestPicture(plainProvider, plainChat, QStringLiteral("missing"), QSize(10, 10), &error).isNull());
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
