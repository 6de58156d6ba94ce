/*
 * Tests the ownership, loading and free-notification rules of TComponent through a probe subclass
 * that logs each destruction, each Loaded call and each Remove notification about the component it
 * watches into one shared event list. Each test clears that list first because it is global and
 * outlives every test, and the assertions compare the exact order of its entries.
 */
#include "platform/runtime/Component.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {
QStringList GEvents;

class TProbe : public TComponent {
public:
    TProbe(TComponent* AOwner, const char* AName) : TComponent(AOwner) {
        SetName(QString::fromUtf8(AName));
    }
    // The entry is written in the probe's own destructor body, before the base destructor runs, so
    // an owner's "free" line comes ahead of those of the components it owns.
    ~TProbe() override { GEvents.append(QStringLiteral("free ") + Name()); }

    TComponent* Watched = nullptr;

protected:
    void Loaded() override { GEvents.append(QStringLiteral("loaded ") + Name()); }
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        // Clearing Watched here is how the test sees that the notification arrived while the
        // watched object was being freed.
        if (AOperation == TOperation::Remove && AComponent == Watched) {
            GEvents.append(QStringLiteral("removed ") + AComponent->Name() +
                           QStringLiteral(" seen by ") + Name());
            Watched = nullptr;
        }
    }
};
} // namespace

TEST(Component, OwnerFreesOwnedComponentsNewestFirst) {
    GEvents.clear();
    {
        TProbe owner(nullptr, "owner");
        new TProbe(&owner, "a");
        new TProbe(&owner, "b");
        EXPECT_EQ(owner.Components().size(), 2u);
        // Asking for "B" finds the component named "b", so FindComponent matches names without
        // regard to case.
        EXPECT_EQ(owner.FindComponent(QStringLiteral("B"))->Name(), QStringLiteral("b"));
    }
    // The owner logs first from its own destructor, then its base frees the owned components
    // newest first: b, created second, before a.
    EXPECT_EQ(GEvents, QStringList({"free owner", "free b", "free a"}));
}

TEST(Component, FreeingAnOwnedComponentLeavesItsOwner) {
    GEvents.clear();
    TProbe owner(nullptr, "owner");
    auto* a = new TProbe(&owner, "a");
    // Deleting an owned component directly has to take it out of its owner's list, or the owner
    // would still hold it and free it again later.
    delete a;
    EXPECT_TRUE(owner.Components().empty());
}

TEST(Component, LoadingDefersLoadedUntilTheOwnerEndsLoading) {
    GEvents.clear();
    TProbe owner(nullptr, "owner");
    owner.BeginLoading();
    auto* child = new TProbe(&owner, "child");
    EXPECT_TRUE(child->IsLoading());
    EXPECT_TRUE(GEvents.isEmpty());
    // Until EndLoading the child stays loading and gets no Loaded; EndLoading then calls Loaded on
    // the owned child before the owner itself.
    owner.EndLoading();
    EXPECT_FALSE(child->IsLoading());
    EXPECT_EQ(GEvents, QStringList({"loaded child", "loaded owner"}));
}

TEST(Component, FreeNotificationTellsTheWatcher) {
    GEvents.clear();
    TProbe watcher(nullptr, "watcher");
    auto* watched = new TProbe(nullptr, "watched");
    watcher.Watched = watched;
    // Watcher and watched have no owner relation; only this registration makes the delete below
    // send the watcher a Remove notification.
    watcher.FreeNotification(watched);
    delete watched;
    EXPECT_EQ(watcher.Watched, nullptr);
    EXPECT_TRUE(GEvents.contains(QStringLiteral("removed watched seen by watcher")));
}
