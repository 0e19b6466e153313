// Wiping secrets held in Qt's shared strings: the buffer is zeroed by its last holder, never
// through a detached copy, and memory the value does not own is never written.
#include "platform/secret_wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace tavelin;

namespace {

QByteArray secretBytes()
{
    // Built at run time, so that the buffer is a heap allocation of its own.
    return QByteArray("refresh-token:").append(QByteArray::number(0x5eC2e7, 16)).repeated(4);
}

template <typename Char>
bool allZero(const Char* data, qsizetype size)
{
    return std::all_of(data, data + size, [](Char c) { return c == Char(0); });
}

} // namespace

TEST(SecretWipe, TheSoleHolderZeroesTheBufferItHeld)
{
    QByteArray bytes = secretBytes();
    const qsizetype size = bytes.size();
    const char* buffer = bytes.constData();
    wipeSecret(bytes);
    EXPECT_TRUE(bytes.isEmpty());
    // The emptied value keeps its allocation, so the old characters can be looked at.
    EXPECT_EQ(bytes.constData(), buffer);
    EXPECT_TRUE(allZero(buffer, size));

    QString text = QString::fromLatin1(secretBytes());
    const qsizetype length = text.size();
    const char16_t* chars = reinterpret_cast<const char16_t*>(text.constData());
    wipeSecret(text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(reinterpret_cast<const char16_t*>(text.constData()), chars);
    EXPECT_TRUE(allZero(chars, length));
}

TEST(SecretWipe, ASharedBufferIsLeftToItsOtherHolderWhoWipesItLast)
{
    // Writing through data() would detach: the copy would be zeroed and the shared original,
    // the one that lives on, kept.
    QString mine = QString::fromLatin1(secretBytes());
    QString theirs = mine;
    const QString expected = QString::fromLatin1(secretBytes());
    const char16_t* shared = reinterpret_cast<const char16_t*>(theirs.constData());
    const qsizetype length = theirs.size();

    wipeSecret(mine);
    EXPECT_TRUE(mine.isEmpty());
    EXPECT_EQ(theirs, expected) << "another holder's secret must stay readable to it";
    ASSERT_EQ(reinterpret_cast<const char16_t*>(theirs.constData()), shared) << "no detached copy was made";

    wipeSecret(theirs);
    EXPECT_TRUE(allZero(shared, length));

    QByteArray bytes = secretBytes();
    QByteArray other = bytes;
    wipeSecret(bytes);
    EXPECT_EQ(other, secretBytes());
}

TEST(SecretWipe, MemoryTheValueDoesNotOwnIsNeverWritten)
{
    static const char source[] = "a key that belongs to someone else";
    QByteArray view = QByteArray::fromRawData(source, qsizetype(sizeof(source) - 1));
    wipeSecret(view);
    EXPECT_TRUE(view.isEmpty());
    EXPECT_STREQ(source, "a key that belongs to someone else");

    QString empty;
    wipeSecret(empty);
    EXPECT_TRUE(empty.isEmpty());
    QByteArray none;
    wipeSecret(none);
    EXPECT_TRUE(none.isEmpty());
}
