// What a bubble offers and shows for a message, the roles the bubble reads from the message
// model (checked by QAbstractItemModelTester while messages change), and the bubble's actions
// that need no service: bot links, attachments that open or are saved, the forward targets.
#include "live_messenger/bubble_samples.h"
#include "live_messenger/message_actions.h"
#include "live_messenger/message_list_model.h"
#include "live_messenger/message_rules.h"
#include "state/store_test_access.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tavelin;
using namespace tavelin::bubblesamples;

namespace {

// The one chat that ties the pieces together. The samples carry this id, the model and the actions
// are bound to it, and the deletion frame names it; a different id in one of them would leave the
// tests looking at another chat.
const QString kChat = QStringLiteral("c1");

// Flattens a menu to "key=label" strings, so one list comparison checks the rows, their order and
// their wording. Icons and the destructive flag are not part of the string and are checked
// separately.
QStringList keys(const std::vector<MenuAction>& actions)
{
    QStringList out;
    for (const MenuAction& a : actions)
        out << a.key + QLatin1Char('=') + a.label;
    return out;
}

// The cases differ from one plain text message in a single respect, so a changed menu can be
// traced to the type, the pin or the ownership.
TEST(MessageRules, MenuOffersEditOnlyForOwnTextAndPinFollowsThePin)
{
    ChatMessage text = sample(kChat, QStringLiteral("m"), kMe, QStringLiteral("текст"));
    ChatMessage image = text;
    image.type = QStringLiteral("image");
    ChatMessage pinned = text;
    // A message counts as pinned once this time is set. The creation time is just a valid value at
    // hand.
    pinned.pinnedAt = text.createdAt;
    const QStringList base{"reply=Ответить", "forward=Переслать", "pin=Закрепить", "copy=Копировать"};
    struct Case {
        const char* name;
        ChatMessage message;
        bool mine;
        QStringList expected;
    };
    // The picture keeps the text it was copied with, so its missing edit row comes from the type
    // and not from an empty text. Pinning swaps the label of the third row but keeps its key
    // "pin".
    const Case cases[] = {
        {"own text", text, true, base + QStringList{"edit=Изменить", "delete=Удалить"}},
        {"someone else's text", text, false, base + QStringList{"delete=Удалить"}},
        {"own picture", image, true, base + QStringList{"delete=Удалить"}},
        {"pinned", pinned, true,
         {"reply=Ответить", "forward=Переслать", "pin=Открепить", "copy=Копировать", "edit=Изменить", "delete=Удалить"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MenuAction> actions = menuActions(c.message, c.mine);
        EXPECT_EQ(keys(actions), c.expected);
        // Delete closes the menu in all four cases, so the last row has to be the destructive one.
        EXPECT_TRUE(actions.back().destructive);
        EXPECT_EQ(actions.back().icon, QStringLiteral("delete"));
    }
    // Index 2 is the pin row, after reply and forward. The key stays the same when a message is
    // pinned, so the icon and the label are what tell the two states apart.
    EXPECT_EQ(menuActions(pinned, true)[2].icon, QStringLiteral("keep-fill"));
    EXPECT_EQ(menuActions(text, true)[2].icon, QStringLiteral("keep"));

    ChatMessage failed = text;
    // Only the delivery state differs from the text message that does open a menu.
    failed.delivery = DeliveryState::failed;
    EXPECT_FALSE(opensMenu(failed));
    EXPECT_TRUE(opensMenu(text));
    // The heart is followed by the variation selector U+FE0F, which asks for the coloured emoji
    // form. It counts in the comparison: a bare U+2764 would be a different string.
    EXPECT_EQ(quickReactions(), (QStringList{"👍", QStringLiteral("❤\uFE0F"), "😂", "😮", "😢", "🔥"}));
}

TEST(MessageRules, TextsThatStandForAMessageAndWhatACopyTakes)
{
    const MessageAttachment named = file(QStringLiteral("https://h/f/1"), QStringLiteral("отчёт.pdf"),
                                         QStringLiteral("application/pdf"), 10);
    const MessageAttachment unnamed = file(QStringLiteral("https://h/f/2"), QString(), QString(), 10);
    struct Case {
        QString type;
        QString text;
        std::optional<MessageAttachment> attachment;
        QString shown;
        QString copied;
    };
    const Case cases[] = {
        {"text", "привет", std::nullopt, "привет", "привет"},
        {"text", "", std::nullopt, "", ""},
        {"image", "", named, "📷 Изображение", "https://h/f/1"},
        {"image", "подпись", named, "подпись", "подпись"},
        {"voice", "", named, "🎤 Голосовое сообщение", "https://h/f/1"},
        {"video", "", unnamed, "🎬 Видео", "https://h/f/2"},
        {"video", "", std::nullopt, "🎬 Видео", ""},
        {"video", "", named, "отчёт.pdf", "https://h/f/1"},
        {"file", "", named, "отчёт.pdf", "https://h/f/1"},
        {"file", "", unnamed, "📎 Файл", "https://h/f/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.type + "/" + c.text).toStdString());
        ChatMessage m = sample(kChat, QStringLiteral("m"), kMe, c.text);
        m.type = c.type;
        m.attachment = c.attachment;
        EXPECT_EQ(messageText(m), c.shown);
        EXPECT_EQ(copyText(m), c.copied);
    }
}

TEST(MessageRules, LinksNamesAndDialogAnswers)
{
    struct Link {
        const char* text;
        bool opens;
    };
    // What passes is http or https with a host, whatever the case of the letters. The refused ones
    // have another scheme, no scheme, no host, blanks in the text, or nothing at all.
    const Link links[] = {
        {"https://example.com/tavelin", true}, {"http://example.com", true},  {"  https://example.com/a b ", false},
        {"HTTPS://EXAMPLE.COM/x", true},        {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"tavelin://open", false},              {"/relative/path", false},     {"https:///nohost", false},
        {"", false},                            {"mailto:a@b.c", false},
    };
    for (const Link& l : links)
        EXPECT_EQ(openableLink(QString::fromUtf8(l.text)).has_value(), l.opens) << l.text;

    // What is left is the last path part, split at either kind of slash, without leading dots,
    // line breaks or colons. "../../.bashrc" gives "bashrc". If nothing remains, as with "..." or
    // "dir/", the general word for an attachment stands in.
    const std::pair<const char*, const char*> names[] = {
        {"отчёт.pdf", "отчёт.pdf"}, {"../../.bashrc", "bashrc"},   {"C:\\Windows\\x.exe", "x.exe"},
        {"a\nb.txt", "ab.txt"},     {"...", "Вложение"},            {"", "Вложение"},
        {"dir/", "Вложение"},       {"photo:1.jpg", "photo1.jpg"},
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ(safeFileName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;

    // An empty result and a present false mean different things: false deletes for the user alone,
    // nullopt deletes nothing. The second argument says whether "everyone" may be chosen, so that
    // answer without permission is turned down instead of being narrowed to "me".
    EXPECT_EQ(deleteScope("me", true), std::optional<bool>(false));
    EXPECT_EQ(deleteScope("me", false), std::optional<bool>(false));
    EXPECT_EQ(deleteScope("everyone", true), std::optional<bool>(true));
    EXPECT_EQ(deleteScope("everyone", false), std::nullopt);
    EXPECT_EQ(deleteScope("", true), std::nullopt);
    // Blanks around the new text are kept as typed; only a text made of nothing but whitespace is
    // refused.
    EXPECT_EQ(editedText("  новый текст "), std::optional<QString>("  новый текст "));
    EXPECT_EQ(editedText(" \n\t "), std::nullopt);
}

// Gives each test its own signed-in state, with kMe as the user whose messages count as own.
// Models and actions are created inside the tests, so they are destroyed before the state they
// work on.
class BubbleModel : public ::testing::Test {
protected:
    BubbleModel()
    {
        state = std::make_unique<AppState>(AppStateOptions{});
        StoreTestAccess::signIn(*state, kMe, QStringLiteral("token"));
    }
    // Runs queued work before a test looks at the model. Several passes give events posted while
    // handling earlier ones their turn too. Call it after a change to the store and before reading
    // rows or signal counts.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Adds a message, or replaces the one with the same id. The parameter is a copy, so a test can
    // keep its message and derive the next version from it.
    void put(ChatMessage m) { StoreTestAccess::upsert(*state, std::move(m)); }
    std::unique_ptr<AppState> state;
};

TEST_F(BubbleModel, RolesCarryWhatTheBubbleDraws)
{
    MessageListModel model(*state, kChat);
    // Fatal mode ends the run at the first broken model rule, so a wrong signal cannot pass
    // unnoticed. It is attached while the model is still empty and therefore watches the
    // insertions as well.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    ChatMessage original = sample(kChat, QStringLiteral("m1"), kPeer, QStringLiteral("вопрос"), 1);
    ChatMessage reply = sample(kChat, QStringLiteral("m2"), kMe, QStringLiteral("ответ"), 2);
    reply.replyToId = QStringLiteral("m1");
    ChatMessage orphan = sample(kChat, QStringLiteral("m3"), kMe, QStringLiteral("ответ на старое"), 3);
    // A reply whose original is not in the store: the id is still reported, but the preview text
    // is empty.
    orphan.replyToId = QStringLiteral("not-loaded");
    ChatMessage bot = sample(kChat, QStringLiteral("m4"), kBot, QStringLiteral("кнопки"), 4);
    bot.inlineKeyboard = botKeyboard();
    bot.forwardedFromId = QStringLiteral("m0");
    ChatMessage photo = sample(kChat, QStringLiteral("m5"), kPeer, QString(), 5);
    photo.type = QStringLiteral("image");
    photo.attachment = file(QStringLiteral("https://h/f/p"), QStringLiteral("p.jpg"), QStringLiteral("image/jpeg"), 99);
    photo.attachment->width = 6000;
    photo.attachment->height = 4000;
    // The values are placeholders. The test only needs the encryption to be present, which is what
    // the encrypted role reports.
    photo.attachment->encryption = AttachmentEncryption{1, "fid", "n", "m", "mn", "mc", "mm"};
    for (const ChatMessage& m : {original, reply, orphan, bot, photo})
        put(m);
    settle();
    // m1 to m5 become rows 0 to 4. The checks below address rows by number, so a wrong count stops
    // the test here.
    ASSERT_EQ(model.rowCount(), 5);

    auto at = [&](int row, int role) { return model.data(model.index(row), role); };
    EXPECT_EQ(at(1, MessageListModel::ReplyTextRole).toString(), QStringLiteral("вопрос"));
    EXPECT_EQ(at(1, MessageListModel::ReplySenderNameRole).toString(), QStringLiteral("Борис Петров"));
    EXPECT_EQ(at(2, MessageListModel::ReplyTextRole).toString(), QString());
    EXPECT_EQ(at(2, MessageListModel::ReplyToIdRole).toString(), QStringLiteral("not-loaded"));
    EXPECT_TRUE(at(3, MessageListModel::SenderIsBotRole).toBool());
    EXPECT_TRUE(at(3, MessageListModel::ForwardedRole).toBool());
    EXPECT_EQ(at(3, MessageListModel::ForwardedFromIdRole).toString(), QStringLiteral("m0"));
    // The keyboard arrives as a list of rows, each a list of button maps. The first row has two
    // buttons; the second starts with the link button, which has no callback.
    const QVariantList rows = at(3, MessageListModel::InlineKeyboardRole).toList();
    ASSERT_EQ(rows.size(), 2);
    ASSERT_EQ(rows[0].toList().size(), 2);
    EXPECT_EQ(rows[0].toList()[0].toMap().value("text").toString(), QStringLiteral("👋 Поздороваться"));
    EXPECT_TRUE(rows[0].toList()[0].toMap().value("hasCallback").toBool());
    EXPECT_EQ(rows[1].toList()[0].toMap().value("url").toString(), QStringLiteral("https://example.com/tavelin"));
    EXPECT_FALSE(rows[1].toList()[0].toMap().value("hasCallback").toBool());
    EXPECT_EQ(at(4, MessageListModel::MessageTextRole).toString(), QStringLiteral("📷 Изображение"));
    EXPECT_EQ(at(4, MessageListModel::AttachmentUrlRole).toString(), QStringLiteral("https://h/f/p"));
    EXPECT_TRUE(at(4, MessageListModel::AttachmentEncryptedRole).toBool());
    EXPECT_EQ(at(4, MessageListModel::AttachmentWidthRole).toInt(), 6000);
    EXPECT_EQ(at(4, MessageListModel::AttachmentHeightRole).toInt(), 4000);
    // -1 means that no duration is known, which keeps it apart from a real length of 0.
    EXPECT_EQ(at(4, MessageListModel::AttachmentDurationRole).toLongLong(), -1);
    EXPECT_FALSE(at(0, MessageListModel::PinnedAtRole).toDateTime().isValid());
    // Every role has its QML name.
    const QHash<int, QByteArray> names = model.roleNames();
    // Relies on the role numbers running without gaps from IdRole to EditedAtRole. A role placed
    // after EditedAtRole is not covered until the bound is moved.
    for (int role = MessageListModel::IdRole; role <= MessageListModel::EditedAtRole; ++role)
        EXPECT_TRUE(names.contains(role)) << role;

    // Pinning, reacting and deleting touch one row each; the tester checks every signal.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The spies start after the five insertions, so they count only what follows. This one and the
    // reset spy are never cleared: their zeros further down cover the pin, the edit and the
    // deletion together.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    ChatMessage pinned = original;
    pinned.pinnedAt = original.createdAt;
    pinned.reactions = someReactions();
    put(pinned);
    settle();
    // Row 0 itself, and the reply to it (its preview is read from the original).
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.front().at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed.back().at(0).value<QModelIndex>().row(), 1);
    EXPECT_TRUE(at(0, MessageListModel::PinnedAtRole).toDateTime().isValid());
    EXPECT_EQ(at(0, MessageListModel::ReactionsRole).toList().size(), 3);
    // An edit of the original changes the preview of the reply to it as well.
    changed.clear();
    // Built from the pinned version, so the text is the only difference and the pin and reactions
    // stay.
    ChatMessage edited = pinned;
    edited.text = QStringLiteral("вопрос, исправленный");
    put(edited);
    settle();
    QList<int> changedRows;
    for (const QList<QVariant>& signal : changed)
        changedRows << signal.at(0).value<QModelIndex>().row();
    // Comparing the whole list also rules out repeated signals: row 0 and its reply in row 1 are
    // reported once each, in that order.
    EXPECT_EQ(changedRows, (QList<int>{0, 1}));
    EXPECT_EQ(at(1, MessageListModel::ReplyTextRole).toString(), QStringLiteral("вопрос, исправленный"));
    changed.clear();
    ChatMessage gone = edited;
    // Setting this time marks the message as deleted but keeps its row, which is why no removal is
    // expected. The frame further down takes the row away.
    gone.deletedAt = original.createdAt;
    put(gone);
    settle();
    EXPECT_TRUE(at(0, MessageListModel::DeletedRole).toBool());
    // A deleted original leaves the reply without a preview, and the reply row says so.
    EXPECT_EQ(at(1, MessageListModel::ReplyTextRole).toString(), QString());
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.back().at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(removed.size(), 0);

    // A message removed from the store (deleted elsewhere) updates the replies to it too.
    ChatMessage toBot = sample(kChat, QStringLiteral("m6"), kMe, QStringLiteral("боту"), 6);
    // Points at m4 in row 3, while the new message itself lands in row 5.
    toBot.replyToId = QStringLiteral("m4");
    put(toBot);
    settle();
    EXPECT_EQ(at(5, MessageListModel::ReplyTextRole).toString(), QStringLiteral("кнопки"));
    changed.clear();
    // The deletion is fed in as a JSON frame, the way an event from the service would come,
    // instead of through an upsert.
    Json deleted = Json::object();
    deleted["type"] = "message.deleted";
    deleted["chatId"] = kChat.toStdString();
    deleted["messageId"] = "m4";
    StoreTestAccess::frame(*state, QString::fromStdString(deleted.dump()));
    settle();
    ASSERT_EQ(removed.size(), 1);
    ASSERT_EQ(model.rowCount(), 5);
    // With row 3 gone, m6 moves from row 5 to row 4. The change for its lost preview has to name
    // the new row, 4.
    EXPECT_EQ(at(4, MessageListModel::IdRole).toString(), QStringLiteral("m6"));
    EXPECT_EQ(at(4, MessageListModel::ReplyTextRole).toString(), QString());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.front().at(0).value<QModelIndex>().row(), 4);
}

// Runs the event loop until the coroutine is done and hands back its result, so the test can check
// effects on the next line. The task is moved in because it cannot be copied.
template <typename T>
T finish(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

TEST_F(BubbleModel, BotLinksOpenOnlyWhenSafeAndAttachmentsOpenOrAskWhereToSave)
{
    ChatMessage bot = sample(kChat, QStringLiteral("b1"), kBot, QStringLiteral("кнопки"), 1);
    InlineBotButton both{QStringLiteral("Оба"), QStringLiteral("cb"), QStringLiteral("https://example.com/both")};
    InlineBotButton unsafe{QStringLiteral("Файл"), std::nullopt, QStringLiteral("file:///etc/passwd")};
    // Positions used by the presses below: row 0 holds the button with both a link and callback
    // data, then the one with a file link; row 1 holds the sample's ordinary web link.
    bot.inlineKeyboard = {{both, unsafe}, {botKeyboard()[1][0]}};
    put(bot);

    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("picture.png"));
    // Creates an empty file so that the attachment's URL points at something that exists. The
    // temporary QFile closes it again at the end of the statement.
    QFile(local).open(QIODevice::WriteOnly);
    ChatMessage stored = sample(kChat, QStringLiteral("f1"), kMe, QString(), 2);
    stored.type = QStringLiteral("file");
    stored.attachment = file(QUrl::fromLocalFile(local).toString(), QStringLiteral("picture.png"), "image/png", 1);
    ChatMessage secret = sample(kChat, QStringLiteral("f2"), kPeer, QString(), 3);
    secret.type = QStringLiteral("file");
    // The name carries a path on purpose: the suggested name for saving must come out as
    // "тайна.pdf".
    secret.attachment = file(QStringLiteral("https://h/f/s"), QStringLiteral("../тайна.pdf"), "application/pdf", 1);
    secret.attachment->encryption = AttachmentEncryption{1, "fid", "n", "m", "mn", "mc", "mm"};
    ChatMessage bare = sample(kChat, QStringLiteral("f3"), kMe, QStringLiteral("без вложения"), 4);
    put(stored);
    put(secret);
    put(bare);

    MessageActions actions;
    actions.setState(state.get());
    // The actions are called with message ids alone, so the state and the chat have to be set
    // before the first call.
    actions.setChatId(kChat);
    QList<QUrl> opened;
    bool refuse = false;
    // Stands in for the desktop: it records the URL and reports success or refusal. Both variables
    // are captured by reference, so flipping refuse changes the next call, and a refused URL is
    // still recorded.
    actions.setUrlOpener([&](const QUrl& url) {
        opened << url;
        return !refuse;
    });
    QSignalSpy notices(&actions, &MessageActions::noticeRequested);
    QSignalSpy saves(&actions, &MessageActions::saveRequested);
    // Takes the notice out of the spy, so later checks for an empty spy see only new ones. Without
    // a notice it returns an empty string, and the comparison fails cleanly.
    auto lastNotice = [&] { return notices.isEmpty() ? QString() : notices.takeLast().at(0).toString(); };

    // A button with a link and callback data only opens the link.
    finish(actions._pressBotButton(QStringLiteral("b1"), 0, 0));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/both"))});
    EXPECT_TRUE(notices.isEmpty());
    // A local file is never handed to the desktop for a bot.
    finish(actions._pressBotButton(QStringLiteral("b1"), 0, 1));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(lastNotice(), QStringLiteral("Не удалось открыть ссылку."));
    // The desktop refusing a good link says the same.
    refuse = true;
    finish(actions._pressBotButton(QStringLiteral("b1"), 1, 0));
    // The count grows from 1 to 2 because this link did reach the opener and was refused there.
    // The file link above was stopped before it, so the count stayed at 1.
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(lastNotice(), QStringLiteral("Не удалось открыть ссылку."));
    refuse = false;
    // Out of range does nothing.
    finish(actions._pressBotButton(QStringLiteral("b1"), 5, 0));
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(notices.isEmpty());

    // A stored local file opens as it is.
    finish(actions._openAttachment(QStringLiteral("f1")));
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened.back(), QUrl::fromLocalFile(local));
    // An encrypted one asks where to keep a decrypted copy, under a clean name.
    finish(actions._openAttachment(QStringLiteral("f2")));
    // Still 3: the encrypted file's URL is not opened, only the request to save goes out.
    EXPECT_EQ(opened.size(), 3);
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves.front().at(0).toString(), QStringLiteral("f2"));
    EXPECT_EQ(saves.front().at(1).toUrl().fileName(), QStringLiteral("тайна.pdf"));
    // Nothing to open.
    finish(actions._openAttachment(QStringLiteral("f3")));
    EXPECT_EQ(lastNotice(), QStringLiteral("Не удалось открыть вложение."));

    // The menu's rows and copy text through the view-model, by id.
    const QVariantList rows = actions.menuActions(QStringLiteral("f3"));
    // f3 is an own, unpinned text: reply, forward, pin, copy, edit, delete. That puts edit at
    // index 4.
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[4].toMap().value("key").toString(), QStringLiteral("edit"));
    // An id that is not in the chat gives an empty menu.
    EXPECT_TRUE(actions.menuActions(QStringLiteral("nope")).isEmpty());
    // f1 has no text, so the copy falls back to its attachment's URL.
    EXPECT_EQ(actions.copyText(QStringLiteral("f1")), QUrl::fromLocalFile(local).toString());
}

} // namespace
