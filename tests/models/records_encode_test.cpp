#include "models/attachment_encryption.h"
#include "models/call_model.h"
#include "models/chat_message.h"
#include "models/chat_model.h"
#include "models/json.h"
#include "models/json_decode_error.h"
#include "models/json_writers.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelin {
namespace {

Instant at(const char* text)
{
    const auto instant = parseInstant(text);
    if (!instant)
        throw std::invalid_argument(text);
    return *instant;
}

AttachmentEncryption sampleAttachmentEncryption()
{
    return {.keyVersion = 4,
            .fileId = "f-1",
            .nonce = "bm9uY2U=",
            .mac = "bWFj",
            .metadataNonce = "bW4=",
            .metadataCiphertext = "bWM=",
            .metadataMac = "bW0="};
}

PublicUser sampleUser()
{
    return {.id = "u1",
            .username = "anna",
            .displayName = "Анна Ш.",
            .avatarUrl = "/uploads/a.png",
            .bio = "line\nbreak \"quoted\" \\ tab\t",
            .online = true,
            .isContact = true,
            .blocked = false,
            .isBot = true,
            .role = "admin",
            .lastSeenAt = at("2024-03-05T14:07:09.123456Z")};
}

// Every field set, so that a field the encoder forgets or the decoder misreads shows up.
ChatMessage fullMessage()
{
    return {.id = "m1",
            .clientId = "6f1c1d8e-8a8b-4c1e-9a61-0d4b3f1f7e2a",
            .chatId = "c1",
            .senderId = "u1",
            .type = "image",
            .text = "Привет 👋",
            .encryption = MessageEncryption{.version = 1, .algorithm = "aes-256-gcm", .keyVersion = 3,
                                            .nonce = "n", .ciphertext = "c", .mac = "m"},
            .attachment = MessageAttachment{.url = "/uploads/f-1", .name = "photo.jpg", .mimeType = "image/jpeg",
                                            .size = 52431, .durationMs = 1500, .width = 1280, .height = 720,
                                            .encryption = sampleAttachmentEncryption()},
            .replyToId = "m0",
            .forwardedFromId = "u9",
            .createdAt = at("2024-03-05T14:07:09.120Z"),
            .editedAt = at("2024-03-05T14:08:00.000001Z"),
            .deletedAt = at("2024-03-05T14:09:00Z"),
            .pinnedAt = at("2024-03-05T14:10:00Z"),
            .sender = sampleUser(),
            .reactions = {{.emoji = "👍", .count = 2, .mine = true}, {.emoji = "🔥", .count = 1, .mine = false}},
            .readBy = {"u2", "u3"},
            .delivery = DeliveryState::failed,
            .inlineKeyboard = {{{.text = "Да", .callbackData = "yes"}, {.text = "Сайт", .url = "https://x.test/"}},
                               {{.text = "Нет"}}}};
}

TEST(ChatMessageEncoding, WritesKeysInTheirOrder)
{
    const std::string expected =
        R"({"id":"m1","clientId":"6f1c1d8e-8a8b-4c1e-9a61-0d4b3f1f7e2a","chatId":"c1","senderId":"u1","type":"image",)"
        R"("text":"Привет 👋","encryption":{"version":1,"algorithm":"aes-256-gcm","keyVersion":3,"nonce":"n",)"
        R"("ciphertext":"c","mac":"m"},"attachment":{"url":"/uploads/f-1","name":"photo.jpg","mimeType":"image/jpeg",)"
        R"("size":52431,"durationMs":1500,"width":1280,"height":720,"encryption":{"version":1,"algorithm":"aes-256-gcm",)"
        R"("keyVersion":4,"fileId":"f-1","nonce":"bm9uY2U=","mac":"bWFj","metadataNonce":"bW4=","metadataCiphertext":"bWM=",)"
        R"("metadataMac":"bW0="}},"replyToId":"m0","forwardedFromId":"u9","createdAt":"2024-03-05T14:07:09.120Z",)"
        R"("editedAt":"2024-03-05T14:08:00.000001Z","deletedAt":"2024-03-05T14:09:00.000Z","pinnedAt":"2024-03-05T14:10:00.000Z",)"
        R"("sender":{"id":"u1","username":"anna","displayName":"Анна Ш.","avatarUrl":"/uploads/a.png",)"
        R"("bio":"line\nbreak \"quoted\" \\ tab\t","online":true,"isContact":true,"blocked":false,"isBot":true,"role":"admin",)"
        R"("lastSeenAt":"2024-03-05T14:07:09.123456Z"},"reactions":[{"emoji":"👍","count":2,"mine":true},)"
        R"({"emoji":"🔥","count":1,"mine":false}],"readBy":["u2","u3"],"delivery":"failed",)"
        R"("replyMarkup":{"inlineKeyboard":[[{"text":"Да","callbackData":"yes"},{"text":"Сайт","url":"https://x.test/"}],)"
        R"([{"text":"Нет"}]]}})";
    EXPECT_EQ(dumpJson(fullMessage().toJson()), expected);
}

TEST(ChatMessageEncoding, KeyboardSurvivesTheRoundTripAndAnEmptyOneIsLeftOut)
{
    const ChatMessage withKeyboard = fullMessage();
    const ChatMessage decoded = ChatMessage::fromJson(Json::parse(dumpJson(withKeyboard.toJson())));
    EXPECT_EQ(decoded.inlineKeyboard, withKeyboard.inlineKeyboard);

    ChatMessage plain = fullMessage();
    plain.inlineKeyboard.clear();
    EXPECT_FALSE(plain.toJson().contains("replyMarkup"));
    plain.inlineKeyboard = {{}}; // one empty row is still a keyboard
    EXPECT_TRUE(plain.toJson().contains("replyMarkup"));
    EXPECT_EQ(ChatMessage::fromJson(plain.toJson()).inlineKeyboard, plain.inlineKeyboard);
}

// toJson then fromJson, through the dumped text as the cache stores it, gives the same record.
template <class Record>
void expectRoundTrip(const Record& record)
{
    const std::string text = dumpJson(record.toJson());
    EXPECT_EQ(Record::fromJson(Json::parse(text)), record) << text;
    // The direct text writer gives exactly the DOM's text.
    std::string appended = "[";
    record.appendJson(appended);
    EXPECT_EQ(appended, "[" + text);
}

TEST(RecordRoundTrip, EveryRecordComesBackEqual)
{
    expectRoundTrip(fullMessage());
    expectRoundTrip(ChatMessage{.id = "local:x", .clientId = "x", .chatId = "c", .senderId = "u",
                                .createdAt = at("1970-01-01T00:00:00Z"), .sender = PublicUser::placeholder("u"),
                                .delivery = DeliveryState::sending});
    expectRoundTrip(sampleUser());
    expectRoundTrip(PublicUser::placeholder("u2"));
    expectRoundTrip(sampleAttachmentEncryption());
    expectRoundTrip(*fullMessage().attachment);
    expectRoundTrip(MessageAttachment{.url = "u", .name = "n", .mimeType = "m", .size = 0});
    expectRoundTrip(*fullMessage().encryption);
    expectRoundTrip(MessageEncryption{.version = 2, .algorithm = "x", .keyVersion = -1, .nonce = "", .ciphertext = "", .mac = ""});
    expectRoundTrip(InlineBotButton{.text = "a", .callbackData = "", .url = ""});
    expectRoundTrip(MessageReaction{.emoji = "❤️", .count = -3, .mine = true});
    expectRoundTrip(LastMessage{.id = "m", .senderId = "u", .type = "voice", .text = "t",
                                .createdAt = at("2024-03-05T14:07:09.999999Z"), .deleted = true});
    expectRoundTrip(ChatModel{.id = "c1", .type = "direct", .title = "", .avatarUrl = "/a", .description = "d", .role = "owner",
                              .peer = sampleUser(), .memberCount = 2, .unreadCount = 5,
                              .lastMessage = LastMessage{.id = "m", .senderId = "u", .type = "text", .createdAt = at("2024-01-01T00:00:00Z")},
                              .createdAt = at("2023-01-01T00:00:00Z"), .updatedAt = at("2024-01-01T00:00:00.5Z"),
                              .archivedAt = at("2024-02-01T00:00:00Z"), .pinnedAt = at("2024-02-02T00:00:00Z")});
    expectRoundTrip(ChatModel{.id = "c2", .type = "group", .createdAt = at("2023-01-01T00:00:00Z"), .updatedAt = at("2023-01-01T00:00:00Z")});
    expectRoundTrip(CallParticipant{.userId = "u2", .state = "joined", .displayName = "", .username = "",
                                    .avatarUrl = "/b", .joinedAt = at("2024-03-05T14:07:09Z"), .leftAt = at("2024-03-05T14:17:09Z")});
    expectRoundTrip(CallModel{.id = "k", .chatId = "c", .initiatedBy = "u", .kind = "video", .status = "ended",
                              .chatType = "group", .chatTitle = "Команда", .createdAt = at("2024-03-05T14:07:09Z"),
                              .answeredAt = at("2024-03-05T14:07:19Z"), .endedAt = at("2024-03-05T14:37:09Z"),
                              .endedReason = "hangup",
                              .participants = {{.userId = "u", .state = "left", .displayName = "Я", .username = "me"},
                                               {.userId = "u2", .state = "declined", .displayName = "Боб", .username = "bob"}}});
}

TEST(RecordRoundTrip, TimesFromAnyOffsetComeBackAsTheSameInstant)
{
    const PublicUser user = PublicUser::fromJson(Json::parse(R"({"id":"u","lastSeenAt":"2024-03-05T17:07:09.5+03:00"})"));
    expectRoundTrip(user);
    EXPECT_EQ(user.lastSeenAt, at("2024-03-05T14:07:09.500Z"));
    EXPECT_EQ(toLocalDateTime(*user.lastSeenAt).toUTC(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 500), Qt::UTC));
}

TEST(RecordRoundTrip, TextThatIsNotUtf8IsReplacedAndCanBeWrittenBack)
{
    Json input = {{"id", "u1"}, {"bio", std::string("ok \xff\xfe end")}};
    const PublicUser user = PublicUser::fromJson(input);
    EXPECT_EQ(user.bio, QStringLiteral("ok \uFFFD\uFFFD end"));
    const std::string text = user.toJson().dump(); // the strict dump: must not throw
    EXPECT_NE(text.find("ok \xEF\xBF\xBD\xEF\xBF\xBD end"), std::string::npos);
    EXPECT_NO_THROW(dumpJson(input));
}

TEST(RecordRoundTrip, TextWriterEscapesLikeTheDom)
{
    PublicUser user = sampleUser();
    user.bio = QString::fromUtf8("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8 end");
    user.displayName = QString(QChar(0xD800)) + "lone"; // a lone surrogate, as Qt may hold one
    std::string appended;
    user.appendJson(appended);
    EXPECT_EQ(appended, dumpJson(user.toJson()));
    Json parsed;
    EXPECT_NO_THROW(parsed = Json::parse(appended));
    EXPECT_EQ(PublicUser::fromJson(parsed).bio, user.bio);

    std::string key;
    appendJsonString(key, std::string_view("bad \xff byte"));
    EXPECT_EQ(key, "\"bad \xEF\xBF\xBD byte\"");
}

TEST(AttachmentWireForm, EncryptedPhotoHidesItsDescription)
{
    const MessageAttachment photo = *fullMessage().attachment;
    EXPECT_EQ(dumpJson(photo.toWireJson()),
              R"({"url":"/uploads/f-1","name":"encrypted-f-1.bin","mimeType":"application/octet-stream","size":52431,)"
              R"("encryption":{"version":1,"algorithm":"aes-256-gcm","keyVersion":4,"fileId":"f-1","nonce":"bm9uY2U=",)"
              R"("mac":"bWFj","metadataNonce":"bW4=","metadataCiphertext":"bWM=","metadataMac":"bW0="}})");
}

TEST(AttachmentWireForm, PlainAttachmentSendsItsFullDescription)
{
    MessageAttachment photo = *fullMessage().attachment;
    photo.encryption.reset();
    EXPECT_EQ(dumpJson(photo.toWireJson()),
              R"({"url":"/uploads/f-1","name":"photo.jpg","mimeType":"image/jpeg","size":52431,"durationMs":1500,)"
              R"("width":1280,"height":720})");
}

TEST(CopyWith, ClearPinnedWinsOverANewPin)
{
    const ChatMessage original = fullMessage();
    const ChatMessage copy = original.copyWith({.pinnedAt = at("2025-01-01T00:00:00Z"), .clearPinned = true});
    EXPECT_FALSE(copy.pinnedAt.has_value());
    EXPECT_EQ(copy.copyWith({.pinnedAt = at("2025-01-01T00:00:00Z")}).pinnedAt, at("2025-01-01T00:00:00Z"));
}

TEST(CopyWith, ChangesOnlyWhatItIsGiven)
{
    const ChatMessage original = fullMessage();
    EXPECT_EQ(original.copyWith({}), original);

    ChatMessage expected = original;
    expected.text = "edited";
    expected.editedAt = at("2025-01-01T00:00:00Z");
    expected.attachment.reset();
    expected.attachment = MessageAttachment{.url = "u", .name = "n", .mimeType = "m", .size = 1};
    expected.reactions = {};
    expected.readBy = {"u7"};
    expected.delivery = DeliveryState::sent;
    expected.encryption = MessageEncryption{.keyVersion = 9, .nonce = "n2", .ciphertext = "c2", .mac = "m2"};
    EXPECT_EQ(original.copyWith({.text = expected.text,
                                 .attachment = expected.attachment,
                                 .editedAt = expected.editedAt,
                                 .reactions = expected.reactions,
                                 .readBy = expected.readBy,
                                 .delivery = expected.delivery,
                                 .encryption = expected.encryption}),
              expected);

    const PublicUser user = sampleUser();
    const PublicUser seen = user.copyWith({.online = false, .lastSeenAt = std::nullopt});
    EXPECT_FALSE(seen.online);
    EXPECT_EQ(seen.lastSeenAt, user.lastSeenAt); // none keeps the old time
    EXPECT_EQ(seen.isContact, user.isContact);

    const ChatModel chat{.id = "c", .type = "direct", .peer = user, .unreadCount = 4};
    const ChatModel read = chat.copyWith({.unreadCount = 0});
    EXPECT_EQ(read.unreadCount, 0);
    EXPECT_EQ(read.peer, chat.peer);
    EXPECT_EQ(chat.copyWith({.peer = PublicUser::placeholder("u9")}).peer->id, "u9");
}

} // namespace
} // namespace tavelin
