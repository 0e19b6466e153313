#pragma once

#include <ostream>
#include <string>

namespace tavelin::test {

enum class RecordKind {
    user,
    chat,
    lastMessage,
    message,
    attachment,
    attachmentEncryption,
    messageEncryption,
    button,
    reaction,
    call,
    participant,
};

// The two ways the client reads records: fromJson over a nlohmann DOM, and the simdjson
// reader used for the offline cache. Every decoding case runs against both.
enum class Reader { dom, fast };

inline std::ostream& operator<<(std::ostream& out, Reader reader)
{
    return out << (reader == Reader::dom ? "dom" : "fast");
}

// Reads one record of the given kind from JSON text and writes it back with toJson, dumped
// compactly. Raises JsonDecodeError exactly where fromJson would.
std::string decodeToDump(Reader reader, RecordKind kind, const std::string& jsonText);

} // namespace tavelin::test
