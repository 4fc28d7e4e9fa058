#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Lets QImage find its JPEG plugin for the reference frames.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
