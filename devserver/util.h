#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tavelin::devserver {

using Micros = std::int64_t;  // microseconds since the Unix epoch, UTC

Micros nowMicros();
// ISO-8601 in UTC with "Z": three fraction digits, six when the microseconds are not zero.
std::string isoTime(Micros t);

std::string randomToken(std::size_t bytes);  // base64url, no padding
std::string newId();                          // a version-4 UUID
std::string randomDigits(int count);
std::string sha256Hex(std::string_view data);

std::string toLower(std::string_view s);
// Lower case for ASCII and Cyrillic, enough for case-insensitive search in this product's texts.
std::string foldCase(std::string_view utf8);
std::size_t codePointCount(std::string_view utf8);
std::string trim(std::string_view s);
std::string percentDecode(std::string_view s);
std::map<std::string, std::string> parseQuery(std::string_view query);

bool isValidEmail(std::string_view email);
bool isValidUsername(std::string_view username);

}  // namespace tavelin::devserver
