// Test main: a QApplication exists for every test (offscreen without a display),
// and errors that the handler guard would show in a box are collected instead.
#include "support/TestSupport.h"
#include "widgets/HandlerGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing)
        return RUN_ALL_TESTS();

    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    lumora::TLumoraApplication app(argc, argv);
    lumora::SetErrorSinkForTesting([](const QString& message) { lumora::test::ShownErrors().push_back(message); });
    return RUN_ALL_TESTS();
}
