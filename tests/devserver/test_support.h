#pragma once

#include "support/devserver_fixture.h"
#include "tls_client.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelin::devserver_test {

struct SignedIn {
    std::string userId;
    std::string accessToken;
    std::string refreshToken;
    std::string sessionId;
    bool isNewUser = false;
};

inline ApiClient clientFor(const DevServer& server)
{
    return ApiClient(server.host(), server.port(), server.caFile());
}

// Signs in through the real e-mail code flow and, when a user name is given, registers it.
inline SignedIn signIn(const DevServer& server, ApiClient& api, const std::string& email,
                       const std::string& username = {})
{
    Reply sent = api.request("POST", "/auth/email/request-code", Json{{"email", email}});
    EXPECT_EQ(sent.status, 200) << sent.raw;
    const std::string code = server.latestCode(email);
    EXPECT_EQ(code.size(), 6u);
    Reply verified = api.request(
        "POST", "/auth/email/verify-code",
        Json{{"email", email}, {"code", code}, {"device", {{"name", "Tavelin windows"}, {"platform", "windows"}}}});
    EXPECT_EQ(verified.status, 200) << verified.raw;
    SignedIn s;
    s.accessToken = verified.body.value("accessToken", "");
    s.refreshToken = verified.body.value("refreshToken", "");
    s.sessionId = verified.body.value("sessionId", "");
    s.isNewUser = verified.body.value("isNewUser", false);
    s.userId = verified.body["user"].value("id", "");
    if (!username.empty()) {
        Reply patched = api.request("PATCH", "/users/me", Json{{"username", username}, {"displayName", username}},
                                    s.accessToken);
        EXPECT_EQ(patched.status, 200) << patched.raw;
    }
    return s;
}

}  // namespace tavelin::devserver_test
