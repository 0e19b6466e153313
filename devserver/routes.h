#pragma once

#include "service.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavelin::devserver {

// Route areas beyond the session and the users, one translation unit each.
void registerChatRoutes(Router& router);
void registerMessageRoutes(Router& router);
void registerE2eeRoutes(Router& router);
void registerCallRoutes(Router& router);
void registerFileRoutes(Router& router);

void relayCallSignal(Service& service, RealtimePeer& peer, const Json& frame);
// Ringing calls past the ring timeout become "missed".
void tickCalls(Service& service, Micros now);

// --demo: users with pictures, a group, a chat with the bot and some history; and every user
// who registers afterwards is welcomed into them.
void seedDemo(Service& service);
void welcomeDemoUser(Service& service, const std::string& userId);

// The "limit" query parameter: `fallback` when absent, at most `max`; anything but a whole
// number from 1 up is refused with 400.
int limitParam(RequestContext& ctx, int fallback, int max);

// ISO-8601 date-time with "Z" or a ±hh:mm offset and an optional fraction; none when malformed.
std::optional<Micros> parseIsoTime(std::string_view text);
// Standard Base64 with padding; none when malformed.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tavelin::devserver
