// Property answers. Each object is a row of plain values (name, UID, owner, stream, ...);
// each class is a table of selectors, each with how its value is formed from the object's
// row and, for the few settable ones, how a new value is checked. One routine applies the
// size rules to every answer.

#include "mic/properties.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <span>

#include "mic/io.h"
#include "mic/state.h"

namespace ostrel::mic {

namespace {

// Answers hand out the addresses of these strings, so they need static storage that outlives the
// call.
constexpr CFConstantString kManufacturer{"TALLOWMERE"};
constexpr CFConstantString kEmptyString{""};
constexpr CFConstantString kMicrophoneName{"Ostrel Microphone"};
constexpr CFConstantString kFeedName{"Ostrel Microphone Feed"};
// deviceForUID compares against the two device UIDs, so after a change a lookup by the old string
// finds no device.
constexpr CFConstantString kMicrophoneUID{"com.tallowmere.ostrel.mic"};
constexpr CFConstantString kFeedUID{"com.tallowmere.ostrel.mic.feed"};
constexpr CFConstantString kModelUID{"com.tallowmere.ostrel.mic.model"};
// Both devices report this same domain, which in Core Audio marks them as synchronised. That holds
// because they share one clock anchor.
constexpr UInt32 kClockDomain = fourCC("OSTR");

// The sizes must agree with each other: one channel of 32 bits is 4 bytes a frame, and one frame
// is a packet. setStreamFormat repeats the channel and bit counts as literals, so a change here
// needs the same change there.
constexpr AudioStreamBasicDescription kStreamFormat{
    .mSampleRate = kSampleRate,
    .mFormatID = kAudioFormatLinearPCM,
    .mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
    .mBytesPerPacket = 4,
    .mFramesPerPacket = 1,
    .mBytesPerFrame = 4,
    .mChannelsPerFrame = 1,
    .mBitsPerChannel = 32,
    .mReserved = 0,
};
// Minimum and maximum are equal: a single supported rate, expressed as a range because the
// property asks for one.
constexpr AudioValueRange kSampleRateRange{kSampleRate, kSampleRate};
constexpr AudioStreamRangedDescription kRangedFormat{kStreamFormat, kSampleRateRange};
// The tag alone describes the layout, so the bitmap and the number of channel descriptions are
// zero.
constexpr AudioChannelLayout kMonoLayout{kAudioChannelLayoutTag_Mono, 0, 0, {}};
struct StereoPair {
    UInt32 left, right;
};
// Channel numbers start at 1 and the device has a single channel, so left and right both name it.
constexpr StereoPair kStereoChannels{1, 1};

// One object of the tree. Fields a class does not use stay zero.
struct ObjectRow {
    // The key that findObject searches by. The class chooses the property table in propertiesOf,
    // and owner and stream tie the rows into a tree.
    AudioObjectID id = 0;
    AudioClassID classID = 0;
    AudioObjectID owner = 0;
    // devices
    CFStringRef name = nullptr;
    // Set only on device rows. deviceForUID relies on the null in the others to pass over them.
    CFStringRef uid = nullptr;
    AudioObjectID stream = 0;
    AudioObjectPropertyScope streamScope = 0;   // the scope besides global in which the stream is owned
    // Zero means no scope at all. The property row tests for zero before comparing, so a query
    // whose scope is itself 0 does not make the feed a default device.
    AudioObjectPropertyScope defaultScope = 0;  // the scope in which it can be the default device, or none
    UInt32 isHidden = 0;
    // Index into the IO state, used to ask whether the device is running. Only the device table
    // reads it, so the plug-in and stream rows can keep kNoDevice.
    DeviceIndex device = kNoDevice;
    // streams
    UInt32 direction = 0;  // 1 input, 0 output
    UInt32 terminalType = 0;
};

// clang-format off
constexpr ObjectRow kObjects[] = {
    {.id = kPlugInID, .classID = kAudioPlugInClassID, .owner = kAudioObjectUnknown},
    {.id = kMicrophoneID, .classID = kAudioDeviceClassID, .owner = kPlugInID, .name = &kMicrophoneName,
     .uid = &kMicrophoneUID, .stream = kMicrophoneStreamID, .streamScope = kAudioObjectPropertyScopeInput,
     .defaultScope = kAudioObjectPropertyScopeInput, .isHidden = 0, .device = kMicrophone},
    {.id = kMicrophoneStreamID, .classID = kAudioStreamClassID, .owner = kMicrophoneID, .direction = 1,
     .terminalType = kAudioStreamTerminalTypeMicrophone},
    {.id = kFeedID, .classID = kAudioDeviceClassID, .owner = kPlugInID, .name = &kFeedName, .uid = &kFeedUID,
     .stream = kFeedStreamID, .streamScope = kAudioObjectPropertyScopeOutput, .defaultScope = 0, .isHidden = 1,
     .device = kFeed},
    {.id = kFeedStreamID, .classID = kAudioStreamClassID, .owner = kFeedID, .direction = 0,
     .terminalType = kAudioStreamTerminalTypeLine},
};
// clang-format on

struct Query {
    // What an answer may depend on besides its object. The address's element is not carried over,
    // so no answer varies with it.
    AudioObjectPropertyScope scope;
    UInt32 qualifierSize;
    // Borrowed from the caller for the length of the call.
    const void* qualifier;
};

// A value ready to be written. A fixed value needs a buffer of its full size; a list is
// cut to as many whole identifiers as fit.
struct Answer {
    OSStatus status = kAudioHardwareNoError;
    bool isList = false;
    UInt32 size = 0;
    // Sized for the largest fixed value, the ranged stream description: 40 bytes of format and 16
    // of range. A larger value type needs a larger buffer, which the assertion in fixed enforces
    // at compile time.
    alignas(8) unsigned char bytes[sizeof(AudioStreamRangedDescription)] = {};
};

template <typename T>
Answer fixed(const T& value) {
    static_assert(sizeof(T) <= sizeof(Answer::bytes));
    Answer a;
    a.size = sizeof(T);
    // Copies the object's bytes, so the answer stays valid after a temporary argument is gone. For
    // a string this copies the reference and not the text.
    std::memcpy(a.bytes, &value, sizeof(T));
    return a;
}

Answer u32(UInt32 value) { return fixed(value); }
Answer string(CFStringRef value) { return fixed(value); }

// The buffer's 56 bytes have room for 14 identifiers of 4 bytes, and the longest list here has
// two. An empty list is a successful answer of size 0.
Answer ids(std::initializer_list<AudioObjectID> list) {
    Answer a;
    a.isList = true;
    for (AudioObjectID id : list) {
        std::memcpy(a.bytes + a.size, &id, sizeof id);
        a.size += sizeof id;
    }
    return a;
}

// The size stays 0, and answerProperty returns the status before it touches the caller's buffers.
Answer failure(OSStatus status) {
    Answer a;
    a.status = status;
    return a;
}

// A device's stream in the global scope and in its own direction's scope, nothing elsewhere.
Answer ownStream(const ObjectRow& o, const Query& q) {
    // The microphone's stream is listed for the global and input scopes. In the output scope the
    // list is empty, which is success and not an error.
    if (q.scope == kAudioObjectPropertyScopeGlobal || q.scope == o.streamScope) return ids({o.stream});
    return ids({});
}

// The qualifier holds a string reference; the comparison is exact.
Answer deviceForUID(const ObjectRow&, const Query& q) {
    // Both checks come before the qualifier is read, and a missing one is reported as a wrong
    // size.
    if (q.qualifierSize != sizeof(CFStringRef) || !q.qualifier) return failure(kAudioHardwareBadPropertySizeError);
    CFStringRef uid;
    // Copied out byte by byte because an untyped pointer promises no alignment.
    std::memcpy(&uid, q.qualifier, sizeof uid);
    for (const ObjectRow& o : kObjects)
        if (o.uid && cfStringEquals(uid, o.uid)) return u32(o.id);
    // A UID that matches no device is a valid question, so the answer is the unknown object with a
    // success status.
    return u32(kAudioObjectUnknown);
}

// Checks a proposed rate but stores nothing. The size is tested before the pointer, so a null
// pointer with a wrong size gives the size error.
OSStatus setSampleRate(UInt32 size, const void* data) {
    if (size != sizeof(Float64)) return kAudioHardwareBadPropertySizeError;
    if (!data) return kAudioHardwareIllegalOperationError;
    Float64 rate;
    std::memcpy(&rate, data, sizeof rate);
    return rate == kSampleRate ? kAudioHardwareNoError : kAudioDeviceUnsupportedFormatError;
}

// Only the fields that decide the sample layout are examined.
OSStatus setStreamFormat(UInt32 size, const void* data) {
    // Same order as in setSampleRate: size, then pointer, then content. The virtual and the
    // physical format of a stream both use this check.
    if (size != sizeof(AudioStreamBasicDescription)) return kAudioHardwareBadPropertySizeError;
    if (!data) return kAudioHardwareIllegalOperationError;
    AudioStreamBasicDescription format;
    std::memcpy(&format, data, sizeof format);
    const bool supported = format.mSampleRate == kSampleRate && format.mFormatID == kAudioFormatLinearPCM &&
                           format.mChannelsPerFrame == 1 && format.mBitsPerChannel == 32;
    return supported ? kAudioHardwareNoError : kAudioDeviceUnsupportedFormatError;
}

struct PropertyRow {
    AudioObjectPropertySelector selector;
    // A plain function pointer, so the lambdas in the tables capture nothing and get all they need
    // from the object's row and the query.
    Answer (*answer)(const ObjectRow&, const Query&);
    // The default lets read-only rows leave this out. IsPropertySettable and SetPropertyData both
    // go by it, so the two cannot disagree.
    OSStatus (*set)(UInt32 size, const void* data) = nullptr;  // null: not settable
};

// Short names keep each table row on one line.
using O = const ObjectRow&;
using Q = const Query&;

// clang-format off
const PropertyRow kPlugInProperties[] = {
    {kAudioObjectPropertyBaseClass, [](O, Q) { return u32(kAudioObjectClassID); }},
    {kAudioObjectPropertyClass, [](O o, Q) { return u32(o.classID); }},
    {kAudioObjectPropertyOwner, [](O o, Q) { return u32(o.owner); }},
    {kAudioObjectPropertyManufacturer, [](O, Q) { return string(&kManufacturer); }},
    {kAudioObjectPropertyOwnedObjects, [](O, Q) { return ids({kMicrophoneID, kFeedID}); }},
    {kAudioPlugInPropertyDeviceList, [](O, Q) { return ids({kMicrophoneID, kFeedID}); }},
    {kAudioPlugInPropertyTranslateUIDToDevice, deviceForUID},
    {kAudioPlugInPropertyResourceBundle, [](O, Q) { return string(&kEmptyString); }},
};
// clang-format on

// clang-format off
const PropertyRow kDeviceProperties[] = {
    {kAudioObjectPropertyBaseClass, [](O, Q) { return u32(kAudioObjectClassID); }},
    {kAudioObjectPropertyClass, [](O o, Q) { return u32(o.classID); }},
    {kAudioObjectPropertyOwner, [](O o, Q) { return u32(o.owner); }},
    {kAudioObjectPropertyName, [](O o, Q) { return string(o.name); }},
    {kAudioObjectPropertyManufacturer, [](O, Q) { return string(&kManufacturer); }},
    {kAudioObjectPropertyOwnedObjects, ownStream},
    {kAudioDevicePropertyStreams, ownStream},
    {kAudioObjectPropertyControlList, [](O, Q) { return ids({}); }},
    {kAudioDevicePropertyDeviceUID, [](O o, Q) { return string(o.uid); }},
    {kAudioDevicePropertyModelUID, [](O, Q) { return string(&kModelUID); }},
    {kAudioDevicePropertyTransportType, [](O, Q) { return u32(kAudioDeviceTransportTypeVirtual); }},
    {kAudioDevicePropertyRelatedDevices, [](O o, Q) { return ids({o.id}); }},
    {kAudioDevicePropertyClockDomain, [](O, Q) { return u32(kClockDomain); }},
    {kAudioDevicePropertyDeviceIsAlive, [](O, Q) { return u32(1); }},
    {kAudioDevicePropertyDeviceIsRunning, [](O o, Q) { return u32(deviceIsRunning(o.device) ? 1 : 0); }},
    {kAudioDevicePropertyDeviceCanBeDefaultDevice,
     [](O o, Q q) { return u32(o.defaultScope != 0 && q.scope == o.defaultScope ? 1 : 0); }},
    {kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, [](O, Q) { return u32(0); }},
    {kAudioDevicePropertyLatency, [](O, Q) { return u32(0); }},
    {kAudioDevicePropertySafetyOffset, [](O, Q) { return u32(0); }},
    {kAudioDevicePropertyNominalSampleRate, [](O, Q) { return fixed(Float64(kSampleRate)); }, setSampleRate},
    {kAudioDevicePropertyAvailableNominalSampleRates, [](O, Q) { return fixed(kSampleRateRange); }},
    {kAudioDevicePropertyIsHidden, [](O o, Q) { return u32(o.isHidden); }},
    {kAudioDevicePropertyPreferredChannelsForStereo, [](O, Q) { return fixed(kStereoChannels); }},
    {kAudioDevicePropertyPreferredChannelLayout, [](O, Q) { return fixed(kMonoLayout); }},
    {kAudioDevicePropertyZeroTimeStampPeriod, [](O, Q) { return u32(kZeroTimeStampPeriod); }},
};
// clang-format on

// clang-format off
const PropertyRow kStreamProperties[] = {
    {kAudioObjectPropertyBaseClass, [](O, Q) { return u32(kAudioObjectClassID); }},
    {kAudioObjectPropertyClass, [](O o, Q) { return u32(o.classID); }},
    {kAudioObjectPropertyOwner, [](O o, Q) { return u32(o.owner); }},
    {kAudioObjectPropertyOwnedObjects, [](O, Q) { return ids({}); }},
    {kAudioStreamPropertyIsActive, [](O, Q) { return u32(1); }},
    {kAudioStreamPropertyDirection, [](O o, Q) { return u32(o.direction); }},
    {kAudioStreamPropertyTerminalType, [](O o, Q) { return u32(o.terminalType); }},
    {kAudioStreamPropertyStartingChannel, [](O, Q) { return u32(1); }},
    {kAudioStreamPropertyLatency, [](O, Q) { return u32(0); }},
    {kAudioStreamPropertyVirtualFormat, [](O, Q) { return fixed(kStreamFormat); }, setStreamFormat},
    {kAudioStreamPropertyPhysicalFormat, [](O, Q) { return fixed(kStreamFormat); }, setStreamFormat},
    {kAudioStreamPropertyAvailableVirtualFormats, [](O, Q) { return fixed(kRangedFormat); }},
    {kAudioStreamPropertyAvailablePhysicalFormats, [](O, Q) { return fixed(kRangedFormat); }},
};
// clang-format on

const ObjectRow* findObject(AudioObjectID id) {
    // The returned pointer leads into the static table, so it stays valid and nobody frees it.
    for (const ObjectRow& o : kObjects)
        if (o.id == id) return &o;
    return nullptr;
}

std::span<const PropertyRow> propertiesOf(const ObjectRow& o) {
    switch (o.classID) {
    case kAudioPlugInClassID: return kPlugInProperties;
    case kAudioDeviceClassID: return kDeviceProperties;
    // Streams are the default, so a row with a new class would silently get the stream properties
    // until it has a case of its own.
    default: return kStreamProperties;
    }
}

// The first matching row wins, so a selector should appear once in a table. Null means that this
// class lacks the property, and the callers turn it into an error or a plain no.
const PropertyRow* findProperty(const ObjectRow& o, AudioObjectPropertySelector selector) {
    for (const PropertyRow& row : propertiesOf(o))
        if (row.selector == selector) return &row;
    return nullptr;
}

// The lookup behind every getter, after the driver and pointer checks.
OSStatus answerProperty(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                        const void* qualifier, UInt32 dataSize, UInt32* outSize, void* outData) {
    // Errors are found in a fixed order: unknown object, unknown property, the answer's own
    // failure, then a buffer that is too small. Neither the data nor outSize is written until all
    // have passed.
    const ObjectRow* o = findObject(object);
    if (!o) return kAudioHardwareBadObjectError;
    const PropertyRow* row = findProperty(*o, address.mSelector);
    if (!row) return kAudioHardwareUnknownPropertyError;
    const Answer a = row->answer(*o, Query{address.mScope, qualifierSize, qualifier});
    if (a.status != kAudioHardwareNoError) return a.status;
    UInt32 size = a.size;
    // Dividing and multiplying back rounds down to whole identifiers. Two devices take 8 bytes:
    // with room for 7 the result is 4 bytes, one device, and with room for 3 it is an empty list,
    // still a success. A fixed 4-byte value with room for 3 is refused instead, and with room for
    // 8 it still reports 4.
    if (a.isList) size = std::min(a.size, dataSize) / UInt32(sizeof(AudioObjectID)) * UInt32(sizeof(AudioObjectID));
    else if (dataSize < a.size) return kAudioHardwareBadPropertySizeError;
    std::memcpy(outData, a.bytes, size);
    *outSize = size;
    return kAudioHardwareNoError;
}

// Must stay larger than any answer. Otherwise GetPropertyDataSize would report a shortened list or
// fail on a fixed value. The largest answer is now 56 bytes.
constexpr UInt32 kScratchSize = 256;

// Existence and settability come from the rows themselves, so that a property that needs a
// qualifier (the UID lookup) is reported like any other.
const PropertyRow* rowFor(AudioObjectID object, const AudioObjectPropertyAddress* address) {
    // A null address counts as a property that does not exist, so the callers need no check of
    // their own.
    const ObjectRow* o = address ? findObject(object) : nullptr;
    return o ? findProperty(*o, address->mSelector) : nullptr;
}

}  // namespace

OSStatus GetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                         const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                         UInt32 dataSize, UInt32* outSize, void* outData) {
    // The data pointer is required even where the answer turns out to be an empty list.
    if (!isDriver(driver) || !address || !outSize || !outData) return kAudioHardwareIllegalOperationError;
    return answerProperty(object, *address, qualifierSize, qualifier, dataSize, outSize, outData);
}

OSStatus GetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                             const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                             UInt32* outSize) {
    // The size is found by forming the whole answer in a buffer that is then thrown away. It
    // therefore depends on scope and qualifier just as the data does, and the UID lookup fails
    // here too without a proper qualifier.
    alignas(8) unsigned char scratch[kScratchSize];
    return GetPropertyData(driver, object, client, address, qualifierSize, qualifier, sizeof scratch, outSize, scratch);
}

Boolean HasProperty(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                    const AudioObjectPropertyAddress* address) {
    // The driver is tested first, so a foreign reference gets a plain no without any lookup.
    return isDriver(driver) && rowFor(object, address) != nullptr;
}

OSStatus IsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                            const AudioObjectPropertyAddress* address, Boolean* outIsSettable) {
    const PropertyRow* row = isDriver(driver) ? rowFor(object, address) : nullptr;
    // A wrong driver, object, address or selector all end here with the same error, ahead of the
    // check of the out-pointer.
    if (!row) return kAudioHardwareUnknownPropertyError;
    if (!outIsSettable) return kAudioHardwareIllegalOperationError;
    *outIsSettable = row->set != nullptr;
    return kAudioHardwareNoError;
}

OSStatus SetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                         const AudioObjectPropertyAddress* address, UInt32, const void*, UInt32 dataSize,
                         const void* data) {
    if (!isDriver(driver)) return kAudioHardwareBadObjectError;
    const PropertyRow* row = rowFor(object, address);
    // A property that exists but is read-only gets the same error as one that does not exist.
    if (!row || !row->set) return kAudioHardwareUnknownPropertyError;
    // An accepted value equals the only supported one, so nothing changes and nothing is announced.
    return row->set(dataSize, data);
}

}  // namespace ostrel::mic
