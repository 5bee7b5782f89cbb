// The plug-in's property calls with random objects, selectors, scopes, qualifiers and
// sizes: never a crash, and never a write past the size the caller gave (each buffer is
// allocated to exactly that size, so AddressSanitizer sees any overrun).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mic/factory.h"

namespace {

constexpr AudioObjectPropertySelector kSelectors[] = {
    kAudioObjectPropertyBaseClass, kAudioObjectPropertyClass, kAudioObjectPropertyOwner,
    kAudioObjectPropertyName, kAudioObjectPropertyManufacturer, kAudioObjectPropertyOwnedObjects,
    kAudioObjectPropertyControlList, kAudioObjectPropertyCustomPropertyInfoList,
    kAudioPlugInPropertyBundleID, kAudioPlugInPropertyDeviceList, kAudioPlugInPropertyResourceBundle,
    kAudioPlugInPropertyTranslateUIDToDevice, kAudioDevicePropertyAvailableNominalSampleRates,
    kAudioDevicePropertyClockDomain, kAudioDevicePropertyDeviceCanBeDefaultDevice,
    kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, kAudioDevicePropertyDeviceIsAlive,
    kAudioDevicePropertyDeviceIsRunning, kAudioDevicePropertyDeviceUID, kAudioDevicePropertyIsHidden,
    kAudioDevicePropertyLatency, kAudioDevicePropertyModelUID, kAudioDevicePropertyNominalSampleRate,
    kAudioDevicePropertyPreferredChannelLayout, kAudioDevicePropertyPreferredChannelsForStereo,
    kAudioDevicePropertyRelatedDevices, kAudioDevicePropertySafetyOffset, kAudioDevicePropertyStreams,
    kAudioDevicePropertyTransportType, kAudioDevicePropertyZeroTimeStampPeriod,
    kAudioStreamPropertyAvailablePhysicalFormats, kAudioStreamPropertyAvailableVirtualFormats,
    kAudioStreamPropertyDirection, kAudioStreamPropertyIsActive, kAudioStreamPropertyLatency,
    kAudioStreamPropertyPhysicalFormat, kAudioStreamPropertyStartingChannel, kAudioStreamPropertyTerminalType,
    kAudioStreamPropertyVirtualFormat,
};
constexpr AudioObjectPropertyScope kScopes[] = {
    kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput, 0,
};

// Reads the fuzzer's bytes in order; zeros once they run out.
struct Bytes {
    const uint8_t* data;
    size_t size;
    uint8_t next() { return size ? (--size, *data++) : 0; }
    uint32_t next32() { return uint32_t(next()) | uint32_t(next()) << 8 | uint32_t(next()) << 16 | uint32_t(next()) << 24; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto driver = static_cast<AudioServerPlugInDriverRef>(OstrelMic_Create(nullptr, &kAudioServerPlugInTypeUUID));
    Bytes in{data, size};
    while (in.size) {
        const uint8_t how = in.next();
        const AudioObjectID object = in.next() % 8;
        const uint8_t pick = in.next();
        AudioObjectPropertyAddress address{
            pick < 200 ? kSelectors[pick % std::size(kSelectors)] : in.next32(),
            kScopes[in.next() % std::size(kScopes)],
            in.next() < 240 ? kAudioObjectPropertyElementMain : in.next32(),
        };
        // A qualifier of any size up to 64 bytes, in a buffer of exactly that size.
        const uint32_t qualifierSize = in.next() % 65;
        std::vector<uint8_t> qualifier(qualifierSize);
        for (auto& b : qualifier) b = in.next();
        if (qualifierSize == sizeof(CFStringRef) && (how & 0x10)) {
            // A qualifier that is a string reference must point at a string: use known ones.
            static const CFConstantString uids[] = {{"com.tallowmere.ostrel.mic"}, {"COM.TALLOWMERE.OSTREL.MIC.FEED"}, {"x"}};
            CFStringRef uid = &uids[in.next() % 3];
            std::memcpy(qualifier.data(), &uid, sizeof uid);
        } else if (qualifierSize == sizeof(CFStringRef)) {
            std::memset(qualifier.data(), 0, qualifierSize);  // a null string reference
        }
        const void* qualifierData = qualifierSize ? qualifier.data() : nullptr;
        const uint32_t dataSize = in.next() % 129;

        switch (how & 0x3) {
        case 0: {
            UInt32 needed = 0;
            (*driver)->GetPropertyDataSize(driver, object, 0, &address, qualifierSize, qualifierData, &needed);
            std::vector<uint8_t> buffer(dataSize);
            UInt32 written = 0xFFFFFFFF;
            OSStatus status = (*driver)->GetPropertyData(driver, object, 0, &address, qualifierSize, qualifierData,
                                                         dataSize, &written, dataSize ? buffer.data() : nullptr);
            if (status == kAudioHardwareNoError && written > dataSize) std::abort();
            break;
        }
        case 1: {
            Boolean settable = 0;
            (*driver)->HasProperty(driver, object, 0, &address);
            (*driver)->IsPropertySettable(driver, object, 0, &address, &settable);
            break;
        }
        case 2: {
            std::vector<uint8_t> value(dataSize);
            for (auto& b : value) b = in.next();
            (*driver)->SetPropertyData(driver, object, 0, &address, qualifierSize, qualifierData, dataSize,
                                       dataSize ? value.data() : nullptr);
            break;
        }
        default: {
            // A caller with a null size or buffer pointer.
            (*driver)->GetPropertyData(driver, object, 0, &address, qualifierSize, qualifierData, dataSize, nullptr,
                                       nullptr);
            (*driver)->GetPropertyDataSize(driver, object, 0, &address, qualifierSize, qualifierData, nullptr);
            break;
        }
        }
    }
    return 0;
}
