#include <gtest/gtest.h>

#ifdef TAVELIN_TEST_WITH_QT
#include <QCoreApplication>
#include <QThreadPool>
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TAVELIN_TEST_WITH_QT
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Let the shared worker threads end now, while OpenSSL is still set up: a worker that
    // outlives its exit-time clean-up leaves its per-thread random generators behind.
    QThreadPool::globalInstance()->waitForDone();
    return result;
#else
    return RUN_ALL_TESTS();
#endif
}
