#pragma once

#include "forms/Application.h"
#include "forms/utThemeSupport.h"

#include <QString>
#include <QWidget>

#include <concepts>
#include <functional>
#include <vector>

// Threads: GUI thread only.

class QFrame;
class QLabel;
class QProgressBar;

// A class to create, passed as ClassOf<T>.
template <class T>
struct TClassRef {
    using Type = T;
};
template <class T>
inline constexpr TClassRef<T> ClassOf{};

// One object for InitializeObjects to create: an object of ObjectClass stored in the variable
// at ObjectRef, as an application form when AppCreate is set.
class TQvCreationItem {
public:
    template <class T, class TClass>
    requires std::derived_from<TClass, T> TQvCreationItem(T** AObjectRef,
                                                          TClassRef<TClass> AObjectClass,
                                                          const QString& ACaption, bool AAppCreate)
        : FCaption(ACaption), FAppCreate(AAppCreate), FCreate([AObjectRef](bool AAsForm) {
              *AObjectRef = CreateApplicationObject<TClass>(AAsForm);
          }) {}

    const QString& Caption() const { return FCaption; }
    bool AppCreate() const { return FAppCreate; }

    // Creates the object into its variable.
    void Create() const { FCreate(FAppCreate); }

private:
    QString FCaption;
    bool FAppCreate;
    std::function<void(bool)> FCreate;
};

// The window shown while the program starts: its picture, the program group, the module
// name and the version, a caption naming the current step and a progress bar.
class TfrmSplash : public TQrnStartupForm<QWidget> {
    Q_OBJECT

public:
    explicit TfrmSplash(QWidget* AParent = nullptr);

    QFrame* pnlSplash;
    QLabel* imageWrenfold;
    QLabel* lblPROGRAM_GROUP;
    QLabel* lblMODULE_NAME;
    QLabel* lblVERSION_NO;
    QLabel* lblPrimaryCaption;
    QProgressBar* pbarPrimary;

    int MaxSteps() const { return FMaxSteps; }
    void SetMaxSteps(int AValue) { FMaxSteps = AValue; }

    // The program file whose version block names the module, the group and the version.
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& AValue);

    const QString& ModuleName() const { return FModuleName; }
    void SetModuleName(const QString& AValue);

    const QString& ProgramGroup() const { return FProgramGroup; }
    void SetProgramGroup(const QString& AValue);

    // One step of AMax: the names appear with the first step, the caption names the step and
    // the bar shows the share of steps done, the fraction cut off. Pending paint events are
    // handled before it returns, without taking user input.
    void PrimaryStepIt(int AMax, const QString& ACaption);
    void PrimaryStepIt(const QString& ACaption) { PrimaryStepIt(FMaxSteps, ACaption); }

    // Creates the items' objects in order, behind a splash with the hourglass when
    // AShowSplash is set. An error stops the remaining items and propagates; the splash is
    // freed and the cursor restored on every path.
    static void InitializeObjects(const std::vector<TQvCreationItem>& ACreationItems,
                                  bool AShowSplash);

protected:
    void FormCreate() override;
    void UpdateFormFont() override;

private:
    void FitNameLabels();

    int xiPrimaryStepCnt = 0;
    int FMaxSteps = 0;
    QString FModuleName;
    QString FProgramGroup;
    QString FFileName;
};
