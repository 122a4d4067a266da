#pragma once
// The search settings "Свойства поиска": which ports, baud rates and ECR
// types the search tries, one page of ticked items each. Item i of a page
// stands for the code i + 1 (port number, baud-rate code, ECR type).
#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

namespace Ui {
class TfmSrDlg;
}

namespace fmuSrDlg {

// The items of one page with a tick each.
class TPage {
public:
  explicit TPage(std::vector<QString> texts);

  int Count() const { return static_cast<int>(FTexts.size()); }
  const QString& Text(int index) const { return FTexts.at(index); }
  bool Checked(int index) const { return FChecked.at(index); }
  void SetChecked(int index, bool value) { FChecked.at(index) = value; }

private:
  std::vector<QString> FTexts;
  std::vector<bool> FChecked;
};

// The owning list of the pages.
class TPages {
public:
  TPage& Add(std::vector<QString> texts);
  int Count() const { return static_cast<int>(FItems.size()); }
  TPage& Items(int index) const { return *FItems.at(index); }

private:
  std::vector<std::unique_ptr<TPage>> FItems;
};

class TfmSrDlg : public QDialog {
  Q_OBJECT

public:
  explicit TfmSrDlg(QWidget* parent = nullptr);
  ~TfmSrDlg() override;

  // Ticks exactly the listed codes of each page and shows the selected page.
  void Load(const std::vector<int>& ports, const std::vector<int>& baudRates,
            const std::vector<int>& ecrTypes);
  // The ticked codes of each page, in item order.
  void Save(std::vector<int>& ports, std::vector<int>& baudRates, std::vector<int>& ecrTypes) const;

private:
  // The list's ticks into the page shown, and a page into the list.
  void StorePage();
  void ShowPage(int index);
  void FitListBox();
  void showEvent(QShowEvent* event) override;
  void CheckAll(bool checked);

  void lbPagesClick();
  void btnSelectAllClick();
  void btnClearAllClick();
  void btnOKClick();

  std::unique_ptr<Ui::TfmSrDlg> ui;
  TPages FPages;
  int FPageIndex = 0;
  bool FFitted = false;
};

}  // namespace fmuSrDlg
