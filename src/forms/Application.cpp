/*
 * Keeps the process's current application object and the windows and objects handed to it, and
 * runs the start, terminate and error flow around the Qt event loop.
 */
#include "forms/Application.h"

#include <QApplication>

namespace {
TApplication* GApplication = nullptr;
}

TApplication::TApplication() {
    // The newest instance becomes current, and Application() returns it.
    GApplication = this;
}

TApplication::~TApplication() {
    BeginDestruction();
    // Deletes from the back, last added first. A QPointer whose object was already deleted
    // elsewhere yields null, and deleting null does nothing.
    while (!FObjects.empty()) {
        QPointer<QObject> object = FObjects.back();
        FObjects.pop_back();
        delete object.data();
    }
    // Clears the current pointer only if no newer instance has replaced it.
    if (GApplication == this) {
        GApplication = nullptr;
    }
}

void TApplication::AddForm(QWidget* AForm) {
    if (!AForm) {
        return;
    }
    AddObject(AForm);
    if (!FMainForm) {
        FMainForm = AForm;
    }
}

void TApplication::AddObject(QObject* AObject) {
    if (AObject) {
        FObjects.emplace_back(AObject);
    }
}

int TApplication::Run() {
    if (FMainForm && !FTerminated) {
        FMainForm->show();
    }
    // A Terminate that came before the loop skips it, and Run returns 0.
    const int result = FTerminated ? 0 : QApplication::exec();
    if (FError) {
        std::exception_ptr error = FError;
        // Cleared before rethrowing so that a later Run does not raise the same error again.
        FError = nullptr;
        std::rethrow_exception(error);
    }
    return result;
}

void TApplication::Terminate() {
    FTerminated = true;
    // Ends a running loop; before the loop runs, Run sees the flag instead.
    QCoreApplication::quit();
}

void TApplication::TerminateWithError(std::exception_ptr AError) {
    // The first error wins; later ones are dropped but still terminate the program.
    if (!FError) {
        FError = AError;
    }
    Terminate();
}

TApplication* Application() {
    return GApplication;
}
