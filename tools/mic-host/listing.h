#pragma once
// Every object of a loaded driver with every property it answers, as JSON.

#include <nlohmann/json.hpp>

#include "platform/coreaudio/plugin_interface.h"

namespace ostrel::michost {

nlohmann::json listObjects(AudioServerPlugInDriverRef driver);

}  // namespace ostrel::michost
