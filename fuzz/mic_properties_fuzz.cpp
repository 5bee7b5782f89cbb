// The plug-in's property and IO calls with random objects, selectors, scopes, qualifiers,
// sizes and null pointers, as a host may send them. Each answer is checked against what the
// other slots say of the same property, and a failed call must have written nothing. Every
// buffer is allocated to exactly the size the caller gives, so AddressSanitizer sees any
// write past it.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mic/factory.h"

namespace {

// clang-format off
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
// clang-format on
// clang-format off
constexpr AudioObjectPropertyScope kScopes[] = {
    kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput, 0,
};
// clang-format on
constexpr UInt32 kOperations[] = {kAudioServerPlugInIOOperationReadInput, kAudioServerPlugInIOOperationWriteMix,
                                  fourCC("zzzz")};

constexpr unsigned char kUntouched = 0xA5;
// The only value the feed ever plays here, so the microphone may deliver it or silence only.
constexpr Float32 kFeedSample = 0.25f;

// Reads the fuzzer's bytes in order; zeros once they run out.
struct Bytes {
    const uint8_t* data;
    size_t size;
    uint8_t next() { return size ? (--size, *data++) : 0; }
    uint32_t next32() {
        return uint32_t(next()) | uint32_t(next()) << 8 | uint32_t(next()) << 16 | uint32_t(next()) << 24;
    }
};

void check(bool ok) {
    if (!ok) std::abort();
}

bool untouched(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
        if (b != kUntouched) return false;
    return true;
}

bool isDevice(AudioObjectID object) { return object == 2 || object == 4; }

// A property the tables do not have for this object, or an object that does not exist.
bool isAbsence(OSStatus status) {
    return status == kAudioHardwareUnknownPropertyError || status == kAudioHardwareBadObjectError;
}

// The object's own value of a property, or nothing.
std::vector<uint8_t> currentValue(AudioServerPlugInDriverRef driver, AudioObjectID object,
                                  const AudioObjectPropertyAddress& address) {
    std::vector<uint8_t> value(256);
    UInt32 size = 0;
    if ((*driver)->GetPropertyData(driver, object, 0, &address, 0, nullptr, 256, &size, value.data()) != 0) return {};
    value.resize(size);
    return value;
}

// Rate and format are the only settable values, and their one value is accepted.
void checkSettable(AudioServerPlugInDriverRef driver, AudioObjectID object, const AudioObjectPropertyAddress& address) {
    const bool has = (*driver)->HasProperty(driver, object, 0, &address);
    Boolean settable = 2;
    const OSStatus status = (*driver)->IsPropertySettable(driver, object, 0, &address, &settable);
    check(has ? status == 0 && settable <= 1 : status == kAudioHardwareUnknownPropertyError && settable == 2);
    if (!has) return;
    std::vector<uint8_t> value = currentValue(driver, object, address);
    const OSStatus set = (*driver)->SetPropertyData(driver, object, 0, &address, 0, nullptr, UInt32(value.size()),
                                                    value.empty() ? nullptr : value.data());
    check(settable ? set == 0 : set == kAudioHardwareUnknownPropertyError);
}

void zeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID device, uint8_t nulls) {
    Float64 sampleTime = -7;
    UInt64 hostTime = 7, seed = 7;
    const OSStatus status =
        (*driver)->GetZeroTimeStamp(driver, device, 0, (nulls & 1) ? nullptr : &sampleTime,
                                    (nulls & 2) ? nullptr : &hostTime, (nulls & 4) ? nullptr : &seed);
    if (!isDevice(device)) return check(status == kAudioHardwareBadObjectError && sampleTime == -7 && seed == 7);
    if (nulls & 7)
        return check(status == kAudioHardwareIllegalOperationError && sampleTime == -7 && hostTime == 7 && seed == 7);
    check(status == 0 && seed == 1 && sampleTime >= 0 && std::fmod(sampleTime, 16384.0) == 0);
}

void willDo(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 operation, uint8_t nulls) {
    Boolean will = 7, inPlace = 7;
    const OSStatus status = (*driver)->WillDoIOOperation(driver, device, 0, operation, (nulls & 1) ? nullptr : &will,
                                                         (nulls & 2) ? nullptr : &inPlace);
    if (!isDevice(device)) return check(status == kAudioHardwareBadObjectError && will == 7 && inPlace == 7);
    if (nulls & 3) return check(status == kAudioHardwareIllegalOperationError && will == 7 && inPlace == 7);
    const bool expected = (device == 2 && operation == kAudioServerPlugInIOOperationReadInput) ||
                          (device == 4 && operation == kAudioServerPlugInIOOperationWriteMix);
    check(status == 0 && will == Boolean(expected) && inPlace == 1);
}

void doIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 operation, UInt32 frames, uint8_t nulls) {
    // At least one element, so that a buffer of no frames is still a real pointer.
    std::vector<Float32> buffer(frames ? frames : 1, -1.0f);
    const bool writes = device == 4 && operation == kAudioServerPlugInIOOperationWriteMix;
    const bool reads = device == 2 && operation == kAudioServerPlugInIOOperationReadInput;
    if (writes) buffer.assign(buffer.size(), kFeedSample);
    const OSStatus status = (*driver)->DoIOOperation(driver, device, device + 1, 0, operation, frames, nullptr,
                                                     (nulls & 1) ? nullptr : buffer.data(), nullptr);
    if (!isDevice(device)) return check(status == kAudioHardwareBadObjectError);
    if ((nulls & 1) && (writes || reads)) return check(status == kAudioHardwareIllegalOperationError);
    check(status == 0);
    if (nulls & 1) return;
    for (UInt32 i = 0; i < buffer.size(); ++i) {
        if (reads && i < frames) check(buffer[i] == 0.0f || buffer[i] == kFeedSample);
        else check(buffer[i] == (writes ? kFeedSample : -1.0f));  // read-only, or not this operation's
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto driver = [] {
        auto d = static_cast<AudioServerPlugInDriverRef>(OstrelMic_Create(nullptr, &kAudioServerPlugInTypeUUID));
        (*d)->Initialize(d, nullptr);  // the host clock's rate and a silent ring
        return d;
    }();
    Bytes in{data, size};
    while (in.size) {
        const uint8_t how = in.next();
        const AudioObjectID object = in.next() % 8;

        if (how & 0x4) {
            // An IO slot; the top bits say which of its pointers are null.
            const uint8_t nulls = how >> 5;
            const UInt32 operation = kOperations[in.next() % std::size(kOperations)];
            switch (how & 0x3) {
            case 0: zeroTimeStamp(driver, object, nulls); break;
            case 1: willDo(driver, object, operation, nulls); break;
            default: doIO(driver, object, operation, in.next() | UInt32(in.next() & 0x3) << 8, nulls); break;
            }
            continue;
        }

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
            static const CFConstantString uids[] = {
                {"com.tallowmere.ostrel.mic"}, {"COM.TALLOWMERE.OSTREL.MIC.FEED"}, {"x"}};
            CFStringRef uid = &uids[in.next() % 3];
            std::memcpy(qualifier.data(), &uid, sizeof uid);
        } else if (qualifierSize == sizeof(CFStringRef)) {
            std::memset(qualifier.data(), 0, qualifierSize);  // a null string reference
        }
        const void* qualifierData = qualifierSize ? qualifier.data() : nullptr;
        const uint32_t dataSize = in.next() % 129;

        switch (how & 0x3) {
        case 0: {
            UInt32 needed = 0xFFFFFFFF;
            const OSStatus sized =
                (*driver)->GetPropertyDataSize(driver, object, 0, &address, qualifierSize, qualifierData, &needed);
            std::vector<uint8_t> buffer(dataSize, kUntouched);
            UInt32 written = 0xFFFFFFFF;
            const OSStatus status =
                (*driver)->GetPropertyData(driver, object, 0, &address, qualifierSize, qualifierData, dataSize,
                                           &written, dataSize ? buffer.data() : nullptr);
            // A property that is there is answered or refused for its size or qualifier; one
            // that is not there is refused as such, by every slot alike.
            const bool has = (*driver)->HasProperty(driver, object, 0, &address);
            if (dataSize) check(has == !isAbsence(status));
            check(has == !isAbsence(sized));
            if (status != 0) {
                check(written == 0xFFFFFFFF && untouched(buffer));
                // Room for the size it reported, yet refused: only a list may be cut shorter.
                check(sized != 0 || !dataSize || dataSize < needed);
            } else {
                check(written <= dataSize && sized == 0);
                // Room enough gets the whole value; less is a cut list, in whole identifiers.
                check(dataSize >= needed ? written == needed : written % 4 == 0 && written < needed);
            }
            if (sized != 0) check(needed == 0xFFFFFFFF);
            break;
        }
        case 1: checkSettable(driver, object, address); break;
        case 2: {
            std::vector<uint8_t> value(dataSize);
            for (auto& b : value) b = in.next();
            (*driver)->SetPropertyData(driver, object, 0, &address, qualifierSize, qualifierData, dataSize,
                                       dataSize ? value.data() : nullptr);
            // Nothing a caller sets changes what is read back.
            const AudioObjectPropertyAddress rate{kAudioDevicePropertyNominalSampleRate,
                                                  kAudioObjectPropertyScopeGlobal, 0};
            Float64 now = 0;
            UInt32 got = 0;
            check((*driver)->GetPropertyData(driver, 2, 0, &rate, 0, nullptr, sizeof now, &got, &now) == 0 &&
                  now == 48000.0);
            break;
        }
        default: {
            // A caller with a null size or buffer pointer.
            check((*driver)->GetPropertyData(driver, object, 0, &address, qualifierSize, qualifierData, dataSize,
                                             nullptr, nullptr) == kAudioHardwareIllegalOperationError);
            check((*driver)->GetPropertyDataSize(driver, object, 0, &address, qualifierSize, qualifierData, nullptr) ==
                  kAudioHardwareIllegalOperationError);
            break;
        }
        }
    }
    return 0;
}
