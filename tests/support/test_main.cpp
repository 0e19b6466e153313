#include <gtest/gtest.h>

#ifdef TAVELIN_TEST_WITH_QT
#include <QCoreApplication>
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TAVELIN_TEST_WITH_QT
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
