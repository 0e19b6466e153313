#include "models/fast_json_reader.h"

#include "models/record_decoding.h"

#include <cstring>

namespace tavelin {

namespace decoding {
namespace {

// The decoding view over a simdjson DOM element (see decode_rules.h).
class SimdView {
public:
    explicit SimdView(simdjson::dom::element value) : m_value(value) {}

    JsonKind kind() const
    {
        switch (m_value.type()) {
        case simdjson::dom::element_type::NULL_VALUE:
            return JsonKind::Null;
        case simdjson::dom::element_type::BOOL:
            return JsonKind::Boolean;
        case simdjson::dom::element_type::INT64:
            return JsonKind::Integer;
        case simdjson::dom::element_type::UINT64:
            return JsonKind::Unsigned;
        case simdjson::dom::element_type::DOUBLE:
            return JsonKind::Float;
        case simdjson::dom::element_type::STRING:
            return JsonKind::String;
        case simdjson::dom::element_type::ARRAY:
            return JsonKind::Array;
        case simdjson::dom::element_type::OBJECT:
            return JsonKind::Object;
        }
        return JsonKind::Other;
    }

    // Callers ask only after kind() said what the value is, so these cannot fail.
    bool boolean() const { return m_value.get_bool().value_unsafe(); }
    std::int64_t integer() const { return m_value.get_int64().value_unsafe(); }
    std::uint64_t unsignedInteger() const { return m_value.get_uint64().value_unsafe(); }
    double floating() const { return m_value.get_double().value_unsafe(); }
    std::string_view string() const { return m_value.get_string().value_unsafe(); }

    std::optional<SimdView> find(std::string_view key) const
    {
        // The whole object is scanned so that a repeated key gives its last value, as the
        // nlohmann DOM does; dom::object::at_key would stop at the first.
        std::optional<SimdView> found;
        // Held in a local: value_unsafe() on a temporary result hands out a reference into it.
        const simdjson::dom::object object = m_value.get_object().value_unsafe();
        for (const simdjson::dom::key_value_pair member : object) {
            if (member.key == key)
                found.emplace(member.value);
        }
        return found;
    }

    template <class F>
    void forEachElement(F&& visit) const
    {
        const simdjson::dom::array array = m_value.get_array().value_unsafe();
        for (const simdjson::dom::element element : array)
            visit(SimdView(element));
    }

private:
    simdjson::dom::element m_value;
};

} // namespace
} // namespace decoding

simdjson::dom::element FastJsonReader::parse(const char* data, std::size_t length, std::size_t capacity)
{
    const char* input = data;
    if (capacity < length || capacity - length < simdjson::SIMDJSON_PADDING) {
        m_padded.resize(length + simdjson::SIMDJSON_PADDING);
        if (length != 0)
            std::memcpy(m_padded.data(), data, length);
        std::memset(m_padded.data() + length, 0, simdjson::SIMDJSON_PADDING);
        input = m_padded.data();
    }
    simdjson::dom::element root;
    const simdjson::error_code error = m_parser.parse(input, length, false).get(root);
    if (error != simdjson::SUCCESS)
        throw JsonDecodeError("document", std::string("malformed JSON (") + simdjson::error_message(error) + ")");
    return root;
}

#define TAVELIN_FAST_READER(Record, root)                                                                     \
    Record FastJsonReader::read##Record(simdjson::dom::element value)                                        \
    {                                                                                                          \
        return decoding::decodeRoot(decoding::SimdView(value), root, decoding::decode##Record<decoding::SimdView>); \
    }

TAVELIN_FAST_READER(PublicUser, "user")
TAVELIN_FAST_READER(ChatModel, "chat")
TAVELIN_FAST_READER(LastMessage, "lastMessage")
TAVELIN_FAST_READER(ChatMessage, "message")
TAVELIN_FAST_READER(MessageAttachment, "attachment")
TAVELIN_FAST_READER(AttachmentEncryption, "encryption")
TAVELIN_FAST_READER(MessageEncryption, "encryption")
TAVELIN_FAST_READER(InlineBotButton, "button")
TAVELIN_FAST_READER(MessageReaction, "reaction")
TAVELIN_FAST_READER(CallModel, "call")
TAVELIN_FAST_READER(CallParticipant, "participant")

#undef TAVELIN_FAST_READER

} // namespace tavelin
