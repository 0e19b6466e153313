#pragma once

#include "service.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavelin::devserver {

// Stored files. An id is a lower-case UUID; storedFileId reads it from this service's own
// download address (any other address names no stored file).
bool isFileId(std::string_view id);
std::optional<std::string> storedFileId(const Service& service, std::string_view url);
// The uploader, current members of a chat whose messages carry the file, and, for a user's or
// a group's picture, anyone signed in.
bool mayReadFile(Service& service, const std::string& userId, const std::string& fileId);
// The file of a picture that userId sets for themselves or a group: only a file they uploaded
// is taken (400 with `refusal` otherwise), so a picture never opens someone else's file.
std::string pictureFileId(Service& service, const std::string& userId, const std::string& url,
                          const std::string& refusal);

}  // namespace tavelin::devserver
