#pragma once
// The hook's and the server's arguments follow the shared command-line rules.

#include "platform/args.h"

namespace ostrel::common {

using platform::Arguments;
using platform::argumentValue;
using platform::hasArgument;

}  // namespace ostrel::common
