/*
 * Keeps one line on stderr up to date by returning to its start and drawing over it. The setters
 * store their values and call Draw, which does nothing without a terminal; the destructor erases
 * the line only if one was drawn.
 */
#include "cli/cliProgress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace cliProgress {

namespace {
constexpr int BarWidth = 30;
}

TProgress::TProgress(std::string label, int total)
    : FLabel(std::move(label)), FTotal(total), FShown(isatty(STDERR_FILENO) == 1) {}

TProgress::~TProgress() { Clear(); }

void TProgress::SetTotal(int total) {
  FTotal = total;
  Draw();
}

void TProgress::Update(int done) {
  FDone = done;
  Draw();
}

void TProgress::Set(std::string label, int total, int done) {
  FLabel = std::move(label);
  FTotal = total;
  FDone = done;
  Draw();
}

void TProgress::Draw() {
  if (!FShown) return;
  if (FTotal > 0) {
    // 50 of 200 gives 50 * 30 / 200 = 7 marks. The limit keeps the blank count from going negative
    // when the count passes the total.
    const int filled = std::min(BarWidth, FDone * BarWidth / FTotal);
    std::fprintf(stderr, "\r%s [%s%s] %d/%d\033[K", FLabel.c_str(), std::string(filled, '#').c_str(),
                 std::string(BarWidth - filled, ' ').c_str(), FDone, FTotal);
  } else {
    std::fprintf(stderr, "\r%s %d\033[K", FLabel.c_str(), FDone);
  }
  std::fflush(stderr);
  FDrawn = true;
}

void TProgress::Clear() {
  if (!FDrawn) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  FDrawn = false;
}

}  // namespace cliProgress
