// The program's version: the window's title and --version give it, and every export report
// names it, so a report read later says which program wrote the scripts it describes.
#pragma once

namespace uicore {

inline constexpr const char* kProgramVersion = "4.10";
inline constexpr const char* kProgramName = "Corvane";

}  // namespace uicore
