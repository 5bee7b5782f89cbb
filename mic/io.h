#pragma once
// The IO slots of the driver table: the shared clock, start and stop, and the loopback ring.

#include "mic/state.h"
#include "platform/coreaudio/plugin_interface.h"

namespace ostrel::mic {

// Part of Initialize: the host clock's rate and a silent ring.
void setUpClockAndRing();

// True while the device has running IO clients (read under stateLock).
bool deviceIsRunning(DeviceIndex device);

OSStatus StartIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
OSStatus StopIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
OSStatus GetZeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                          Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
OSStatus WillDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client, UInt32 operation,
                           Boolean* outWillDo, Boolean* outWillDoInPlace);
OSStatus BeginIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client, UInt32 operation,
                          UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle);
OSStatus DoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream, UInt32 client,
                       UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer,
                       void* secondaryBuffer);
OSStatus EndIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client, UInt32 operation,
                        UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle);

}  // namespace ostrel::mic
