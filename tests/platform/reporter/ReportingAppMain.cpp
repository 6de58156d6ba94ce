// The main of the widget tests of the reporter: the application is the program's own, so that
// errors escaping event handlers reach the reporter as they do in the program. Defining main
// here keeps the shared GUI test main out of the link.
#include "platform/reporter/ReportingApplication.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TReportingApplication app(argc, argv);
    UseTemporaryReportFolder();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
