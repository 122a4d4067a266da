/*
 * Keeps one line on stderr up to date by rewriting it in place: the setters store their values and
 * redraw, and the destructor erases the line if one was drawn. Whether stderr is a terminal is
 * asked once, at construction.
 */
#include "cli/cliProgress.h"

#include <algorithm>
#include <iostream>

#include "cli/cliSystem.h"

namespace cliProgress {

namespace {
constexpr int BarWidth = 30;
}

TProgress::TProgress(std::string label, int total)
    : FLabel(std::move(label)), FTotal(total), FShown(cliSystem::StderrIsTerminal()) {}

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
  // One write a line, through std::cerr, which takes UTF-8 on every system.
  std::string line = "\r" + FLabel;
  if (FTotal > 0) {
    // 50 of 200 fills 50 * 30 / 200 = 7 places. The limit keeps a count above the total from
    // making the number of blanks negative.
    const int filled = std::min(BarWidth, FDone * BarWidth / FTotal);
    line += " [" + std::string(filled, '#') + std::string(BarWidth - filled, ' ') + "] " + std::to_string(FDone) +
            "/" + std::to_string(FTotal);
  } else {
    line += " " + std::to_string(FDone);
  }
  // Erases the rest of a longer line drawn before.
  std::cerr << line + "\033[K" << std::flush;
  FDrawn = true;
}

void TProgress::Clear() {
  if (!FDrawn) return;
  std::cerr << "\r\033[K" << std::flush;
  FDrawn = false;
}

}  // namespace cliProgress
