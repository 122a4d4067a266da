/*
 * Shows a table job's progress in a modal dialog driven through untWork::IProgress. SetInfo,
 * SetInfo2, SetPosition and Done queue their change to the dialog's event loop, while SetCaption
 * and SetMaximum touch the widgets directly and so belong on the dialog's thread. The queued Done
 * accepts the dialog, which makes ShowModal return true; the cancel button rejects it and gives
 * false.
 */
#include "driver/tables/fmuProgr.h"

#include <QMetaObject>
#include <algorithm>

#include "driver/dialogs/untDesign.h"
#include "driver/dialogs/untDlgUtil.h"
#include "ui_fmuProgr.h"

namespace fmuProgr {

using untDlgUtil::FromAnsi;

TfmProgress::TfmProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      ui(std::make_unique<Ui::TfmProgress>()) {
  ui->setupUi(this);
  setFont(untDesign::DesignFont());
  setFixedSize(size());
  setWindowTitle(QString());
  connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmProgress::~TfmProgress() = default;

template <class F>
void TfmProgress::Post(F&& change) {
  QMetaObject::invokeMethod(this, std::forward<F>(change), Qt::QueuedConnection);
}

void TfmProgress::SetCaption(const std::string& caption) { setWindowTitle(FromAnsi(caption)); }

void TfmProgress::SetMaximum(int maximum) { ui->ProgressBar->setMaximum(maximum); }

void TfmProgress::SetInfo(const std::string& text) {
  // Converted before posting: the queued call owns its QString, so the caller's string may go at
  // once.
  Post([this, text = FromAnsi(text)] { ui->lblInfo->setText(text); });
}

void TfmProgress::SetInfo2(const std::string& text) {
  Post([this, text = FromAnsi(text)] { ui->lblInfo2->setText(text); });
}

// A position past the maximum shows a full bar.
void TfmProgress::SetPosition(int position) {
  Post([this, position] {
    ui->ProgressBar->setValue(std::clamp(position, 0, ui->ProgressBar->maximum()));
  });
}

void TfmProgress::Done() {
  Post([this] { accept(); });
}

bool TfmProgress::ShowModal() { return exec() == QDialog::Accepted; }

untWork::TProgressOwner ProgressOwner(QWidget* owner) {
  // Captures the bare pointer, so owner must outlive the returned function.
  return [owner] { return std::make_unique<TfmProgress>(owner); };
}

}  // namespace fmuProgr
