#pragma once
// The progress dialog of the table jobs: two text lines, a bar and
// "Прервать". The worker's changes are carried out on the dialog's own
// thread, in order (queued calls); the job's end closes it with OK.
#include <QDialog>
#include <memory>

#include "driver/tables/untWork.h"

namespace Ui {
class TfmProgress;
}

namespace fmuProgr {

class TfmProgress : public QDialog, public untWork::IProgress {
  Q_OBJECT

public:
  explicit TfmProgress(QWidget* parent = nullptr);
  ~TfmProgress() override;

  void SetCaption(const std::string& caption) override;
  void SetMaximum(int maximum) override;
  void SetInfo(const std::string& text) override;
  void SetInfo2(const std::string& text) override;
  void SetPosition(int position) override;
  void Done() override;
  bool ShowModal() override;

private:
  // Runs change on the dialog's thread after what was posted before it.
  template <class F>
  void Post(F&& change);

  std::unique_ptr<Ui::TfmProgress> ui;
};

// The progress display of the jobs started from owner: a TfmProgress over it.
untWork::TProgressOwner ProgressOwner(QWidget* owner);

}  // namespace fmuProgr
