// Decoding rules, run against both readers: every table below must give the same result
// whether a record is read through fromJson or through the fast reader.

#include "models/json_decode_error.h"
#include "models/record_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelin::test {
namespace {

struct DecodeCase {
    const char* what;
    RecordKind kind;
    std::string input;
    std::string expected; // the record written back, or the error text
};

const std::string kNoOneUser =
    R"({"id":"u1","username":"","displayName":"","avatarUrl":null,"bio":"","online":false,"isContact":false,)"
    R"("blocked":false,"isBot":false,"role":null,"lastSeenAt":null})";

const std::string kMinimalMessageOut =
    R"({"id":"m1","clientId":"m1","chatId":"c1","senderId":"u1","type":"text","text":"","encryption":null,)"
    R"("attachment":null,"replyToId":null,"forwardedFromId":null,"createdAt":"2024-03-05T14:07:09.000Z",)"
    R"("editedAt":null,"deletedAt":null,"pinnedAt":null,"sender":)"
    + kNoOneUser + R"(,"reactions":[],"readBy":[],"delivery":"sent"})";

const std::string kMinimalMessageIn = R"({"id":"m1","chatId":"c1","senderId":"u1","createdAt":"2024-03-05T14:07:09Z")";

std::string message(const std::string& extra)
{
    return kMinimalMessageIn + "," + extra + "}";
}

const std::string kMinimalChatIn =
    R"({"id":"c1","type":"group","createdAt":"2024-03-05T14:07:09Z","updatedAt":"2024-03-05T14:07:10.5Z")";

std::string chat(const std::string& extra)
{
    return kMinimalChatIn + "," + extra + "}";
}

const std::string kMinimalCallIn =
    R"({"id":"k1","chatId":"c1","initiatedBy":"u1","kind":"audio","status":"ringing","createdAt":"2024-03-05T14:07:09Z")";

std::string call(const std::string& extra)
{
    return kMinimalCallIn + "," + extra + "}";
}

const std::vector<DecodeCase> kAccepted = {
    {"user with only an id", RecordKind::user, R"({"id":"u1"})", kNoOneUser},
    {"display name falls back to the user name", RecordKind::user, R"({"id":"u1","username":"anna","displayName":null})",
     R"({"id":"u1","username":"anna","displayName":"anna","avatarUrl":null,"bio":"","online":false,"isContact":false,)"
     R"("blocked":false,"isBot":false,"role":null,"lastSeenAt":null})"},
    {"an empty display name is kept", RecordKind::user, R"({"id":"u1","username":"anna","displayName":""})",
     R"({"id":"u1","username":"anna","displayName":"","avatarUrl":null,"bio":"","online":false,"isContact":false,)"
     R"("blocked":false,"isBot":false,"role":null,"lastSeenAt":null})"},
    {"flags count only when exactly true", RecordKind::user,
     R"({"id":"u1","online":1,"isContact":"true","blocked":null,"isBot":true,"role":"admin","lastSeenAt":"2024-03-05T17:07:09+03:00"})",
     R"({"id":"u1","username":"","displayName":"","avatarUrl":null,"bio":"","online":false,"isContact":false,)"
     R"("blocked":false,"isBot":true,"role":"admin","lastSeenAt":"2024-03-05T14:07:09.000Z"})"},
    {"unknown keys are ignored", RecordKind::user, R"({"extra":[[[{"deep":1}]]],"id":"u1"})", kNoOneUser},

    {"chat defaults", RecordKind::chat, kMinimalChatIn + "}",
     R"({"id":"c1","type":"group","title":"Чат","avatarUrl":null,"description":"","role":"member","peer":null,)"
     R"("memberCount":0,"unreadCount":0,"lastMessage":null,"createdAt":"2024-03-05T14:07:09.000Z",)"
     R"("updatedAt":"2024-03-05T14:07:10.500Z","archivedAt":null,"pinnedAt":null})"},
    {"chat nulls read as defaults, counts truncate, non-objects give none", RecordKind::chat,
     chat(R"("title":null,"role":null,"description":null,"memberCount":3.9,"unreadCount":-1.5,"peer":["u2"],"lastMessage":"hi")"),
     R"({"id":"c1","type":"group","title":"Чат","avatarUrl":null,"description":"","role":"member","peer":null,)"
     R"("memberCount":3,"unreadCount":-1,"lastMessage":null,"createdAt":"2024-03-05T14:07:09.000Z",)"
     R"("updatedAt":"2024-03-05T14:07:10.500Z","archivedAt":null,"pinnedAt":null})"},
    {"chat with peer and last message", RecordKind::chat,
     chat(R"("title":"Анна","role":"owner","memberCount":2,"peer":{"id":"u1"},"lastMessage":{"id":"m1","senderId":"u1","type":"text","createdAt":"2024-03-05T14:07:09Z","deleted":"yes"},"pinnedAt":"2024-03-05T14:07:11.000001Z")"),
     R"({"id":"c1","type":"group","title":"Анна","avatarUrl":null,"description":"","role":"owner","peer":)" + kNoOneUser +
         R"(,"memberCount":2,"unreadCount":0,"lastMessage":{"id":"m1","senderId":"u1","type":"text","text":"",)"
         R"("createdAt":"2024-03-05T14:07:09.000Z","deleted":false},"createdAt":"2024-03-05T14:07:09.000Z",)"
         R"("updatedAt":"2024-03-05T14:07:10.500Z","archivedAt":null,"pinnedAt":"2024-03-05T14:07:11.000001Z"})"},

    {"message defaults and the placeholder sender", RecordKind::message, kMinimalMessageIn + "}", kMinimalMessageOut},
    {"null client id, a sender that is not an object, an empty keyboard", RecordKind::message,
     message(R"("clientId":null,"type":null,"sender":"u1","reactions":null,"readBy":null,"replyMarkup":{"inlineKeyboard":[]})"),
     kMinimalMessageOut},
    {"reply markup that is not an object is no keyboard", RecordKind::message,
     message(R"("replyMarkup":[[{"text":"a"}]],"encryption":[],"attachment":"file")"), kMinimalMessageOut},
    {"reply markup without a keyboard is no keyboard", RecordKind::message, message(R"("replyMarkup":{"inlineKeyboard":null})"),
     kMinimalMessageOut},

    {"message encryption defaults", RecordKind::messageEncryption,
     R"({"version":null,"keyVersion":3,"nonce":"n","ciphertext":"c","mac":"m"})",
     R"({"version":1,"algorithm":"aes-256-gcm","keyVersion":3,"nonce":"n","ciphertext":"c","mac":"m"})"},
    {"message encryption keeps what it was given", RecordKind::messageEncryption,
     R"({"version":2,"algorithm":"other","keyVersion":18446744073709551,"nonce":"n","ciphertext":"c","mac":"m"})",
     R"({"version":2,"algorithm":"other","keyVersion":18446744073709551,"nonce":"n","ciphertext":"c","mac":"m"})"},
    {"attachment encryption always writes version 1 and its algorithm", RecordKind::attachmentEncryption,
     R"({"version":7,"algorithm":"chacha","keyVersion":2,"fileId":"f","nonce":"n","mac":"m","metadataNonce":"mn","metadataCiphertext":"mc","metadataMac":"mm"})",
     R"({"version":1,"algorithm":"aes-256-gcm","keyVersion":2,"fileId":"f","nonce":"n","mac":"m","metadataNonce":"mn",)"
     R"("metadataCiphertext":"mc","metadataMac":"mm"})"},

    {"attachment numbers truncate, absent ones are left out", RecordKind::attachment,
     R"({"url":"/f/1","name":"a.jpg","mimeType":"image/jpeg","size":10.7,"durationMs":null,"width":640.9,"height":-0.5})",
     R"({"url":"/f/1","name":"a.jpg","mimeType":"image/jpeg","size":10,"width":640,"height":0})"},
    {"the largest size that fits", RecordKind::attachment,
     R"({"url":"u","name":"n","mimeType":"m","size":9223372036854775807,"durationMs":-9223372036854775808})",
     R"({"url":"u","name":"n","mimeType":"m","size":9223372036854775807,"durationMs":-9223372036854775808})"},

    {"button defaults", RecordKind::button, R"({})", R"({"text":""})"},
    {"button writes only what it has", RecordKind::button, R"({"text":"Go","callbackData":null,"url":"https://x.test/"})",
     R"({"text":"Go","url":"https://x.test/"})"},
    {"reaction counts truncate toward zero", RecordKind::reaction, R"({"emoji":"👍","count":2.9,"mine":"true"})",
     R"({"emoji":"👍","count":2,"mine":false})"},
    {"negative reaction counts too", RecordKind::reaction, R"({"emoji":"👍","count":-2.9,"mine":true})",
     R"({"emoji":"👍","count":-2,"mine":true})"},

    {"call defaults", RecordKind::call, kMinimalCallIn + "}",
     R"({"id":"k1","chatId":"c1","initiatedBy":"u1","kind":"audio","status":"ringing","chatType":"direct",)"
     R"("chatTitle":null,"createdAt":"2024-03-05T14:07:09.000Z","answeredAt":null,"endedAt":null,"endedReason":null,"participants":[]})"},
    {"null answeredAt equals an absent one", RecordKind::call, call(R"("answeredAt":null,"participants":null,"chatType":null)"),
     R"({"id":"k1","chatId":"c1","initiatedBy":"u1","kind":"audio","status":"ringing","chatType":"direct",)"
     R"("chatTitle":null,"createdAt":"2024-03-05T14:07:09.000Z","answeredAt":null,"endedAt":null,"endedReason":null,"participants":[]})"},
    {"participant named by user name", RecordKind::participant, R"({"userId":"u2","state":"invited","username":"bob"})",
     R"({"userId":"u2","state":"invited","displayName":"bob","username":"bob","avatarUrl":null,"joinedAt":null,"leftAt":null})"},
    {"participant without any name", RecordKind::participant,
     R"({"userId":"u2","state":"left","displayName":null,"username":null,"leftAt":"2024-03-05T14:07:09.5+00"})",
     R"({"userId":"u2","state":"left","displayName":"Пользователь","username":"","avatarUrl":null,"joinedAt":null,)"
     R"("leftAt":"2024-03-05T14:07:09.500Z"})"},
};

const std::vector<DecodeCase> kRejected = {
    {"not an object", RecordKind::user, R"([])", "user: expected an object"},
    {"a string document", RecordKind::message, R"("m1")", "message: expected an object"},
    {"missing id", RecordKind::user, R"({})", "user.id: missing; expected a string"},
    {"null id", RecordKind::user, R"({"id":null})", "user.id: expected a string"},
    {"numeric id", RecordKind::user, R"({"id":5})", "user.id: expected a string"},
    {"numeric display name", RecordKind::user, R"({"id":"u","displayName":5})", "user.displayName: expected a string"},
    {"boolean picture", RecordKind::user, R"({"id":"u","avatarUrl":true})", "user.avatarUrl: expected a string"},
    {"time in words", RecordKind::user, R"({"id":"u","lastSeenAt":"yesterday"})", "user.lastSeenAt: expected an ISO-8601 string"},
    {"time as a number", RecordKind::user, R"({"id":"u","lastSeenAt":1700000000})", "user.lastSeenAt: expected an ISO-8601 string"},
    {"time without offset", RecordKind::user, R"({"id":"u","lastSeenAt":"2024-03-05T14:07:09"})",
     "user.lastSeenAt: expected an ISO-8601 string"},

    {"missing updatedAt", RecordKind::chat, R"({"id":"c","type":"direct","createdAt":"2024-03-05T14:07:09Z"})",
     "chat.updatedAt: missing; expected an ISO-8601 string"},
    {"count as text", RecordKind::chat, chat(R"("memberCount":"3")"), "chat.memberCount: expected a number"},
    {"count as a flag", RecordKind::chat, chat(R"("unreadCount":true)"), "chat.unreadCount: expected a number"},
    {"bad time inside the last message", RecordKind::chat,
     chat(R"("lastMessage":{"id":"m","senderId":"u","type":"text","createdAt":"5 March"})"),
     "chat.lastMessage.createdAt: expected an ISO-8601 string"},
    {"peer without id", RecordKind::chat, chat(R"("peer":{"username":"x"})"), "chat.peer.id: missing; expected a string"},
    {"last message without type", RecordKind::lastMessage, R"({"id":"m","senderId":"u","createdAt":"2024-03-05T14:07:09Z"})",
     "lastMessage.type: missing; expected a string"},

    {"null creation time", RecordKind::message, message(R"("createdAt":null)"), "message.createdAt: expected an ISO-8601 string"},
    {"numeric type", RecordKind::message, message(R"("type":5)"), "message.type: expected a string"},
    {"reader id that is a number", RecordKind::message, message(R"("readBy":["u1",2])"), "message.readBy[1]: expected a string"},
    {"readers as text", RecordKind::message, message(R"("readBy":"u1")"), "message.readBy: expected a list"},
    {"reaction that is not an object", RecordKind::message, message(R"("reactions":[5])"),
     "message.reactions[0]: expected an object"},
    {"reaction without count", RecordKind::message, message(R"("reactions":[{"emoji":"x","count":1},{"emoji":"x"}])"),
     "message.reactions[1].count: missing; expected a number"},
    {"keyboard that is not a list", RecordKind::message, message(R"("replyMarkup":{"inlineKeyboard":{}})"),
     "message.replyMarkup.inlineKeyboard: expected a list"},
    {"keyboard row that is not a list", RecordKind::message, message(R"("replyMarkup":{"inlineKeyboard":[{"text":"a"}]})"),
     "message.replyMarkup.inlineKeyboard[0]: expected a list"},
    {"button that is not an object", RecordKind::message,
     message(R"("replyMarkup":{"inlineKeyboard":[[{"text":"a"}],[{"text":"a"},"b"]]})"),
     "message.replyMarkup.inlineKeyboard[1][1]: expected an object"},
    {"button text that is a number", RecordKind::message, message(R"("replyMarkup":{"inlineKeyboard":[[{"text":5}]]})"),
     "message.replyMarkup.inlineKeyboard[0][0].text: expected a string"},
    {"sender with a numeric id", RecordKind::message, message(R"("sender":{"id":7})"), "message.sender.id: expected a string"},
    {"size as text", RecordKind::message, message(R"("attachment":{"url":"u","name":"n","mimeType":"m","size":"12"})"),
     "message.attachment.size: expected a number"},
    {"size beyond any file", RecordKind::message, message(R"("attachment":{"url":"u","name":"n","mimeType":"m","size":1e300})"),
     "message.attachment.size: number out of range"},
    {"key version written as a float", RecordKind::message,
     message(R"("encryption":{"keyVersion":1.0,"nonce":"n","ciphertext":"c","mac":"m"})"),
     "message.encryption.keyVersion: expected an integer"},
    {"attachment key version missing", RecordKind::message,
     message(R"("attachment":{"url":"u","name":"n","mimeType":"m","size":1,"encryption":{"fileId":"f"}})"),
     "message.attachment.encryption.keyVersion: missing; expected an integer"},

    {"size one past the largest", RecordKind::attachment, R"({"url":"u","name":"n","mimeType":"m","size":9223372036854775808})",
     "attachment.size: number out of range"},
    {"size far below the smallest", RecordKind::attachment, R"({"url":"u","name":"n","mimeType":"m","size":-9.3e18})",
     "attachment.size: number out of range"},
    {"size as a list", RecordKind::attachment, R"({"url":"u","name":"n","mimeType":"m","size":[1]})",
     "attachment.size: expected a number"},
    {"missing size", RecordKind::attachment, R"({"url":"u","name":"n","mimeType":"m"})", "attachment.size: missing; expected a number"},
    {"null size", RecordKind::attachment, R"({"url":"u","name":"n","mimeType":"m","size":null})", "attachment.size: expected a number"},
    {"version as text", RecordKind::messageEncryption, R"({"version":"1","keyVersion":1,"nonce":"n","ciphertext":"c","mac":"m"})",
     "encryption.version: expected an integer"},
    {"fractional version", RecordKind::messageEncryption, R"({"version":1.5,"keyVersion":1,"nonce":"n","ciphertext":"c","mac":"m"})",
     "encryption.version: expected an integer"},
    {"key version beyond int64", RecordKind::messageEncryption,
     R"({"keyVersion":9223372036854775808,"nonce":"n","ciphertext":"c","mac":"m"})", "encryption.keyVersion: integer out of range"},
    {"null key version", RecordKind::attachmentEncryption,
     R"({"keyVersion":null,"fileId":"f","nonce":"n","mac":"m","metadataNonce":"mn","metadataCiphertext":"mc","metadataMac":"mm"})",
     "encryption.keyVersion: expected an integer"},
    {"reaction without emoji", RecordKind::reaction, R"({"count":1})", "reaction.emoji: missing; expected a string"},

    {"participants as text", RecordKind::call, call(R"("participants":"u1")"), "call.participants: expected a list"},
    {"participant that is not an object", RecordKind::call, call(R"("participants":[1])"), "call.participants[0]: expected an object"},
    {"participant without state", RecordKind::call, call(R"("participants":[{"userId":"u"}])"),
     "call.participants[0].state: missing; expected a string"},
    {"numeric chat type", RecordKind::call, call(R"("chatType":5)"), "call.chatType: expected a string"},
    {"answer time as a number", RecordKind::call, call(R"("answeredAt":0)"), "call.answeredAt: expected an ISO-8601 string"},
    {"missing status", RecordKind::call, R"({"id":"k1","chatId":"c1","initiatedBy":"u1","kind":"audio","createdAt":"2024-03-05T14:07:09Z"})",
     "call.status: missing; expected a string"},
    {"participant join time without offset", RecordKind::participant,
     R"({"userId":"u","state":"joined","joinedAt":"2024-03-05T14:07:09"})", "participant.joinedAt: expected an ISO-8601 string"},
};

class RecordDecoding : public ::testing::TestWithParam<Reader> {};

TEST_P(RecordDecoding, AcceptedInputGivesTheExpectedRecord)
{
    for (const DecodeCase& c : kAccepted) {
        SCOPED_TRACE(c.what);
        try {
            EXPECT_EQ(decodeToDump(GetParam(), c.kind, c.input), c.expected);
        } catch (const JsonDecodeError& error) {
            ADD_FAILURE() << "rejected: " << error.what();
        }
    }
}

TEST_P(RecordDecoding, WrongInputRaisesTheTypedErrorNamingThePath)
{
    for (const DecodeCase& c : kRejected) {
        SCOPED_TRACE(c.what);
        try {
            const std::string accepted = decodeToDump(GetParam(), c.kind, c.input);
            ADD_FAILURE() << "accepted as " << accepted;
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(std::string(error.what()), c.expected);
            EXPECT_EQ(error.path() + ": " + error.problem(), c.expected);
        }
    }
}

TEST_P(RecordDecoding, OnlySendingAndFailedAreRecognisedDeliveryStates)
{
    const struct {
        const char* value; // JSON text of the delivery key, or nullptr for none
        const char* state;
    } cases[] = {
        {nullptr, "sent"},        {"null", "sent"},     {R"("sent")", "sent"},       {R"("sending")", "sending"},
        {R"("failed")", "failed"}, {R"("SENDING")", "sent"}, {R"("delivered")", "sent"}, {"1", "sent"},
        {R"(["failed"])", "sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        const std::string input = c.value ? message(std::string(R"("delivery":)") + c.value) : kMinimalMessageIn + "}";
        const std::string out = decodeToDump(GetParam(), RecordKind::message, input);
        EXPECT_NE(out.find(std::string(R"("delivery":")") + c.state + "\""), std::string::npos) << out;
    }
}

TEST_P(RecordDecoding, ALaterDuplicateKeyWins)
{
    EXPECT_EQ(decodeToDump(GetParam(), RecordKind::button, R"({"text":5,"text":"b"})"), R"({"text":"b"})");
}

INSTANTIATE_TEST_SUITE_P(Readers, RecordDecoding, ::testing::Values(Reader::dom, Reader::fast), ::testing::PrintToStringParamName());

} // namespace
} // namespace tavelin::test
