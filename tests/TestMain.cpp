#include <QCoreApplication>
#include <gtest/gtest.h>

// A core application gives the runner tests an event loop for posted events and timers.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
