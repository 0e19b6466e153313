// The memory that keeps decrypted attachments: a bound on the bytes held, the least recently
// used leaving first.
#include "state/attachment_memory.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tavelin;

namespace {

struct Step {
    enum Kind { Put, Take } kind;
    const char* url;
    int size; // bytes put; ignored for a take
};

QByteArray bytesOf(const char* url, int size)
{
    // Filled with the URL's first letter, so a take can tell whose bytes came back.
    return QByteArray(size, url[0]);
}

} // namespace

TEST(AttachmentMemory, KeepsWithinItsBoundDroppingTheLeastRecentlyUsedFirst)
{
    struct Case {
        const char* name;
        std::int64_t bound;
        std::vector<Step> steps;
        QStringList held; // least recently used first
        std::int64_t heldBytes;
    };
    const std::vector<Case> cases = {
        {"the first put goes first", 10, {{Step::Put, "a", 4}, {Step::Put, "b", 4}, {Step::Put, "c", 4}}, {"b", "c"}, 8},
        {"a read makes a file the most recent",
         10,
         {{Step::Put, "a", 4}, {Step::Put, "b", 4}, {Step::Take, "a", 0}, {Step::Put, "c", 4}},
         {"a", "c"},
         8},
        {"as many leave as the new file needs",
         10,
         {{Step::Put, "a", 3}, {Step::Put, "b", 3}, {Step::Put, "c", 3}, {Step::Put, "d", 7}},
         {"c", "d"},
         10},
        {"a file of exactly the bound fills it alone", 10, {{Step::Put, "a", 4}, {Step::Put, "b", 10}}, {"b"}, 10},
        {"a file larger than the bound is not kept and drops nothing",
         10,
         {{Step::Put, "a", 4}, {Step::Put, "b", 11}},
         {"a"},
         4},
        {"a file put again replaces its bytes and becomes the most recent",
         10,
         {{Step::Put, "a", 4}, {Step::Put, "b", 4}, {Step::Put, "a", 6}},
         {"b", "a"},
         10},
        {"a file put again too large for the bound is forgotten",
         10,
         {{Step::Put, "a", 4}, {Step::Put, "a", 12}},
         {},
         0},
        {"a read of a file not held changes nothing",
         10,
         {{Step::Put, "a", 4}, {Step::Put, "b", 4}, {Step::Take, "x", 0}, {Step::Put, "c", 2}},
         {"a", "b", "c"},
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttachmentMemory memory(c.bound);
        for (const Step& step : c.steps) {
            const QString url = QString::fromLatin1(step.url);
            if (step.kind == Step::Put) {
                memory.put(url, bytesOf(step.url, step.size));
            } else {
                const std::optional<QByteArray> taken = memory.take(url);
                if (taken) {
                    EXPECT_TRUE(taken->startsWith(step.url[0]));
                }
            }
            EXPECT_LE(memory.heldBytes(), c.bound);
        }
        EXPECT_EQ(memory.urls(), c.held);
        EXPECT_EQ(memory.heldBytes(), c.heldBytes);
        EXPECT_EQ(memory.size(), c.held.size());
    }
}

TEST(AttachmentMemory, GivesBackTheBytesHeldAndForgetsEverythingWhenCleared)
{
    AttachmentMemory memory(100);
    memory.put(QStringLiteral("https://h/a"), QByteArray("первый"));
    memory.put(QStringLiteral("https://h/b"), QByteArray("второй"));
    EXPECT_EQ(memory.take(QStringLiteral("https://h/a")), QByteArray("первый"));
    EXPECT_EQ(memory.take(QStringLiteral("https://h/c")), std::nullopt);

    memory.clear();
    EXPECT_TRUE(memory.isEmpty());
    EXPECT_EQ(memory.heldBytes(), 0);
    EXPECT_EQ(memory.take(QStringLiteral("https://h/b")), std::nullopt);
    // Still bounded as before.
    memory.put(QStringLiteral("https://h/d"), QByteArray(100, 'd'));
    memory.put(QStringLiteral("https://h/e"), QByteArray(1, 'e'));
    EXPECT_EQ(memory.urls(), QStringList{QStringLiteral("https://h/e")});
}
