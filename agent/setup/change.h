#pragma once
// --setup and --setup-remove: the planned change of each settings file, checked to touch only
// our entries, then written (or, with --dry-run, shown).

#include <string>

#include "agent/setup/options.h"

namespace ostrel::setup {

// Carries out --setup or --setup-remove for the options' agent; the exit status.
int changeFiles(const Options& o);

// What the person must do in Antigravity itself, whose hooks no file of ours holds.
void antigravityHooks(const std::string& program);

}  // namespace ostrel::setup
