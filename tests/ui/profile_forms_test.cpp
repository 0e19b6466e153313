#include "fake_backend.h"
#include "ui/registration/edit_profile_view_model.h"
#include "ui/registration/profile_rules.h"
#include "ui/registration/registration_view_model.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavelin {
namespace {

using testing::FakeBackend;
using testing::Gate;

TEST(ProfileRules, UserNames)
{
    const std::pair<const char*, bool> cases[] = {
        {"ab", false}, {"abc", true}, {"1abc", false}, {"a.bc", false}, {"_abc", false}, {"ab_9", true},
        {"abcdefghijklmnopqrstuvwxyz012345", true},   // 32
        {"abcdefghijklmnopqrstuvwxyz0123456", false}, // 33
        {"abc\n", false}, {"абв", false}, {"@abc", false},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(profile_rules::usernameError(QString::fromUtf8(name), QStringLiteral("bad")).isEmpty(), ok) << name;
}

TEST(ProfileRules, AvatarMimeTypes)
{
    const std::pair<const char*, const char*> cases[] = {
        {"me.PNG", "image/png"}, {"me.png", "image/png"}, {"me.WebP", "image/webp"},
        {"me.HEIC", "image/jpeg"}, {"me.jpg", "image/jpeg"}, {"me", "image/jpeg"},
    };
    for (const auto& [file, mime] : cases)
        EXPECT_EQ(profile_rules::avatarMimeType(QString::fromUtf8(file)), QString::fromUtf8(mime)) << file;
}

class ProfileFormTest : public ::testing::Test {
protected:
    QUrl writeFile(const QString& name, qint64 size)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(size);
        return QUrl::fromLocalFile(f.fileName());
    }

    FakeBackend backend;
    QTemporaryDir dir;
};

TEST_F(ProfileFormTest, RegistrationValidatesBeforeSending)
{
    RegistrationViewModel vm;
    vm.setBackend(&backend);
    vm.setFields(QStringLiteral("   "), QString(), QStringLiteral("1ab"), QString());
    QCoro::waitFor(vm.saveAsync());
    EXPECT_EQ(vm.firstNameError(), QStringLiteral("Укажите имя"));
    EXPECT_EQ(vm.usernameError(), profile_rules::kUsernameMessagePhone);
    vm.setWide(true);
    QCoro::waitFor(vm.saveAsync());
    EXPECT_EQ(vm.usernameError(), profile_rules::kUsernameMessageDesktop);
    EXPECT_TRUE(backend.calls.empty());
}

TEST_F(ProfileFormTest, RegistrationDisplayNameAndAvatarByLayout)
{
    struct Case {
        bool wide;
        bool upload;
        const char *first, *last, *about;
        QStringList expectedArgs;
        bool includeAvatar;
    };
    const QString url = backend.uploadUrl;
    const Case cases[] = {
        // Narrow: a first name with no last name leaves no trailing space.
        {false, false, " Анна ", "", "привет", {"Анна", "anna_k", "привет", "<none>"}, false},
        {false, true, "Анна", " Ли ", "", {"Анна Ли", "anna_k", "", url}, true},
        // Wide: one name field is the whole display name; no about, no avatar.
        {true, false, "Анна Ли", "ignored", "ignored", {"Анна Ли", "anna_k", "", "<none>"}, false},
    };
    for (const auto& c : cases) {
        backend.calls.clear();
        RegistrationViewModel vm;
        vm.setBackend(&backend);
        vm.setWide(c.wide);
        if (c.upload)
            QCoro::waitFor(vm.chooseAvatarAsync(writeFile(QStringLiteral("me.png"), 100)));
        vm.setFields(QString::fromUtf8(c.first), QString::fromUtf8(c.last), QStringLiteral("anna_k"),
                     QString::fromUtf8(c.about));
        int saved = 0;
        QObject::connect(&vm, &RegistrationViewModel::saved, [&] { ++saved; });
        QCoro::waitFor(vm.saveAsync());
        ASSERT_EQ(backend.calls.back().what, QStringLiteral("saveProfile")) << vm.error().toStdString();
        EXPECT_EQ(backend.calls.back().args, c.expectedArgs);
        EXPECT_EQ(backend.calls.back().includeAvatar, c.includeAvatar);
        EXPECT_EQ(saved, 1);
        EXPECT_FALSE(vm.saving());
    }
}

TEST_F(ProfileFormTest, AvatarSizeLimitIsExactlyTenMebibytes)
{
    RegistrationViewModel vm;
    vm.setBackend(&backend);
    QCoro::waitFor(vm.chooseAvatarAsync(writeFile(QStringLiteral("big.HEIC"), profile_rules::kMaxAvatarBytes + 1)));
    EXPECT_EQ(vm.error(), QStringLiteral("Фото профиля должно быть меньше 10 МБ."));
    EXPECT_EQ(backend.count(QStringLiteral("upload")), 0);
    EXPECT_FALSE(vm.uploading());
    EXPECT_TRUE(vm.avatarUrl().isEmpty());

    QCoro::waitFor(vm.chooseAvatarAsync(writeFile(QStringLiteral("ok.HEIC"), profile_rules::kMaxAvatarBytes)));
    ASSERT_EQ(backend.count(QStringLiteral("upload")), 1);
    EXPECT_EQ(backend.calls.back().bytes, profile_rules::kMaxAvatarBytes);
    EXPECT_EQ(backend.calls.back().args, (QStringList{QStringLiteral("image/jpeg"), QStringLiteral("ok.HEIC")}));
    EXPECT_EQ(vm.avatarUrl(), backend.uploadUrl);
}

TEST_F(ProfileFormTest, UploadIsIgnoredWhileOneRunsAndFailuresKeepTheForm)
{
    Gate gate;
    gate.closed = true;
    backend.gate = &gate;
    RegistrationViewModel vm;
    vm.setBackend(&backend);
    auto first = vm.chooseAvatarAsync(writeFile(QStringLiteral("a.png"), 10));
    EXPECT_TRUE(vm.uploading());
    QCoro::waitFor(vm.chooseAvatarAsync(writeFile(QStringLiteral("b.png"), 10)));
    EXPECT_EQ(backend.count(QStringLiteral("upload")), 1);
    backend.failWith = QStringLiteral("Файл не принят");
    gate.release();
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(vm.error(), QStringLiteral("Файл не принят"));
    EXPECT_FALSE(vm.uploading());

    gate.closed = false;
    vm.setFields(QStringLiteral("Анна"), QString(), QStringLiteral("anna"), QString());
    backend.failWith = QStringLiteral("Имя пользователя занято");
    QCoro::waitFor(vm.saveAsync());
    EXPECT_EQ(vm.error(), QStringLiteral("Имя пользователя занято"));
    EXPECT_FALSE(vm.saving());
    EXPECT_EQ(vm.property("firstName").toString(), QStringLiteral("Анна"));
}

TEST_F(ProfileFormTest, ClosedFormIsLeftAloneWhenTheSaveFinishes)
{
    Gate gate;
    gate.closed = true;
    backend.gate = &gate;
    auto vm = std::make_unique<RegistrationViewModel>();
    vm->setBackend(&backend);
    vm->setFields(QStringLiteral("Анна"), QString(), QStringLiteral("anna"), QString());
    vm->save();
    EXPECT_TRUE(vm->saving());
    vm.reset();
    gate.release(); // would crash under the sanitizer if the closed form were touched
    QDeadlineTimer deadline(5000);
    while (backend.resumed == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(backend.resumed, 1) << "the save must finish even with its form gone";
    EXPECT_EQ(backend.count(QStringLiteral("saveProfile")), 1);
}

TEST_F(ProfileFormTest, EditProfilePrefillsAndSendsTheAvatarOnlyWhenChanged)
{
    backend.profileValue = Json{{"email", "ann@example.org"}, {"displayName", "Анна"}, {"username", "anna"},
                                {"bio", nullptr}, {"avatarUrl", "https://127.0.0.1:8443/a.png"}};
    EditProfileViewModel vm;
    vm.setBackend(&backend);
    EXPECT_EQ(vm.name(), QStringLiteral("Анна"));
    EXPECT_EQ(vm.username(), QStringLiteral("anna"));
    EXPECT_EQ(vm.bio(), QString());
    EXPECT_EQ(vm.avatarUrl(), QStringLiteral("https://127.0.0.1:8443/a.png"));

    QCoro::waitFor(vm.saveAsync());
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_FALSE(backend.calls[0].includeAvatar);

    QCoro::waitFor(vm.chooseAvatarAsync(writeFile(QStringLiteral("new.webp"), 10)));
    EXPECT_EQ(backend.calls.back().args.first(), QStringLiteral("image/webp"));
    EXPECT_TRUE(vm.avatarChanged());
    QCoro::waitFor(vm.saveAsync());
    EXPECT_TRUE(backend.calls.back().includeAvatar);
    EXPECT_EQ(backend.calls.back().args.last(), backend.uploadUrl);

    vm.setFields(QString(), QStringLiteral("a"), QString());
    const auto before = backend.calls.size();
    QCoro::waitFor(vm.saveAsync());
    EXPECT_EQ(vm.nameError(), QStringLiteral("Укажите имя"));
    EXPECT_EQ(vm.usernameError(), QStringLiteral("От 3 до 32 латинских букв, цифр и _"));
    EXPECT_EQ(backend.calls.size(), before);
}

TEST_F(ProfileFormTest, RegistrationShowsTheConfirmedAddress)
{
    RegistrationViewModel vm;
    vm.setBackend(&backend);
    EXPECT_EQ(vm.emailText(), QStringLiteral("Email не подтверждён"));
    backend.profileValue = Json{{"email", "ann@example.org"}};
    EXPECT_EQ(vm.emailText(), QStringLiteral("ann@example.org"));
}

} // namespace
} // namespace tavelin
