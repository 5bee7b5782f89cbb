#pragma once
// The bundle's one exported symbol.

#include "platform/coreaudio/plugin_interface.h"

extern "C" void* OstrelMic_Create(CFAllocatorRef allocator, CFUUIDRef requestedType);
