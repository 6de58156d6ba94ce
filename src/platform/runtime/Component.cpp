/*
 * Implements ownership and free notification for TComponent. Each component registers with its
 * owner on construction and inherits the owner's loading and designing flags. The destructor first
 * tells every component linked through FreeNotification, then deletes owned components from last
 * to first, then unregisters from its owner. Free-notification links are kept in both directions,
 * so destroying either side removes it from the other's list.
 */
#include "platform/runtime/Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner) {
        FComponentState |= FOwner->FComponentState & (csLoading | csDesigning);
        FOwner->InsertComponent(this);
    }
}

TComponent::~TComponent() {
    FComponentState |= csDestroying;
    // Tell everyone who asked, then free owned components, newest first.
    const std::vector<TComponent*> notifies = FFreeNotifies;
    FFreeNotifies.clear();
    for (TComponent* c : notifies) {
        std::erase(c->FFreeNotifies, this);
        c->Notification(this, TOperation::Remove);
    }
    while (!FComponents.empty()) {
        TComponent* child = FComponents.back();
        FComponents.pop_back();
        // Clearing the child's owner stops its destructor from calling RemoveComponent on a list
        // it has already left.
        child->FOwner = nullptr;
        delete child;
    }
    if (FOwner) {
        FOwner->RemoveComponent(this);
    }
}

TComponent* TComponent::FindComponent(const QString& AName) const {
    for (TComponent* c : FComponents) {
        // Compares case-insensitively and only among directly owned components; when names repeat,
        // the first match wins.
        if (c->FName.compare(AName, Qt::CaseInsensitive) == 0) {
            return c;
        }
    }
    return nullptr;
}

void TComponent::SetDesigning(bool AValue) {
    if (AValue) {
        FComponentState |= csDesigning;
    } else {
        FComponentState &= ~csDesigning;
    }
    for (TComponent* c : FComponents) {
        c->SetDesigning(AValue);
    }
}

void TComponent::BeginLoading() {
    FComponentState |= csLoading;
    for (TComponent* c : FComponents) {
        c->BeginLoading();
    }
}

void TComponent::EndLoading() {
    // A copy, since a Loaded override may create or free owned components; children finish first,
    // so the owner's Loaded sees them loaded.
    const std::vector<TComponent*> children = FComponents;
    for (TComponent* c : children) {
        c->EndLoading();
    }
    // Loaded runs only while the loading mark is set, so a second EndLoading does nothing.
    if (FComponentState & csLoading) {
        FComponentState &= ~csLoading;
        Loaded();
    }
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this) {
        return;
    }
    // Each list gets the other component only once, so repeated calls add no duplicates.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
        FFreeNotifies.push_back(AComponent);
    }
    if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
        AComponent->FFreeNotifies.end()) {
        AComponent->FFreeNotifies.push_back(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent) {
        return;
    }
    std::erase(FFreeNotifies, AComponent);
    std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == TOperation::Remove) {
        // Forwarded down the owned tree, so an owned component that refers to AComponent hears of
        // its removal too.
        for (TComponent* c : FComponents) {
            c->Notification(AComponent, AOperation);
        }
    }
}

void TComponent::InsertComponent(TComponent* AComponent) {
    FComponents.push_back(AComponent);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    std::erase(FComponents, AComponent);
}
