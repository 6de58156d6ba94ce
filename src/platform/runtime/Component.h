#pragma once

#include <QString>

#include <vector>

// Threads: GUI thread only: owners, free notifications and the loading state have no lock.

enum TComponentStateFlag : unsigned {
    csLoading = 1u << 0,    // properties are being set from a stored description
    csDesigning = 1u << 1,  // inside a visual form designer
    csDestroying = 1u << 2, // the destructor is running
};
using TComponentState = unsigned;

enum class TOperation { Insert, Remove };

// A named object with an owner. The owner frees the components it owns, last created first.
// A component created while its owner is loading waits for the owner's EndLoading() before
// it runs its end-of-loading step (Loaded); one created otherwise runs it when it chooses.
class TComponent {
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const QString& Name() const { return FName; }
    void SetName(const QString& AName) { FName = AName; }

    TComponent* Owner() const { return FOwner; }
    const std::vector<TComponent*>& Components() const { return FComponents; }
    TComponent* FindComponent(const QString& AName) const;

    TComponentState ComponentState() const { return FComponentState; }
    bool IsLoading() const { return FComponentState & csLoading; }
    bool IsDesigning() const { return FComponentState & csDesigning; }
    bool IsDestroying() const { return FComponentState & csDestroying; }
    void SetDesigning(bool AValue);

    // Loading from a stored description: BeginLoading marks this component and everything it
    // owns as loading; EndLoading clears the mark and runs Loaded() on each, owner last.
    void BeginLoading();
    void EndLoading();

    // Asks AComponent to tell this one when it goes away (Notification with Remove).
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

protected:
    virtual void Loaded() {}
    virtual void Notification(TComponent* AComponent, TOperation AOperation);

    // Marks the component as being destroyed; derived destructors call it first so that
    // steps that run during destruction can tell.
    void BeginDestruction() { FComponentState |= csDestroying; }

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    QString FName;
    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    TComponentState FComponentState = 0;
};

// A new component of class T owned by AOwner and named AName, as a data module lays out its
// components.
template <class T>
T* MakeComponent(TComponent* AOwner, const char* AName) {
    auto* component = new T(AOwner);
    component->SetName(QLatin1String(AName));
    return component;
}
