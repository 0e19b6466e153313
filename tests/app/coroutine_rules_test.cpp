// What g++ 12 gets wrong inside coroutine bodies, and what it gets right, compiled with the
// project's flags. The code base follows this one rule (and the QCoro rule below it):
//
//   Inside the operand of a co_await, g++ 12 destroys twice
//     - a lambda that captures an object with a destructor, and
//     - the temporary that a conditional operator (?:) makes of a class type;
//   and it rejects a non-empty braced list there ("array used as initializer").
//   Name such a value in a statement of its own first (a local, or the task it starts), then
//   co_await the name. Everywhere else in a coroutine body, braced lists, QStringLiteral,
//   capturing lambdas and conditional temporaries are compiled correctly.
//
//   QCoro 0.8: `co_return x;` where x is a non-const lvalue (a member, a dereferenced
//   iterator) moves from x: its return_value template takes U&& and moves. Return a copy.
//
// The first tests pin down the forms the code relies on and fail as soon as the compiler
// gets one of them wrong. The last ones show that the forbidden forms are still miscompiled
// by the compiler this rule is for; when they stop being so, the rule can go.
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records every object's life, so that a second destruction, a use after destruction or a
// leak shows.
struct Lives {
    std::set<const void*> alive;
    int made = 0;
    int faults = 0; // destroyed while not alive, or used or copied while not alive
};
Lives* lives = nullptr;

struct Tracked {
    int value = 0;
    explicit Tracked(int v) : value(v) { born(); }
    Tracked(const Tracked& other) : value(other.read()) { born(); }
    Tracked(Tracked&& other) noexcept : value(other.read()) { born(); }
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked()
    {
        if (lives->alive.erase(this) == 0)
            ++lives->faults;
        value = -1;
    }
    int read() const
    {
        if (lives->alive.count(this) == 0)
            ++lives->faults;
        return value;
    }

private:
    void born()
    {
        lives->alive.insert(this);
        ++lives->made;
    }
};

struct Outcome {
    int result = 0;
    int made = 0;
    int faults = 0;
    size_t leaked = 0;
};

// Runs one coroutine to its end and reports what happened to the objects it made.
Outcome observe(const std::function<QCoro::Task<int>()>& body)
{
    Lives record;
    lives = &record;
    Outcome outcome;
    outcome.result = QCoro::waitFor(body());
    outcome.made = record.made;
    outcome.faults = record.faults;
    outcome.leaked = record.alive.size();
    lives = nullptr;
    return outcome;
}

QCoro::Task<int> valueOf(Tracked tracked)
{
    co_await QCoro::sleepFor(1ms); // a real suspension, as every service call has
    co_return tracked.read();
}

template <typename Function>
QCoro::Task<int> callLater(Function function)
{
    co_await QCoro::sleepFor(1ms);
    co_return function();
}

// A plain function that starts the work, as QtConcurrent::run does.
template <typename Function>
QCoro::Task<int> start(Function function)
{
    return callLater(std::move(function));
}

QCoro::Task<int> countOf(QStringList list)
{
    co_await QCoro::sleepFor(1ms);
    co_return int(list.size());
}

QCoro::Task<QString> echo(QString text)
{
    co_await QCoro::sleepFor(1ms);
    co_return text;
}

// Read at run time, so that no conditional below is decided by the compiler.
bool chooseFirst = true;

struct Case {
    const char* form;
    std::function<QCoro::Task<int>()> body;
    int expected;
};

void expectSound(const Case& c)
{
    SCOPED_TRACE(c.form);
    const Outcome outcome = observe(c.body);
    EXPECT_EQ(outcome.result, c.expected);
    EXPECT_EQ(outcome.faults, 0) << "an object was destroyed twice or used after its end";
    EXPECT_EQ(outcome.leaked, 0u);
}

} // namespace

TEST(CoroutineRules, TheFormsTheCodeUsesKeepEveryObjectAliveExactlyOnce)
{
    chooseFirst = true;
    const std::vector<Case> cases{
        {"a temporary argument in a co_await", [] { return valueOf(Tracked(3)); }, 3},
        {"a temporary argument through a plain function in a co_await",
         []() -> QCoro::Task<int> { co_return co_await valueOf(Tracked(4)); }, 4},
        {"a capturing lambda named before the co_await",
         []() -> QCoro::Task<int> {
             auto function = [tracked = Tracked(5)] { return tracked.read(); };
             auto pending = start(std::move(function));
             co_return co_await std::move(pending);
         },
         5},
        {"a capturing lambda in the statement that starts the task",
         []() -> QCoro::Task<int> {
             auto pending = start([tracked = Tracked(6)] { return tracked.read(); });
             co_return co_await std::move(pending);
         },
         6},
        {"a capturing lambda passed to a plain call after a co_await",
         []() -> QCoro::Task<int> {
             co_await QCoro::sleepFor(1ms);
             const std::function<int()> function = [tracked = Tracked(7)] { return tracked.read(); };
             co_return function();
         },
         7},
        {"a conditional temporary named before the co_await",
         []() -> QCoro::Task<int> {
             Tracked chosen = chooseFirst ? Tracked(8) : Tracked(9);
             co_return co_await valueOf(chosen);
         },
         8},
        {"a conditional between lvalues in a co_await",
         []() -> QCoro::Task<int> {
             const Tracked first(10);
             const Tracked second(11);
             co_return co_await valueOf(chooseFirst ? first : second);
         },
         10},
        {"braced lists in the body, across a suspension",
         []() -> QCoro::Task<int> {
             std::vector<Tracked> list{Tracked(1), Tracked(2)};
             const QStringList names{QStringLiteral("a"), QStringLiteral("b")};
             const QVariantMap map{{QStringLiteral("k"), 3}};
             co_await QCoro::sleepFor(1ms);
             co_return list[0].read() + list[1].read() + int(names.size()) + map.value(QStringLiteral("k")).toInt();
         },
         8},
        {"a braced list named before the co_await",
         []() -> QCoro::Task<int> {
             const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
             co_return co_await countOf(names);
         },
         3},
        {"QStringLiteral in a co_await",
         []() -> QCoro::Task<int> {
             const QString text = co_await echo(QStringLiteral("четыре"));
             co_return text == QStringLiteral("четыре") ? 4 : -4;
         },
         4},
    };
    for (const Case& c : cases)
        expectSound(c);
}

namespace {

struct Holder {
    QString kept = QStringLiteral("сохранено");
    QCoro::Task<QString> named() { co_return kept; }
    QCoro::Task<QString> copied() { co_return QString(kept); }
};

} // namespace

TEST(CoroutineRules, ACopyReturnedByCoReturnLeavesTheSourceAsItWas)
{
    Holder holder;
    EXPECT_EQ(QCoro::waitFor(holder.copied()), QStringLiteral("сохранено"));
    EXPECT_EQ(holder.kept, QStringLiteral("сохранено"));
    EXPECT_EQ(QCoro::waitFor(holder.copied()), QStringLiteral("сохранено"));
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12

TEST(CoroutineRules, Gcc12StillDestroysTheForbiddenFormsTwice)
{
    chooseFirst = false;
    const Outcome lambda = observe([]() -> QCoro::Task<int> {
        co_return co_await start([tracked = Tracked(1)] { return tracked.read(); });
    });
    EXPECT_EQ(lambda.result, 1);
    EXPECT_GT(lambda.faults, 0) << "capturing lambdas in a co_await are compiled right now: the rule may go";

    const Outcome conditional = observe([]() -> QCoro::Task<int> {
        co_return co_await valueOf(chooseFirst ? Tracked(2) : Tracked(3));
    });
    EXPECT_EQ(conditional.result, 3);
    EXPECT_GT(conditional.faults, 0) << "?: temporaries in a co_await are compiled right now: the rule may go";
}

#endif

TEST(CoroutineRules, QCoroMovesFromALvalueNamedInCoReturn)
{
    Holder holder;
    EXPECT_EQ(QCoro::waitFor(holder.named()), QStringLiteral("сохранено"));
    EXPECT_TRUE(holder.kept.isEmpty()) << "QCoro returns lvalues by copy now: the QCoro rule may go";
}
