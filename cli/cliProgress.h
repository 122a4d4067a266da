#pragma once
// A progress bar for long reads (dump, table, registers) on stderr. It is
// drawn only when stderr is a terminal, so piped or redirected output gets
// nothing extra.
#include <string>

namespace cliProgress {

class TProgress {
public:
  // total 0: unknown, only the count is shown.
  TProgress(std::string label, int total);
  ~TProgress();  // clears the line
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // Label, total and count at once (a job's progress line changes with it).
  void Set(std::string label, int total, int done);
  void SetTotal(int total);
  void Update(int done);

private:
  void Draw();
  void Clear();

  std::string FLabel;
  int FTotal;
  int FDone = 0;
  bool FShown;
  bool FDrawn = false;
};

}  // namespace cliProgress
