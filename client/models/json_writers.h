#pragma once

// The two targets the records' encoders write to (record_encoding.h): a nlohmann DOM for
// toJson, and JSON text appended straight to a string for appendJson, which is what large
// outputs such as the offline cache use. The text is byte for byte what dumpJson(toJson())
// gives. Internal to the models unit, except appendJsonString.

#include "models/json.h"

#include <QString>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin {

// Appends text as a JSON string literal, escaped as nlohmann's dump escapes it.
void appendJsonString(std::string& out, const QString& text);
void appendJsonString(std::string& out, std::string_view utf8);

namespace encoding {

class DomWriter {
public:
    void beginObject() { m_stack.push_back({Json(Json::value_t::object), nullptr}); }
    void beginArray() { m_stack.push_back({Json(Json::value_t::array), nullptr}); }
    void end()
    {
        Json done = std::move(m_stack.back().value);
        m_stack.pop_back();
        add(std::move(done));
    }
    void key(const char* name) { m_stack.back().pendingKey = name; }

    void string(const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        add(Json(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
    }
    void string(std::string_view value) { add(Json(std::string(value))); }
    void literal(std::string_view ascii) { add(Json(std::string(ascii))); }
    void integer(std::int64_t value) { add(Json(value)); }
    void boolean(bool value) { add(Json(value)); }
    void null() { add(Json(nullptr)); }

    Json take() { return std::move(m_result); }

private:
    struct Frame {
        Json value;
        const char* pendingKey;
    };

    void add(Json value)
    {
        if (m_stack.empty()) {
            m_result = std::move(value);
            return;
        }
        Frame& top = m_stack.back();
        if (top.value.is_object())
            // Keys are distinct by construction, so skip the search Json::operator[] does.
            top.value.get_ref<Json::object_t&>().emplace_back(top.pendingKey, std::move(value));
        else
            top.value.get_ref<Json::array_t&>().push_back(std::move(value));
    }

    std::vector<Frame> m_stack;
    Json m_result;
};

class TextWriter {
public:
    explicit TextWriter(std::string& out) : m_out(out) {}

    void beginObject() { open('{'); }
    void beginArray() { open('['); }
    void end()
    {
        m_out += m_closers.back();
        m_closers.pop_back();
        m_needComma = true;
    }
    void key(const char* name)
    {
        separate();
        m_out += '"';
        m_out += name; // keys are plain ASCII names
        m_out += "\":";
        m_afterKey = true;
    }

    void string(const QString& value)
    {
        separate();
        appendJsonString(m_out, value);
        m_needComma = true;
    }
    void string(std::string_view value)
    {
        separate();
        appendJsonString(m_out, value);
        m_needComma = true;
    }
    // Text known to need no escaping: times, fixed words.
    void literal(std::string_view ascii)
    {
        separate();
        m_out += '"';
        m_out += ascii;
        m_out += '"';
        m_needComma = true;
    }
    void integer(std::int64_t value)
    {
        separate();
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        m_out.append(buffer, result.ptr);
        m_needComma = true;
    }
    void boolean(bool value)
    {
        separate();
        m_out += value ? "true" : "false";
        m_needComma = true;
    }
    void null()
    {
        separate();
        m_out += "null";
        m_needComma = true;
    }

private:
    void open(char opener)
    {
        separate();
        m_out += opener;
        m_closers.push_back(opener == '{' ? '}' : ']');
        m_needComma = false;
    }
    void separate()
    {
        if (m_afterKey)
            m_afterKey = false;
        else if (m_needComma)
            m_out += ',';
    }

    std::string& m_out;
    std::string m_closers;
    bool m_needComma = false;
    bool m_afterKey = false;
};

} // namespace encoding
} // namespace tavelin
