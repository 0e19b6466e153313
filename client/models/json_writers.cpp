#include "models/json_writers.h"

namespace tavelin {

namespace {

void appendEscapedByte(std::string& out, unsigned char c)
{
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    if (c < 0x20) {
        static const char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
        return;
    }
    out += static_cast<char>(c);
}

} // namespace

void appendJsonString(std::string& out, std::string_view utf8)
{
    // Records hold QString, so their UTF-8 is always valid; for other callers invalid
    // sequences become U+FFFD, so the output is always valid JSON text.
    const QString checked = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    appendJsonString(out, checked);
}

void appendJsonString(std::string& out, const QString& text)
{
    out += '"';
    const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype length = text.size();
    qsizetype i = 0;
    // Ids, tokens and base64 are plain ASCII: copy those without a detour through QByteArray.
    for (; i < length && data[i] < 0x80; ++i)
        appendEscapedByte(out, static_cast<unsigned char>(data[i]));
    if (i < length) {
        const QByteArray rest = QStringView(text).mid(i).toUtf8();
        for (const char c : rest)
            appendEscapedByte(out, static_cast<unsigned char>(c));
    }
    out += '"';
}

} // namespace tavelin
