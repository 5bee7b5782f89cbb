#pragma once
// The exit output: text that the calling agent expects on standard output, written by
// an exit handler so that it always comes last, whatever path ends the run.

#include <string>

namespace ostrel::hook {

void registerExitHandler();
void setExitOutput(std::string text);
void clearExitOutput();

}  // namespace ostrel::hook
