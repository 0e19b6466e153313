// Arbitrary bytes as JSON, read as every record by both readers. Whatever is accepted must
// write back into text that reads as the same record again, and both readers must agree on
// every document they can both parse.

#include "models/attachment_encryption.h"
#include "models/call_model.h"
#include "models/call_participant.h"
#include "models/chat_message.h"
#include "models/chat_model.h"
#include "models/fast_json_reader.h"
#include "models/inline_bot_button.h"
#include "models/json_decode_error.h"
#include "models/last_message.h"
#include "models/message_attachment.h"
#include "models/message_encryption.h"
#include "models/message_reaction.h"
#include "models/public_user.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

using namespace tavelin;

namespace {

struct Outcome {
    bool accepted = false;
    std::string text; // the record written back, or the error text
};

[[noreturn]] void failWith(const char* what, const std::string& a, const std::string& b)
{
    std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

template <class Record, class Read>
Outcome attempt(Read read)
{
    try {
        const Record record = read();
        std::string text = dumpJson(record.toJson());
        std::string appended;
        record.appendJson(appended);
        if (appended != text)
            failWith("the text writer differs from the DOM", text, appended);
        return {true, std::move(text)};
    } catch (const JsonDecodeError& error) {
        return {false, error.what()};
    }
}

template <class Record>
void checkKind(const std::optional<Json>& dom, const std::optional<simdjson::dom::element>& fast,
               Record (*readFast)(simdjson::dom::element))
{
    std::optional<Outcome> fromDom;
    std::optional<Outcome> fromFast;
    if (dom)
        fromDom = attempt<Record>([&] { return Record::fromJson(*dom); });
    if (fast)
        fromFast = attempt<Record>([&] { return readFast(*fast); });
    if (fromDom && fromFast && (fromDom->accepted != fromFast->accepted || fromDom->text != fromFast->text))
        failWith("the readers disagree", fromDom->text, fromFast->text);

    for (const auto& outcome : {fromDom, fromFast}) {
        if (!outcome || !outcome->accepted)
            continue;
        // What toJson wrote must read back into the same record.
        Outcome again;
        try {
            again = attempt<Record>([&] { return Record::fromJson(Json::parse(outcome->text)); });
        } catch (const Json::exception& error) {
            failWith("written text does not parse", outcome->text, error.what());
        }
        if (!again.accepted || again.text != outcome->text)
            failWith("round trip changed the record", outcome->text, again.text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::optional<Json> dom;
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_discarded())
        dom = std::move(parsed);

    static FastJsonReader reader;
    std::optional<simdjson::dom::element> fast;
    try {
        fast = reader.parse(text);
    } catch (const JsonDecodeError&) {
    }
    // simdjson refuses some documents nlohmann takes (integers beyond 64 bits, nesting past
    // its depth limit); the other way round would be a reader accepting broken JSON.
    if (fast && !dom)
        failWith("only simdjson accepted the document", text, "");

    checkKind<PublicUser>(dom, fast, &FastJsonReader::readPublicUser);
    checkKind<ChatModel>(dom, fast, &FastJsonReader::readChatModel);
    checkKind<LastMessage>(dom, fast, &FastJsonReader::readLastMessage);
    checkKind<ChatMessage>(dom, fast, &FastJsonReader::readChatMessage);
    checkKind<MessageAttachment>(dom, fast, &FastJsonReader::readMessageAttachment);
    checkKind<AttachmentEncryption>(dom, fast, &FastJsonReader::readAttachmentEncryption);
    checkKind<MessageEncryption>(dom, fast, &FastJsonReader::readMessageEncryption);
    checkKind<InlineBotButton>(dom, fast, &FastJsonReader::readInlineBotButton);
    checkKind<MessageReaction>(dom, fast, &FastJsonReader::readMessageReaction);
    checkKind<CallModel>(dom, fast, &FastJsonReader::readCallModel);
    checkKind<CallParticipant>(dom, fast, &FastJsonReader::readCallParticipant);

    // The encrypted send form must always be writable too.
    if (dom) {
        try {
            (void)dumpJson(MessageAttachment::fromJson(*dom).toWireJson());
        } catch (const JsonDecodeError&) {
        }
    }
    return 0;
}
