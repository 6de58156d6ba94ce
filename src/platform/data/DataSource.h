#pragma once

#include "platform/data/DataSet.h"
#include "platform/runtime/Component.h"

// Threads: GUI thread only, like every component; nothing here takes a lock.

// Names a dataset for others: grids show it, detail queries take their parameters from its
// current row.
class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* ADataSet) {
        if (FDataSet) {
            RemoveFreeNotification(FDataSet);
        }
        FDataSet = ADataSet;
        if (FDataSet) {
            FreeNotification(FDataSet);
        }
    }

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == TOperation::Remove && AComponent == FDataSet) {
            FDataSet = nullptr;
        }
    }

private:
    TDataSet* FDataSet = nullptr;
};
