// OstrelMic: an audio-server plug-in with a virtual microphone, "Ostrel Microphone", that
// hears what the app plays into a hidden output device, "Ostrel Microphone Feed". Policy: the
// object tree is fixed from load to unload and nothing is allocated after load; every call is
// answered with a status code; the IO path takes no lock and calls nothing that could wait.
// This file: the driver object, its interface table, the factory and the slots that do not
// belong to properties or IO.

#include "mic/factory.h"
#include "mic/io.h"
#include "mic/properties.h"
#include "mic/state.h"

namespace ostrel::mic {

constinit State state;

namespace {

HRESULT QueryInterface(void* driver, REFIID uuid, LPVOID* outInterface) {
    if (!isDriver(driver) || !outInterface) return kAudioHardwareBadObjectError;
    if (!uuidBytesEqual(uuid, IUnknownUUID) && !uuidBytesEqual(uuid, kAudioServerPlugInDriverInterfaceUUID))
        return E_NOINTERFACE;
    {
        std::lock_guard<std::mutex> hold(state.stateLock);
        ++state.refCount;
    }
    *outInterface = driverRef();
    return S_OK;
}

ULONG AddRef(void*) {
    std::lock_guard<std::mutex> hold(state.stateLock);
    return ++state.refCount;
}

// Nothing is ever freed: the driver object is static.
ULONG Release(void*) {
    std::lock_guard<std::mutex> hold(state.stateLock);
    if (state.refCount > 0) --state.refCount;
    return state.refCount;
}

OSStatus Initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host) {
    if (!isDriver(driver)) return kAudioHardwareBadObjectError;
    state.hostInterface = host;
    setUpClockAndRing();
    return kAudioHardwareNoError;
}

// The object tree is fixed: devices are neither created nor destroyed at run time.
OSStatus CreateDevice(AudioServerPlugInDriverRef, CFDictionaryRef, const AudioServerPlugInClientInfo*, AudioObjectID*) {
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus DestroyDevice(AudioServerPlugInDriverRef, AudioObjectID) { return kAudioHardwareUnsupportedOperationError; }

// Clients are not recorded; only the device is checked.
OSStatus DeviceClient(AudioServerPlugInDriverRef, AudioObjectID device, const AudioServerPlugInClientInfo*) {
    return deviceIndex(device) == kNoDevice ? kAudioHardwareBadObjectError : kAudioHardwareNoError;
}

OSStatus ConfigurationChange(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) { return kAudioHardwareNoError; }

AudioServerPlugInDriverInterface driverTable = {
    ._reserved = nullptr,
    .QueryInterface = QueryInterface,
    .AddRef = AddRef,
    .Release = Release,
    .Initialize = Initialize,
    .CreateDevice = CreateDevice,
    .DestroyDevice = DestroyDevice,
    .AddDeviceClient = DeviceClient,
    .RemoveDeviceClient = DeviceClient,
    .PerformDeviceConfigurationChange = ConfigurationChange,
    .AbortDeviceConfigurationChange = ConfigurationChange,
    .HasProperty = HasProperty,
    .IsPropertySettable = IsPropertySettable,
    .GetPropertyDataSize = GetPropertyDataSize,
    .GetPropertyData = GetPropertyData,
    .SetPropertyData = SetPropertyData,
    .StartIO = StartIO,
    .StopIO = StopIO,
    .GetZeroTimeStamp = GetZeroTimeStamp,
    .WillDoIOOperation = WillDoIOOperation,
    .BeginIOOperation = BeginIOOperation,
    .DoIOOperation = DoIOOperation,
    .EndIOOperation = EndIOOperation,
};

}  // namespace

AudioServerPlugInDriverInterface* driverObject = &driverTable;

}  // namespace ostrel::mic

// The factory named in the bundle's Info.plist. It hands out the static driver object and
// leaves the reference count alone; the audio server takes its reference by QueryInterface.
extern "C" __attribute__((visibility("default"))) void* OstrelMic_Create(CFAllocatorRef, CFUUIDRef requestedType) {
    if (!requestedType || !uuidBytesEqual(*requestedType, kAudioServerPlugInTypeUUID)) return nullptr;
    return ostrel::mic::driverRef();
}
