#pragma once

#include "platform/data/DbDriver.h"

#include <vector>

// Threads: plain functions; the driver is the calling session's.

// A batch that calls a stored procedure with named arguments and reads back its return value
// and outputs, as clients do whose driver cannot name the parameters of an RPC call:
//
//   SET NOCOUNT ON; DECLARE @RETURN_VALUE int, @p3 nvarchar(300) = ?;
//   EXEC @RETURN_VALUE = [dbo].[name] @A = ?, @B = @p3 OUTPUT;
//   SELECT @RETURN_VALUE AS [RETURN_VALUE], @p3 AS [B];
//
// The engine runs procedures but not T-SQL variables, so the front end keeps the variables
// and calls the engine's procedure. Returns false, having run nothing, when AText is not such a
// batch; otherwise each result set the batch gives (the procedure's, then the SELECT's) is in
// AResults. Errors of the procedure pass on as EDatabaseError.
bool RunProcedureBatch(TDbDriver& ADriver, const QString& AText, const QList<TBoundValue>& AValues,
                       std::vector<TExecResult>& AResults);
