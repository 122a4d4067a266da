#pragma once
// The four table jobs that take one ECR exchange per item (all table
// descriptions, the field descriptions of a table, all values of a table,
// many values written) run on a worker thread while a progress display shows
// how far they are and takes the user's cancel. The starting thread waits in
// the display's modal loop until the job has ended.
//
// The display is anything that implements IProgress: the table editor's
// progress dialog, a bar on a terminal, or TProgressWait alone.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace untDrvX {
class TDriver;
}

namespace untTables {
class TTables;
class TTable;
class TFields;
}  // namespace untTables

namespace untWork {

// The progress display of one job.
class IProgress {
public:
  virtual ~IProgress() = default;

  // On the starting thread, before the worker starts.
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetMaximum(int maximum) = 0;

  // On the worker thread: a window carries them out on its own thread. Texts
  // are 8-bit; a position past the maximum shows a full bar.
  virtual void SetInfo(const std::string& text) = 0;
  virtual void SetInfo2(const std::string& text) = 0;
  virtual void SetPosition(int position) = 0;
  // On the worker thread: the job has ended, ShowModal returns true. Not
  // called once the user has cancelled; it may come before ShowModal starts.
  virtual void Done() = 0;

  // On the starting thread: shows the progress until Done (true) or until
  // the user cancels (false).
  virtual bool ShowModal() = 0;
};

// Creates a job's progress display on first use: what the owner window is to
// the progress dialog.
using TProgressOwner = std::function<std::unique_ptr<IProgress>()>;

// A progress display without a window. ShowModal waits on the starting
// thread and hands the state to Show there whenever the worker changed it
// (and once at the start), and calls Idle there at least every IdleMs, as a
// window's modal loop would handle its input; Cancel ends ShowModal with
// false, from any thread.
class TProgressWait : public IProgress {
public:
  struct TView {
    std::string Caption, Info, Info2;
    int Maximum = 0;
    int Position = 0;
  };

  void SetCaption(const std::string& caption) override;
  void SetMaximum(int maximum) override;
  void SetInfo(const std::string& text) override;
  void SetInfo2(const std::string& text) override;
  void SetPosition(int position) override;
  void Done() override;
  bool ShowModal() override;

  // The user's cancel.
  void Cancel();
  TView View() const;

  static constexpr int IdleMs = 100;

protected:
  // On the thread in ShowModal, with what the worker last set.
  virtual void Show(const TView& view);
  virtual void Idle();

private:
  template <class F>
  void Change(F&& change);

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  TView FView;
  bool FDirty = false;
  bool FDone = false;
  bool FCancelled = false;
};

// The base of the jobs: runs Execute on a TOperationThread while the progress
// display is shown. A job is run once.
class TOperation {
public:
  TOperation(TProgressOwner owner, untDrvX::TDriver& driver);
  virtual ~TOperation();
  TOperation(const TOperation&) = delete;
  TOperation& operator=(const TOperation&) = delete;

  // Returns when the job has completed. untError::ECustomError -5 when the
  // user cancelled (after the worker has stopped), -199 with the worker's
  // message when the job failed.
  void Run();

protected:
  // Caption and maximum of the progress display; on the starting thread.
  virtual void Prepare();
  // The job, on the worker thread.
  virtual void Execute() = 0;

  untDrvX::TDriver& Driver() const { return FDriver; }
  bool Cancelled() const { return FCancel; }
  IProgress& Progress();

private:
  friend class TOperationThread;
  // The worker's body: Execute, its failure recorded, the end signalled.
  void Work();

  untDrvX::TDriver& FDriver;
  std::atomic<bool> FCancel{false};
  TProgressOwner FOwner;
  std::unique_ptr<IProgress> FProgress;
  int FErrorCode = 0;
  std::string FErrorMessage;
};

// The worker thread of one job; joined when it goes.
class TOperationThread {
public:
  explicit TOperationThread(TOperation& operation);
  ~TOperationThread();
  TOperationThread(const TOperationThread&) = delete;
  TOperationThread& operator=(const TOperationThread&) = delete;

  void WaitFor();

private:
  std::thread FThread;
};

// Reads every table description from table 1 up to the first the ECR does
// not have.
class TTablesRead : public TOperation {
public:
  TTablesRead(TProgressOwner owner, untDrvX::TDriver& driver, untTables::TTables& tables);

protected:
  void Prepare() override;
  void Execute() override;

private:
  untTables::TTables& FTables;
};

class TTableOperation : public TOperation {
public:
  TTableOperation(TProgressOwner owner, untDrvX::TDriver& driver, untTables::TTable& table);

protected:
  untTables::TTable& Table() const { return FTable; }

private:
  untTables::TTable& FTable;
};

// Reads the table's field descriptions and makes its cells for all rows.
class TFieldDefsReader : public TTableOperation {
public:
  using TTableOperation::TTableOperation;

protected:
  void Prepare() override;
  void Execute() override;
};

// Reads the value of every cell of the table.
class TFieldsReader : public TTableOperation {
public:
  using TTableOperation::TTableOperation;

protected:
  void Prepare() override;
  void Execute() override;
};

class TFieldsOperation : public TOperation {
public:
  TFieldsOperation(TProgressOwner owner, untDrvX::TDriver& driver, untTables::TFields& fields);

protected:
  untTables::TFields& Fields() const { return FFields; }

private:
  untTables::TFields& FFields;
};

// Writes the value of every field of the list.
class TFieldsWriter : public TFieldsOperation {
public:
  using TFieldsOperation::TFieldsOperation;

protected:
  void Prepare() override;
  void Execute() override;
};

// The jobs as the dialogs start them: each creates its job, runs it and
// frees it, with the failures of TOperation::Run. A cancelled job leaves in
// the objects what it had read.
void ReadTables(const TProgressOwner& owner, untDrvX::TDriver& driver, untTables::TTables& tables);
void ReadFieldDefs(const TProgressOwner& owner, untDrvX::TDriver& driver, untTables::TTable& table);
void ReadFields(const TProgressOwner& owner, untDrvX::TDriver& driver, untTables::TTable& table);
// Nothing at all for an empty list: no display, no exchange.
void WriteFields(const TProgressOwner& owner, untDrvX::TDriver& driver, untTables::TFields& fields);

}  // namespace untWork
