#include "driver/automation/ZelvoDrv.h"

#include <algorithm>
#include <vector>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "driver/automation/cuAxUtil.h"
#include "driver/automation/oleMain.h"
#include "platform/Com.h"

namespace ZelvoDrv {

namespace {

struct TStep {
  int Rank;
  void (*Run)();
};

// Filled by the units' static initialisers while the library loads.
std::vector<TStep>& Steps() {
  static std::vector<TStep> steps;
  return steps;
}

void RunStartupSteps() {
  std::vector<TStep> steps = Steps();
  std::stable_sort(steps.begin(), steps.end(),
                   [](const TStep& a, const TStep& b) { return a.Rank < b.Rank; });
  for (const TStep& step : steps) step.Run();
}

// The driver object's IPersistMemory works on the stored settings image.
const TStartupStep PersistenceStep(ssDriverObject, [] {
  oleMain::SetPersistAdapterFactory(cuAxUtil::NewPersistAdapter);
});

}  // namespace

TStartupStep::TStartupStep(int rank, void (*step)()) { Steps().push_back({rank, step}); }

}  // namespace ZelvoDrv

ZELVO_COM_SERVER_EXPORTS(ZelvoDrv_TLB::ZelvoDrvTypeLib(), ZelvoDrv::RunStartupSteps)
