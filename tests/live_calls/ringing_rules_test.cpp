// Which call events start and stop the ringing: the rules on their own, fed as the realtime
// channel and the call operations would change AppState.
#include "live_calls/call_samples.h"
#include "live_calls/live_calls_test_access.h"
#include "live_calls/ringing.h"

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

// Tests the choice of sound for a call and the controller that reports changes of it, without
// playing anything. Each test gets a fresh signed-in AppState, whose incoming and active calls are
// set directly with hold or through a channel event. ringingFor names the RingKind for the state
// as it stands, while RingingController passes each change to a callback. The callback here
// records the kinds in a vector, so the tests can check their order and that repeats are left out.
const QString kMe = QStringLiteral("u-me");

class RingingRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api/v1"));
        state = std::make_unique<AppState>(std::move(options));
        // The rules tell the user's own calls from other people's, so the user's id has to be in
        // place before a call is.
        LiveCallsTestAccess::signIn(*state, kMe);
    }

    // Wraps a sample as a pointer to a const call, the form hold puts into the state. A later
    // change to a call therefore comes as a new object.
    static CallPtr held(CallModel call) { return std::make_shared<const CallModel>(std::move(call)); }

    std::unique_ptr<AppState> state;
};

TEST_F(RingingRulesTest, WhatRingsForEachCallState)
{
    const Instant t = currentInstant();
    struct Case {
        const char* name;
        CallPtr incoming;
        CallPtr active;
        RingKind expected;
    };
    // The slot counts as much as the status: an active call in the incoming slot still rings, in
    // the active slot it is silent. When both slots ring, the incoming one wins.
    const Case cases[] = {
        {"nothing", nullptr, nullptr, RingKind::None},
        {"a call rings for me", held(sampleCall("in", "u-vera", kMe, "ringing", "audio", t)), nullptr, RingKind::Incoming},
        {"invited into a group call already under way", held(sampleCall("in", "u-vera", kMe, "active", "video", t)),
         nullptr, RingKind::Incoming},
        {"my call waits for an answer", nullptr, held(sampleCall("out", kMe, kMe, "ringing", "audio", t)),
         RingKind::Outgoing},
        {"my call was answered", nullptr, held(sampleCall("out", kMe, kMe, "active", "audio", t)), RingKind::None},
        {"in a call someone else started", nullptr, held(sampleCall("out", "u-vera", kMe, "ringing", "audio", t)),
         RingKind::None},
        {"a second call rings during mine", held(sampleCall("in", "u-vera", kMe, "ringing", "audio", t)),
         held(sampleCall("out", kMe, kMe, "ringing", "audio", t)), RingKind::Incoming},
        {"a finished call left behind", held(sampleCall("in", "u-vera", kMe, "missed", "audio", t)), nullptr,
         RingKind::None},
    };
    for (const Case& c : cases) {
        // Both calls are replaced on each pass, so no case inherits a call from the one before.
        LiveCallsTestAccess::hold(*state, c.incoming, c.active);
        EXPECT_EQ(ringingFor(*state), c.expected) << c.name;
    }
}

TEST_F(RingingRulesTest, ControllerStartsAndStopsOnceOnTheEventsThatChangeIt)
{
    // Declared before the controller so that it outlives it: the controller can still call back
    // while it is being destroyed.
    std::vector<RingKind> applied;
    RingingController controller(*state, [&applied](RingKind kind) { applied.push_back(kind); });
    EXPECT_TRUE(applied.empty()) << "nothing to stop at the start";
    const Instant t = currentInstant();

    // Someone calls: the realtime channel brings the ringing call; then it is missed.
    LiveCallsTestAccess::callEvent(*state, sampleCall("c1", "u-vera", kMe, "ringing", "audio", t));
    LiveCallsTestAccess::callEvent(*state, sampleCall("c1", "u-vera", kMe, "ringing", "audio", t)); // again: no restart
    LiveCallsTestAccess::callEvent(*state, sampleCall("c1", "u-vera", kMe, "missed", "audio", t));
    // Three events give two entries, since the repeated ringing event leaves the kind at Incoming.
    EXPECT_EQ(applied, (std::vector<RingKind>{RingKind::Incoming, RingKind::None}));

    // The user starts a call (it becomes the active one, ringing) and the other side answers.
    applied.clear();
    // The event that follows carries the same id, c2, so it concerns this held call, and its
    // change from ringing to active ends the ringback.
    LiveCallsTestAccess::hold(*state, nullptr, held(sampleCall("c2", kMe, kMe, "ringing", "video", t)));
    CallModel answered = sampleCall("c2", kMe, kMe, "active", "video", t);
    LiveCallsTestAccess::callEvent(*state, answered);
    EXPECT_EQ(applied, (std::vector<RingKind>{RingKind::Outgoing, RingKind::None}));

    // During that call another one rings, and the user declines it (the incoming call clears).
    applied.clear();
    LiveCallsTestAccess::callEvent(*state, sampleCall("c3", "u-vera", kMe, "ringing", "audio", t));
    // Handing the current active call back keeps c2 in place, so the None below comes from
    // clearing the incoming call alone.
    LiveCallsTestAccess::hold(*state, nullptr, state->activeCall());
    EXPECT_EQ(applied, (std::vector<RingKind>{RingKind::Incoming, RingKind::None}));

    // Ending the user's own call while it still rings stops the ringback.
    applied.clear();
    LiveCallsTestAccess::hold(*state, nullptr, held(sampleCall("c4", kMe, kMe, "ringing", "audio", t)));
    LiveCallsTestAccess::callEvent(*state, sampleCall("c4", kMe, kMe, "ended", "audio", t));
    EXPECT_EQ(applied, (std::vector<RingKind>{RingKind::Outgoing, RingKind::None}));
    EXPECT_EQ(controller.current(), RingKind::None);
}

TEST_F(RingingRulesTest, ControllerGoingAwayStopsTheSound)
{
    std::vector<RingKind> applied;
    // The call rings before the controller exists, so the controller has to read the state when it
    // is built; no event follows to prompt it.
    LiveCallsTestAccess::hold(*state, held(sampleCall("c1", "u-vera", kMe, "ringing", "audio", currentInstant())), nullptr);
    {
        RingingController controller(*state, [&applied](RingKind kind) { applied.push_back(kind); });
        EXPECT_EQ(applied, (std::vector<RingKind>{RingKind::Incoming}));
    }
    // The state still holds the ringing call, so this None comes from the controller's end and not
    // from a call event.
    EXPECT_EQ(applied, (std::vector<RingKind>{RingKind::Incoming, RingKind::None}));
}

} // namespace
