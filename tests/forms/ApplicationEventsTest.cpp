/*
 * Tests when TApplicationEvents calls OnIdle and how TApplication::Run reacts to Terminate and
 * TerminateWithError called before or during its loop. Idle calls are compared between handling
 * events already posted and a loop that must wait for a timer, and an error thrown by the handler
 * must reach the handler installed with SetUnhandledErrorHandler.
 */
#include "forms/ApplicationEvents.h"

#include "forms/Application.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/UnhandledErrors.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

TEST(ApplicationEvents, IdleComesWhenTheLoopWaitsNotWhileWorkIsWaiting) {
    TApplicationEvents events;
    int idle = 0;
    events.OnIdle = [&] { ++idle; };

    // Handling what is already there is not idle.
    QCoreApplication::postEvent(&events, new QEvent(QEvent::User));
    // processEvents handles the posted event and returns without waiting, so OnIdle must not run.
    QCoreApplication::processEvents();
    EXPECT_EQ(idle, 0);

    // A loop that has to wait for its timer is.
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_GE(idle, 1);

    // An error of the handler goes to the program's error handling, not into the loop.
    QStringList errors;
    // The handler rethrows the captured error to read its message; it is removed with an empty
    // function before the assertions.
    SetUnhandledErrorHandler([&](std::exception_ptr AError) {
        try {
            std::rethrow_exception(AError);
        } catch (const Exception& e) {
            errors.append(e.Message());
        }
    });
    events.OnIdle = [] { throw Exception(QStringLiteral("idle failed")); };
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    SetUnhandledErrorHandler({});
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_EQ(errors[0], QStringLiteral("idle failed"));
}

TEST(ApplicationRun, TerminateBeforeTheLoopEndsTheRunAndAnErrorComesBack) {
    {
        TApplication application;
        auto* form = new QWidget();
        application.AddForm(form);
        // As a refused login does while the main form is shown.
        QObject::connect(form, &QObject::objectNameChanged, [&] { application.Terminate(); });
        class TShowHook : public QObject {
        public:
            bool eventFilter(QObject* AObject, QEvent* AEvent) override {
                if (AEvent->type() == QEvent::Show) {
                    AObject->setObjectName(QStringLiteral("shown"));
                }
                // Returning false lets the Show event go on to the form.
                return false;
            }
        } hook;
        form->installEventFilter(&hook);
        EXPECT_EQ(application.Run(), 0) << "returns without running the loop";
        EXPECT_TRUE(application.Terminated());
        EXPECT_EQ(form->objectName(), QStringLiteral("shown"));
    }
    {
        TApplication application;
        auto* form = new QWidget();
        application.AddForm(form);
        // An error recorded before Run is thrown by Run instead of a code being returned.
        application.TerminateWithError(std::make_exception_ptr(Exception(QStringLiteral("bad"))));
        try {
            application.Run();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("bad"));
        }
    }
    {
        // Terminate from inside the loop ends it.
        TApplication application;
        application.AddForm(new QWidget());
        // The timer fires only once the loop runs, so this checks that Terminate ends a running
        // loop.
        QTimer::singleShot(10, [&] { application.Terminate(); });
        EXPECT_EQ(application.Run(), 0);
    }
}
