#include "models/call_model.h"

#include <gtest/gtest.h>

namespace tavelin {
namespace {

CallParticipant participant(const char* userId, const char* name, std::optional<QString> avatar = std::nullopt)
{
    return {.userId = userId, .state = "joined", .displayName = name, .username = "", .avatarUrl = std::move(avatar)};
}

TEST(CallModel, FinishedOnlyForEndedDeclinedOrMissed)
{
    const struct {
        const char* status;
        bool finished;
    } cases[] = {{"ended", true}, {"declined", true}, {"missed", true}, {"ringing", false},
                 {"active", false}, {"Ended", false}, {"", false}, {"cancelled", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(CallModel{.status = c.status}.finished(), c.finished);
    }
}

TEST(CallModel, TitleAndPictureForTheSignedInUser)
{
    const struct {
        const char* what;
        CallModel call;
        QString title;
        std::optional<QString> avatar;
    } cases[] = {
        {"no participants", CallModel{}, "Звонок", std::nullopt},
        {"only myself", CallModel{.participants = {participant("me", "Я", "/me.png")}}, "Звонок", std::nullopt},
        {"direct: the first other participant",
         CallModel{.participants = {participant("me", "Я", "/me.png"), participant("u2", "Боб"), participant("u3", "Ева", "/e.png")}},
         "Боб", std::nullopt},
        {"direct with a picture", CallModel{.participants = {participant("u3", "Ева", "/e.png"), participant("me", "Я")}}, "Ева",
         "/e.png"},
        {"group with a title", CallModel{.chatType = "group", .chatTitle = "Команда", .participants = {participant("u2", "Боб")}},
         "Команда", std::nullopt},
        {"group without a title",
         CallModel{.chatType = "group", .participants = {participant("u2", "Боб", "/b.png")}}, "Групповой звонок", "/b.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call.titleFor("me"), c.title);
        EXPECT_EQ(c.call.avatarFor("me"), c.avatar);
    }
}

} // namespace
} // namespace tavelin
