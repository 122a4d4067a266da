#pragma once
// The driver's way to its windows: the forms library beside the driver
// library, opened on first need and kept for the process. The driver never
// links Qt; without the library, or when it cannot show a window (no display),
// the call raises an Exception saying which of the two is missing.
#include <string>
#include <vector>

#include "driver/dialogs/ZelvoDrvForms.h"

namespace untForms {

// The entry table; raises when the library is not there or will not load.
const TZelvoFormsEntries& Forms();

// The modal property frame of object with its pages, at (16, 16).
void ShowPropertyFrame(IUnknown* object, const CAUUID& pages);
// The About box.
void ShowAboutBox(const std::string& title, const std::vector<std::string>& lines);

}  // namespace untForms
