#include "fake_backend.h"
#include "models/json_decode_error.h"
#include "platform/secure_store.h"
#include "ui/auth/auth_view_model.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace tavelin {
namespace {

using testing::FakeBackend;
using testing::Gate;
using testing::ManualTicker;

class AuthViewModelTest : public ::testing::Test {
protected:
    std::unique_ptr<AuthViewModel> makeModel()
    {
        return std::make_unique<AuthViewModel>(&backend, [this] { return std::make_unique<ManualTicker>(&tickers); });
    }
    void requestCode(AuthViewModel& vm, const QString& email = QStringLiteral("ann@example.org"))
    {
        vm.setEmail(email);
        QCoro::waitFor(vm.submitAsync());
        ASSERT_TRUE(vm.sent()) << vm.error().toStdString();
    }
    void tick(int times)
    {
        for (int i = 0; i < times; ++i)
            for (ManualTicker* t : std::vector<ManualTicker*>(tickers))
                t->tick();
    }

    FakeBackend backend;
    std::vector<ManualTicker*> tickers;
};

TEST_F(AuthViewModelTest, RejectsMalformedAddressesWithoutARequest)
{
    const QString bad[] = {
        QString(), QStringLiteral("ann"), QStringLiteral("ann@example"), QStringLiteral("an n@example.org"),
        QStringLiteral("ann@exa mple.org"), QStringLiteral("ann@@example.org"), QStringLiteral("@example.org"),
    };
    for (const QString& email : bad) {
        auto vm = makeModel();
        vm->setEmail(email);
        QCoro::waitFor(vm->submitAsync());
        EXPECT_EQ(vm->error(), QStringLiteral("Введите корректный email.")) << email.toStdString();
        EXPECT_FALSE(vm->sent());
        EXPECT_FALSE(vm->busy());
    }
    EXPECT_TRUE(backend.calls.empty());
}

TEST_F(AuthViewModelTest, SendsTheTrimmedAddressAndShowsItTrimmed)
{
    auto vm = makeModel();
    EXPECT_EQ(vm->title(), QStringLiteral("Вход в Tavelin"));
    EXPECT_EQ(vm->subtitle(), QStringLiteral("Войдите в аккаунт, чтобы продолжить"));
    requestCode(*vm, QStringLiteral("  ann@example.org \t"));
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_EQ(backend.calls[0].method, QStringLiteral("POST"));
    EXPECT_EQ(backend.calls[0].path, QStringLiteral("/auth/email/request-code"));
    EXPECT_EQ(backend.calls[0].body->dump(), R"({"email":"ann@example.org"})");
    EXPECT_EQ(vm->title(), QStringLiteral("Подтверждение email"));
    EXPECT_EQ(vm->subtitle(), QStringLiteral("Код отправлен на ann@example.org"));
}

TEST_F(AuthViewModelTest, CountdownFollowsRetryAfter)
{
    struct Case { Json answer; int start; };
    const Case cases[] = {
        {Json::object(), 60},
        {Json{{"retryAfterSeconds", nullptr}}, 60},
        {Json{{"retryAfterSeconds", 30}}, 30},
        {Json{{"retryAfterSeconds", 2.9}}, 2},
        {Json{{"retryAfterSeconds", 0}}, 0},
    };
    for (const auto& c : cases) {
        backend.onRequest = [&](const auto&) { return std::optional<Json>(c.answer); };
        auto vm = makeModel();
        requestCode(*vm);
        EXPECT_EQ(vm->countdown(), c.start) << c.answer.dump();
        if (c.start >= 1) {
            EXPECT_EQ(vm->resendLabel(), QStringLiteral("Отправить повторно через %1 с").arg(c.start));
            EXPECT_FALSE(vm->resendEnabled());
            tick(c.start - 1);
            EXPECT_EQ(vm->countdown(), 1);
            EXPECT_FALSE(vm->resendEnabled());
        }
        tick(1);
        EXPECT_EQ(vm->countdown(), 0);
        EXPECT_EQ(vm->resendLabel(), QStringLiteral("Отправить код повторно"));
        EXPECT_TRUE(vm->resendEnabled());
        EXPECT_FALSE(vm->timerRunning());
    }
}

TEST_F(AuthViewModelTest, MalformedAnswersAreErrorsAndKeepTheEmailStep)
{
    const std::optional<Json> answers[] = {std::nullopt, Json::array(), Json("ok"), Json{{"retryAfterSeconds", "soon"}}};
    for (const auto& answer : answers) {
        backend.onRequest = [&](const auto&) { return answer; };
        auto vm = makeModel();
        vm->setEmail(QStringLiteral("ann@example.org"));
        QCoro::waitFor(vm->submitAsync());
        EXPECT_FALSE(vm->sent());
        EXPECT_FALSE(vm->error().isEmpty());
        EXPECT_FALSE(vm->busy());
        EXPECT_TRUE(tickers.empty());
    }
}

TEST_F(AuthViewModelTest, CodeFieldKeepsAtMostSixDigits)
{
    auto vm = makeModel();
    vm->setCode(QStringLiteral("12a3"));
    EXPECT_EQ(vm->code(), QStringLiteral("123"));
    vm->setCode(QStringLiteral("1234567"));
    EXPECT_EQ(vm->code(), QStringLiteral("123456"));
    vm->setCode(QStringLiteral("١٢٣")); // non-ASCII digits are not code digits
    EXPECT_EQ(vm->code(), QString());
}

TEST_F(AuthViewModelTest, ShortCodeIsRefusedWithoutVerifying)
{
    auto vm = makeModel();
    requestCode(*vm);
    vm->setCode(QStringLiteral("12345"));
    QCoro::waitFor(vm->submitAsync());
    EXPECT_EQ(vm->error(), QStringLiteral("Введите 6 цифр из письма."));
    EXPECT_EQ(backend.count(QStringLiteral("verify")), 0);
}

TEST_F(AuthViewModelTest, AComplaintGoesOnceTheInputAnswersIt)
{
    auto vm = makeModel();
    vm->setEmail(QStringLiteral("ann@example"));
    QCoro::waitFor(vm->submitAsync());
    ASSERT_EQ(vm->error(), QStringLiteral("Введите корректный email."));
    vm->setEmail(QStringLiteral("ann@example."));
    EXPECT_EQ(vm->error(), QStringLiteral("Введите корректный email.")) << "still not an address";
    vm->setEmail(QStringLiteral("ann@example.org"));
    EXPECT_EQ(vm->error(), QString());

    requestCode(*vm);
    vm->setCode(QStringLiteral("12345"));
    QCoro::waitFor(vm->submitAsync());
    ASSERT_EQ(vm->error(), QStringLiteral("Введите 6 цифр из письма."));
    vm->setCode(QStringLiteral("12345x"));
    EXPECT_EQ(vm->error(), QStringLiteral("Введите 6 цифр из письма.")) << "a refused character is no sixth digit";
    vm->setCode(QStringLiteral("123456"));
    EXPECT_EQ(vm->error(), QString());
}

TEST_F(AuthViewModelTest, ErrorsFromInsideTheProgramShowTheProductsOwnText)
{
    struct Case {
        std::exception_ptr error;
        QString shown;
        const char* hidden; // the inside detail that must stay off the screen
    };
    const Case cases[] = {
        {std::make_exception_ptr(SecureStoreError("org.freedesktop.DBus.Error.ServiceUnknown: no keyring")),
         QStringLiteral("Защищённое хранилище недоступно. Разблокируйте связку ключей и попробуйте ещё раз."),
         "ServiceUnknown"},
        {std::make_exception_ptr(JsonDecodeError("profile", "expected an object")),
         QStringLiteral("Сервер вернул неожиданный ответ."), "profile"},
        {std::make_exception_ptr(std::invalid_argument("the MIME type of an upload cannot be parsed")),
         QStringLiteral("Что-то пошло не так. Попробуйте ещё раз."), "MIME"},
    };
    for (const Case& c : cases) {
        auto vm = makeModel();
        requestCode(*vm);
        vm->setCode(QStringLiteral("123456"));
        backend.raise = c.error;
        QCoro::waitFor(vm->submitAsync());
        EXPECT_EQ(vm->error(), c.shown);
        EXPECT_FALSE(vm->error().contains(QLatin1String(c.hidden))) << c.hidden;
        EXPECT_TRUE(vm->sent()) << "the code step stays";
        EXPECT_FALSE(vm->busy());
    }
}

TEST_F(AuthViewModelTest, BusyWhileInFlightAndIgnoresASecondSubmit)
{
    Gate gate;
    gate.closed = true;
    backend.gate = &gate;
    auto vm = makeModel();
    vm->setEmail(QStringLiteral("ann@example.org"));
    auto task = vm->submitAsync();
    EXPECT_TRUE(vm->busy());
    EXPECT_FALSE(vm->resendEnabled());
    QCoro::waitFor(vm->submitAsync());
    EXPECT_EQ(backend.calls.size(), 1u);
    gate.release();
    QCoro::waitFor(std::move(task));
    EXPECT_FALSE(vm->busy());
    EXPECT_TRUE(vm->sent());
}

TEST_F(AuthViewModelTest, ServerErrorsShowUnderTheFormAndKeepTheStep)
{
    auto vm = makeModel();
    backend.failWith = QStringLiteral("Слишком много попыток");
    vm->setEmail(QStringLiteral("ann@example.org"));
    QCoro::waitFor(vm->submitAsync());
    EXPECT_EQ(vm->error(), QStringLiteral("Слишком много попыток"));
    EXPECT_FALSE(vm->sent());
    EXPECT_FALSE(vm->busy());

    requestCode(*vm);
    EXPECT_TRUE(vm->error().isEmpty());
    vm->setCode(QStringLiteral("000000"));
    backend.failWith = QStringLiteral("Неверный код");
    int verified = 0;
    QObject::connect(vm.get(), &AuthViewModel::verified, [&] { ++verified; });
    QCoro::waitFor(vm->submitAsync());
    EXPECT_EQ(vm->error(), QStringLiteral("Неверный код"));
    EXPECT_TRUE(vm->sent());
    EXPECT_EQ(vm->code(), QStringLiteral("000000"));
    EXPECT_EQ(verified, 0);

    QCoro::waitFor(vm->submitAsync());
    EXPECT_EQ(verified, 1);
    const auto& call = backend.calls.back();
    EXPECT_EQ(call.what, QStringLiteral("verify"));
    EXPECT_EQ(call.args, (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("000000")}));
}

TEST_F(AuthViewModelTest, ChangeAddressKeepsTheTimerUntilTheNextRequestReplacesIt)
{
    backend.onRequest = [](const auto&) { return std::optional<Json>(Json{{"retryAfterSeconds", 30}}); };
    auto vm = makeModel();
    requestCode(*vm);
    vm->setCode(QStringLiteral("123456"));
    backend.failWith = QStringLiteral("x");
    QCoro::waitFor(vm->submitAsync());
    vm->changeAddress();
    EXPECT_FALSE(vm->sent());
    EXPECT_EQ(vm->code(), QString());
    EXPECT_EQ(vm->error(), QString());
    ASSERT_EQ(tickers.size(), 1u);
    EXPECT_TRUE(tickers[0]->active());
    ManualTicker* first = tickers[0];

    vm->setEmail(QStringLiteral("bob@example.org"));
    QCoro::waitFor(vm->submitAsync());
    ASSERT_EQ(tickers.size(), 1u);
    EXPECT_NE(tickers[0], first);
    EXPECT_EQ(vm->countdown(), 30);
    EXPECT_EQ(vm->subtitle(), QStringLiteral("Код отправлен на bob@example.org"));
}

TEST_F(AuthViewModelTest, ResendRequestsAgainAndKeepsTheTypedCode)
{
    backend.onRequest = [](const auto&) { return std::optional<Json>(Json{{"retryAfterSeconds", 1}}); };
    auto vm = makeModel();
    requestCode(*vm);
    vm->setCode(QStringLiteral("12"));
    vm->resend(); // still counting down: ignored
    EXPECT_EQ(backend.count(QStringLiteral("request")), 1);
    tick(1);
    vm->resend();
    QCoreApplication::processEvents();
    EXPECT_EQ(backend.count(QStringLiteral("request")), 2);
    EXPECT_TRUE(vm->sent());
    EXPECT_EQ(vm->code(), QStringLiteral("12"));
    EXPECT_EQ(vm->countdown(), 1);
}

TEST_F(AuthViewModelTest, ClosedPageIsLeftAloneWhenTheAnswerArrives)
{
    Gate gate;
    gate.closed = true;
    backend.gate = &gate;
    auto vm = makeModel();
    vm->setEmail(QStringLiteral("ann@example.org"));
    vm->submit();
    EXPECT_TRUE(vm->busy());
    vm.reset(); // the page is closed while the request is in flight
    gate.release();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tickers.empty()); // no countdown was started for the closed page
}

TEST_F(AuthViewModelTest, ModeTexts)
{
    auto vm = makeModel();
    EXPECT_EQ(vm->modeLinkText(), QStringLiteral("Нет аккаунта? Зарегистрироваться"));
    vm->setRegistration(true);
    EXPECT_EQ(vm->title(), QStringLiteral("Регистрация"));
    EXPECT_EQ(vm->subtitle(), QStringLiteral("Начните с подтверждения email"));
    EXPECT_EQ(vm->modeLinkText(), QStringLiteral("Уже есть аккаунт? Войти"));
}

} // namespace
} // namespace tavelin
