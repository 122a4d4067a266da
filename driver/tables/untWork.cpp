/*
 * Runs the long exchanges with the ECR on a worker thread while the calling thread shows progress
 * and can cancel. Run calls Prepare, starts the worker, whose body is Work, and stays in ShowModal
 * until the job is done or cancelled; it joins the worker before raising an error. The threads
 * meet in TProgressWait, where a mutex guards the view and the end flags, and in the operation's
 * cancel flag and error fields. Each job sets its caption and bar length in Prepare and loops over
 * its items in Execute, testing Cancelled before each.
 */
#include "driver/tables/untWork.h"

#include <algorithm>
#include <chrono>

#include "driver/commands/untError.h"
#include "driver/search/untDrvX.h"
#include "driver/tables/untTables.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace untWork {

using untError::RaiseError;
using untTables::TField;
using untTables::TFieldRec;
using untTables::TTable;
using untTables::TTableRec;

namespace {

// Table numbers are one byte on the wire: an ECR that never reports the end
// of its list cannot make the read go round for ever.
constexpr int MaxTableNumber = 255;

// A progress text (UTF-8 here) in the system code page, formatted.
template <class... A>
std::string Text(const char* utf8, A... args) {
  return Format(Utf8ToAnsi(utf8).c_str(), args...);
}

}  // namespace

// --- TProgressWait ---

template <class F>
void TProgressWait::Change(F&& change) {
  // The lock keeps ShowModal from copying a half-made change. Changes that arrive faster than they
  // are shown merge into one view, the newest.
  std::lock_guard<std::mutex> lock(FLock);
  change(FView);
  FDirty = true;
  FChanged.notify_all();
}

void TProgressWait::SetCaption(const std::string& caption) {
  Change([&](TView& v) { v.Caption = caption; });
}

void TProgressWait::SetMaximum(int maximum) {
  Change([&](TView& v) { v.Maximum = maximum; });
}

void TProgressWait::SetInfo(const std::string& text) {
  Change([&](TView& v) { v.Info = text; });
}

void TProgressWait::SetInfo2(const std::string& text) {
  Change([&](TView& v) { v.Info2 = text; });
}

void TProgressWait::SetPosition(int position) {
  Change([&](TView& v) { v.Position = position; });
}

void TProgressWait::Done() {
  std::lock_guard<std::mutex> lock(FLock);
  // Whichever comes first closes the display: a late end does not undo a cancel.
  if (!FCancelled) FDone = true;
  FChanged.notify_all();
}

void TProgressWait::Cancel() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FDone) FCancelled = true;
  FChanged.notify_all();
}

TProgressWait::TView TProgressWait::View() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FView;
}

// Each turn serves Idle, then a changed view, and only then the end flags, so the last progress is
// shown before the return. Both callbacks run without the lock: Cancel or View called from them
// takes FLock again, which std::mutex does not allow its holder, and the worker can go on
// reporting meanwhile.
bool TProgressWait::ShowModal() {
  using Clock = std::chrono::steady_clock;
  const auto idleEvery = std::chrono::milliseconds(IdleMs);
  std::unique_lock<std::mutex> lock(FLock);
  FDirty = true;
  Clock::time_point nextIdle = Clock::now() + idleEvery;
  for (;;) {
    // A busy worker must not starve the input: Idle comes on time either way.
    if (Clock::now() >= nextIdle) {
      nextIdle = Clock::now() + idleEvery;
      lock.unlock();
      Idle();
      lock.lock();
      continue;
    }
    if (FDirty) {
      FDirty = false;
      const TView view = FView;
      lock.unlock();
      Show(view);
      lock.lock();
      continue;
    }
    if (FCancelled) return false;
    if (FDone) return true;
    FChanged.wait_until(lock, nextIdle);
  }
}

void TProgressWait::Show(const TView&) {}

void TProgressWait::Idle() {}

// --- TOperation ---

TOperation::TOperation(TProgressOwner owner, untDrvX::TDriver& driver)
    : FDriver(driver), FOwner(std::move(owner)) {}

TOperation::~TOperation() = default;

IProgress& TOperation::Progress() {
  if (!FProgress && FOwner) FProgress = FOwner();
  // Without an owner nobody can cancel: the job just runs to its end.
  if (!FProgress) FProgress = std::make_unique<TProgressWait>();
  return *FProgress;
}

void TOperation::Prepare() {}

void TOperation::Run() {
  IProgress& progress = Progress();
  Prepare();
  bool completed = false;
  {
    // The constructor starts the thread, so the display and Prepare's settings have to be in place
    // by now. Leaving the block joins it, on an exception too, before the operation can be
    // destroyed.
    TOperationThread worker(*this);
    try {
      completed = progress.ShowModal();
    } catch (...) {
      // The worker still stops at its next check before the failure goes on.
      FCancel = true;
      throw;
    }
    if (!completed) FCancel = true;
    worker.WaitFor();
  }
  // Tested after the join, so the worker can no longer write the error fields. A cancel wins over
  // an error the worker stored.
  if (!completed) RaiseError(untError::errUserCancel);
  if (FErrorCode != 0) RaiseError(FErrorCode, FErrorMessage);
}

// An exception leaving a thread's function would end the process, so it is kept as text for Run to
// raise, under errBadData whatever its own code was. Done follows a failure as well: ShowModal
// then returns true and Run finds the error.
void TOperation::Work() {
  try {
    Execute();
  } catch (const std::exception& e) {
    FErrorCode = untError::errBadData;
    FErrorMessage = e.what();
  }
  if (!FCancel) FProgress->Done();
}

// --- TOperationThread ---

TOperationThread::TOperationThread(TOperation& operation)
    : FThread([&operation] { operation.Work(); }) {}

TOperationThread::~TOperationThread() { WaitFor(); }

void TOperationThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

// --- the jobs ---

TTablesRead::TTablesRead(TProgressOwner owner, untDrvX::TDriver& driver, untTables::TTables& tables)
    : TOperation(std::move(owner), driver), FTables(tables) {}

void TTablesRead::Prepare() {
  Progress().SetCaption(Text("Чтение описаний таблиц..."));
  // Most ECRs have about ten tables; with more the bar stays full.
  Progress().SetMaximum(10);
}

void TTablesRead::Execute() {
  FTables.Clear();
  for (int n = 1; n <= MaxTableNumber; ++n) {
    if (Cancelled()) RaiseError(untError::errUserCancel);
    TTableRec data;
    data.Number = n;
    // The first number refused ends the list, so with 12 tables the loop stops at n = 13.
    if (!Driver().ReadTableInfo(data)) break;
    Progress().SetInfo(Text("Прочитано таблиц: %d", n));
    Progress().SetPosition(n);
    TTable::Create(FTables, data);
  }
}

TTableOperation::TTableOperation(TProgressOwner owner, untDrvX::TDriver& driver, untTables::TTable& table)
    : TOperation(std::move(owner), driver), FTable(table) {}

void TFieldDefsReader::Prepare() {
  Progress().SetCaption(Text("Чтение описаний полей..."));
  Progress().SetMaximum(Table().Data().FieldCount);
}

void TFieldDefsReader::Execute() {
  const TTableRec& table = Table().Data();
  untTables::TFields& fields = Table().Fields();
  fields.Clear();
  for (int f = 1; f <= table.FieldCount; ++f) {
    // Cancelled: the descriptions read so far stay, without further rows.
    if (Cancelled()) return;
    TFieldRec data;
    data.Table = table.Number;
    data.Number = f;
    Driver().ReadFieldInfo(data);
    TField::Create(fields, data);
    Progress().SetInfo(Text("Полей всего: %d Прочитано: %d", table.FieldCount, f));
    Progress().SetPosition(f);
  }
  // Reached only with all FieldCount descriptions read, which AddRows insists on. The further rows
  // need no exchange with the ECR.
  Table().AddRows();
}

void TFieldsReader::Prepare() {
  Progress().SetCaption(Text("Чтение данных таблицы..."));
  Progress().SetMaximum(Table().Fields().Count());
}

void TFieldsReader::Execute() {
  const TTableRec& table = Table().Data();
  untTables::TFields& fields = Table().Fields();
  const int perRow = std::max(table.FieldCount, 1);
  for (int i = 0; i < fields.Count() && !Cancelled(); ++i) {
    // Items makes a row when its first cell is reached, so a cancelled read does not make the rows
    // after it.
    Driver().ReadFieldValue(fields.Items(i));
    const int done = i + 1;
    // With 5 fields per row, the 7th value gives 7 / 5 = 1 row done and (7 - 1) % 5 + 1 = 2
    // fields; the 10th gives 2 rows and 5 fields, not 0.
    Progress().SetInfo(Text("Рядов всего: %d прочитано: %d", table.RowCount, done / perRow));
    // The fields of the row being read, the last one included.
    Progress().SetInfo2(Text("Полей всего: %d прочитано: %d", table.FieldCount, (done - 1) % perRow + 1));
    Progress().SetPosition(done);
  }
}

TFieldsOperation::TFieldsOperation(TProgressOwner owner, untDrvX::TDriver& driver, untTables::TFields& fields)
    : TOperation(std::move(owner), driver), FFields(fields) {}

void TFieldsWriter::Prepare() {
  Progress().SetCaption(Text("Запись данных таблицы..."));
  Progress().SetMaximum(Fields().Count());
}

void TFieldsWriter::Execute() {
  const int count = Fields().Count();
  // A cancel stops between values; those already sent are not taken back.
  for (int i = 0; i < count && !Cancelled(); ++i) {
    Driver().WriteFieldValue(Fields().Items(i));
    Progress().SetInfo(Text("Значений всего: %d Записано: %d", count, i + 1));
    Progress().SetPosition(i + 1);
  }
}

// --- entry points ---

void ReadTables(const TProgressOwner& owner, untDrvX::TDriver& driver, untTables::TTables& tables) {
  TTablesRead(owner, driver, tables).Run();
}

void ReadFieldDefs(const TProgressOwner& owner, untDrvX::TDriver& driver, untTables::TTable& table) {
  TFieldDefsReader(owner, driver, table).Run();
}

void ReadFields(const TProgressOwner& owner, untDrvX::TDriver& driver, untTables::TTable& table) {
  TFieldsReader(owner, driver, table).Run();
}

void WriteFields(const TProgressOwner& owner, untDrvX::TDriver& driver, untTables::TFields& fields) {
  // An empty list starts neither a thread nor a display.
  if (fields.Count() == 0) return;
  TFieldsWriter(owner, driver, fields).Run();
}

}  // namespace untWork
