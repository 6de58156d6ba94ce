#pragma once

#include "platform/runtime/Component.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <concepts>
#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

// Threads: GUI thread only.

// The program's application object: it keeps the windows and objects made at start-up and
// frees them when it goes, last made first, then the components it owns, last made first.
// The first window made as an application form is the main form. One is current at a time;
// the program makes it on the stack after the QApplication.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // The first application form, while it exists; none before one is made.
    QWidget* MainForm() const { return FMainForm; }

    const QString& Title() const { return FTitle; }
    void SetTitle(const QString& AValue) { FTitle = AValue; }

    // Takes a window that was made without a parent into the application's keeping; the
    // first one becomes the main form.
    void AddForm(QWidget* AForm);

    // Takes an object that was made without a parent into the application's keeping.
    void AddObject(QObject* AObject);

    // Shows the main form and runs the event loop until the main form closes or Terminate is
    // called; returns the loop's exit code. A Terminate that came while the main form was being
    // shown (a refused login) ends it before the loop starts; the error given to
    // TerminateWithError is raised here.
    int Run();
    // Asks the program to end: the event loop returns, or does not start.
    void Terminate();
    // Ends the program because of an error that must not be survived (one raised while the main
    // form was being shown): Run raises it to its caller instead of running the loop.
    void TerminateWithError(std::exception_ptr AError);
    bool Terminated() const { return FTerminated; }

private:
    std::vector<QPointer<QObject>> FObjects;
    QPointer<QWidget> FMainForm;
    QString FTitle;
    bool FTerminated = false;
    std::exception_ptr FError;
};

// The current application object; none while the program has not made one (tools, most tests).
TApplication* Application();

// Makes an object of class T owned by the current application (by none when there is none): a
// window, as an application form when AAsForm is set; a component, with the application as
// its owner; any other object, kept by the application. AArgs follow the owner or parent.
template <class T, class... TArgs>
T* CreateApplicationObject(bool AAsForm, TArgs&&... AArgs) {
    TApplication* application = Application();
    if constexpr (std::derived_from<T, QWidget>) {
        T* form = new T(std::forward<TArgs>(AArgs)...);
        if (application && AAsForm) {
            application->AddForm(form);
        } else if (application) {
            application->AddObject(form);
        }
        return form;
    } else if constexpr (std::is_constructible_v<T, TComponent*, TArgs...>) {
        return new T(application, std::forward<TArgs>(AArgs)...);
    } else {
        static_assert(std::derived_from<T, QObject>, "an application object is a QObject");
        T* object = new T(std::forward<TArgs>(AArgs)...);
        if (application) {
            application->AddObject(object);
        }
        return object;
    }
}
