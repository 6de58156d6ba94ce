#include "forms/Application.h"

namespace {
TApplication* GApplication = nullptr;
}

TApplication::TApplication() {
    GApplication = this;
}

TApplication::~TApplication() {
    BeginDestruction();
    while (!FObjects.empty()) {
        QPointer<QObject> object = FObjects.back();
        FObjects.pop_back();
        delete object.data();
    }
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

TApplication* Application() {
    return GApplication;
}
