// The call history follows AppState's calls by rows and re-checks its call-back buttons when
// the chat list changes; QAbstractItemModelTester watches every change.
#include "live_calls/call_history_model.h"
#include "live_calls/call_samples.h"
#include "live_calls/live_calls_test_access.h"
#include "state/store_wait.h"
#include "state/wait.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace tavelin;
using namespace tavelin::testsupport;

namespace {

const QString kMe = QStringLiteral("u-me");

class CallHistoryModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppStateOptions options;
        options.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api/v1"));
        state = std::make_unique<AppState>(std::move(options));
        LiveCallsTestAccess::signIn(*state, kMe);
    }

    static Instant at(int minutesAfterNine)
    {
        return instantFromDateTime(QDateTime(QDate(2025, 3, 7), QTime(9, 0), Qt::UTC)) + std::chrono::minutes(minutesAfterNine);
    }

    // Lets the model take the change, which it does on the next turn of the event loop.
    static void settle(CallHistoryModel& model)
    {
        ASSERT_TRUE(waitUntil([&model] { return !model.refreshPending(); }));
    }

    static QStringList column(const CallHistoryModel& model, int role)
    {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row)
            values << model.data(model.index(row), role).toString();
        return values;
    }

    std::unique_ptr<AppState> state;
};

TEST_F(CallHistoryModelTest, RowsFollowTheCallsInOrderAndChangeInPlace)
{
    CallHistoryModel model(*state);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setClock([] { return LocalClock{at(600), QTimeZone::utc()}; });
    EXPECT_EQ(model.rowCount(), 0);

    LiveCallsTestAccess::upsertCall(*state, sampleCall("c1", kMe, kMe, "ended", "audio", at(0)));
    LiveCallsTestAccess::upsertCall(*state, sampleCall("c2", "u-vera", kMe, "missed", "video", at(5)));
    settle(model);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(column(model, CallHistoryModel::CallIdRole), (QStringList{"c2", "c1"})) << "newest first";
    EXPECT_EQ(column(model, CallHistoryModel::SubtitleRole),
              (QStringList{"Входящий · пропущен · 09:05", "Исходящий · завершён · 09:00"}));
    EXPECT_EQ(column(model, CallHistoryModel::TitleRole), (QStringList{"Вера Кузнецова", "Вера Кузнецова"}));
    EXPECT_TRUE(model.data(model.index(0), CallHistoryModel::VideoRole).toBool());
    EXPECT_FALSE(model.data(model.index(1), CallHistoryModel::VideoRole).toBool());
    EXPECT_TRUE(model.data(model.index(1), CallHistoryModel::OutgoingRole).toBool());

    // A newer copy of a call changes its row where it is; a new call is inserted at the top.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    LiveCallsTestAccess::upsertCall(*state, sampleCall("c1", kMe, kMe, "declined", "audio", at(0)));
    LiveCallsTestAccess::upsertCall(*state, sampleCall("c3", kMe, kMe, "ringing", "audio", at(9)));
    settle(model);
    EXPECT_EQ(column(model, CallHistoryModel::CallIdRole), (QStringList{"c3", "c2", "c1"}));
    EXPECT_EQ(column(model, CallHistoryModel::SubtitleRole),
              (QStringList{"Исходящий · вызов · 09:09", "Входящий · пропущен · 09:05", "Исходящий · отклонён · 09:00"}));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.front().at(1).toInt(), 0);
    ASSERT_EQ(changed.size(), 1) << "only the replaced call's row";
    EXPECT_EQ(changed.front().at(0).toModelIndex().row(), 2);
    EXPECT_TRUE(reset.isEmpty());

    // The next day the same rows show dates.
    changed.clear();
    model.setClock([] { return LocalClock{at(60 * 24), QTimeZone::utc()}; });
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_EQ(model.data(model.index(2), CallHistoryModel::WhenRole).toString(), QStringLiteral("07.03.2025"));
}

TEST_F(CallHistoryModelTest, CallBackOnlyForChatsInTheMainList)
{
    LiveCallsTestAccess::setChats(*state, {sampleChat("chat-vera", "Вера Кузнецова")});
    LiveCallsTestAccess::upsertCall(*state, sampleCall("c1", kMe, kMe, "ended", "audio", at(0), "chat-vera"));
    LiveCallsTestAccess::upsertCall(*state, sampleCall("c2", "u-vera", kMe, "ended", "video", at(1), "chat-gone"));
    CallHistoryModel model(*state);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.rowCount(), 2);
    const auto canCallBack = [&model](int row) {
        return model.data(model.index(row), CallHistoryModel::CanCallBackRole).toBool();
    };
    EXPECT_FALSE(canCallBack(0)) << "a chat that is not in the list";
    EXPECT_TRUE(canCallBack(1));

    // The chat leaves the main list (archived, left, deleted) and another one comes in: only
    // the two rows concerned are reported.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    LiveCallsTestAccess::setChats(*state, {sampleChat("chat-gone", "Снова здесь")});
    EXPECT_TRUE(canCallBack(0));
    EXPECT_FALSE(canCallBack(1));
    EXPECT_EQ(changed.size(), 2);
    changed.clear();
    LiveCallsTestAccess::setChats(*state, {sampleChat("chat-gone", "Переименован")});
    EXPECT_TRUE(changed.isEmpty()) << "the same ids change no button";
}

} // namespace
