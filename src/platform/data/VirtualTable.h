#pragma once

#include "platform/data/DataSet.h"

// Threads: GUI thread only, like every component; nothing here takes a lock.

// A dataset held in memory only: its fields are defined in code, its rows are whatever was
// inserted, and they stay when the table is closed and opened again.
class TVirtualTable : public TDataSet {
public:
    explicit TVirtualTable(TComponent* AOwner = nullptr);
    ~TVirtualTable() override;

    // Removes every row, open or closed.
    void Clear();

protected:
    void InternalOpen() override;
    void InternalClose() override;

private:
    std::vector<QList<QVariant>> FSavedRows;
};
