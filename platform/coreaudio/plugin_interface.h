/*
 * Fixes the binary contract between the audio server and a plug-in. The factory hands back a
 * driver reference, and the server works through its table; Initialize passes a host reference in
 * return, whose table carries calls the other way. Properties are named by object, selector, scope
 * and element, and their answers travel as untyped bytes with a size, so a structure's layout is
 * part of the contract. Slot order, field widths and numeric values have to stay as they are,
 * since the two sides are compiled apart.
 */
#pragma once
// The audio-server plug-in interface as the audio server presents it: scalar types,
// property addresses and the structures answered through properties, the selectors,
// classes, scopes and status codes with the platform's values, and the driver and host
// tables in the platform's slot order.

#include <cstdint>
#include <sys/types.h>

#include "platform/coreaudio/cf.h"

using OSStatus = std::int32_t;
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using Boolean = std::uint8_t;
using UInt8 = std::uint8_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using Float32 = float;
using Float64 = double;
using REFIID = CFUUIDBytes;
using LPVOID = void*;

using AudioObjectID = UInt32;
using AudioClassID = UInt32;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;
using AudioFormatID = UInt32;
using AudioFormatFlags = UInt32;
using AudioChannelLayoutTag = UInt32;
using AudioChannelLabel = UInt32;
using AudioChannelBitmap = UInt32;
using AudioChannelFlags = UInt32;

// A four-character code, read big-endian: fourCC("!obj") == 0x216F626A.
constexpr UInt32 fourCC(const char (&code)[5]) {
    // Going through UInt8 first keeps a char of 0x80 or more from being sign-extended over the
    // higher bytes. "nope" is 0x6E, 0x6F, 0x70, 0x65 and gives 0x6E6F7065. The array of five
    // counts the closing zero, so a literal of another length does not compile.
    return (UInt32(UInt8(code[0])) << 24) | (UInt32(UInt8(code[1])) << 16) | (UInt32(UInt8(code[2])) << 8) |
           UInt32(UInt8(code[3]));
}

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

// For interleaved packed linear PCM a packet is one frame: stereo 32-bit float has mBitsPerChannel
// 32, mBytesPerFrame 2 * 4 = 8, mFramesPerPacket 1 and mBytesPerPacket 8. The fields have to agree
// with each other.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};

struct AudioValueRange {
    Float64 mMinimum;
    Float64 mMaximum;
};

struct AudioStreamRangedDescription {
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
};

struct AudioChannelDescription {
    AudioChannelLabel mChannelLabel;
    AudioChannelFlags mChannelFlags;
    Float32 mCoordinates[3];
};

// Variable length: mNumberChannelDescriptions descriptions follow; one is declared.
struct AudioChannelLayout {
    AudioChannelLayoutTag mChannelLayoutTag;
    AudioChannelBitmap mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    // The array starts at offset 12, so a layout of n channels takes 12 + n * 20 bytes: 32 for
    // one, 52 for two. sizeof alone covers just the first description.
    AudioChannelDescription mChannelDescriptions[1];
};

// These check sizes only: two fields of equal width that changed places would still compile.
static_assert(sizeof(AudioObjectPropertyAddress) == 12);
static_assert(sizeof(AudioStreamBasicDescription) == 40);
static_assert(sizeof(AudioValueRange) == 16);
static_assert(sizeof(AudioStreamRangedDescription) == 56);
static_assert(sizeof(AudioChannelDescription) == 20);
static_assert(sizeof(AudioChannelLayout) == 32);

// Status codes.
constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(fourCC("!obj"));
constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(fourCC("nope"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(fourCC("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(fourCC("!siz"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = OSStatus(fourCC("!dat"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(fourCC("unop"));
constexpr HRESULT S_OK = 0;
// The top bit is set, so as a signed value this is -2147483644; COM results count as failures when
// negative.
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80000004u);

// Object properties.
constexpr AudioObjectPropertySelector kAudioObjectPropertyBaseClass = fourCC("bcls");
constexpr AudioObjectPropertySelector kAudioObjectPropertyClass = fourCC("clas");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwner = fourCC("stdv");
constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCC("lnam");
constexpr AudioObjectPropertySelector kAudioObjectPropertyManufacturer = fourCC("lmak");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwnedObjects = fourCC("ownd");
constexpr AudioObjectPropertySelector kAudioObjectPropertyControlList = fourCC("ctrl");
constexpr AudioObjectPropertySelector kAudioObjectPropertyCustomPropertyInfoList = fourCC("cust");

// Plug-in properties.
constexpr AudioObjectPropertySelector kAudioPlugInPropertyDeviceList = fourCC("dev#");
// The UID to look up arrives as the qualifier, not in the address; the answer is an object ID,
// kAudioObjectUnknown when no device matches.
constexpr AudioObjectPropertySelector kAudioPlugInPropertyTranslateUIDToDevice = fourCC("uidd");
constexpr AudioObjectPropertySelector kAudioPlugInPropertyResourceBundle = fourCC("rsrc");
constexpr AudioObjectPropertySelector kAudioPlugInPropertyBundleID = fourCC("piid");

// Device properties.
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourCC("stm#");
// The trailing space is the fourth character of the code; without it the literal would be too
// short for fourCC.
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCC("uid ");
constexpr AudioObjectPropertySelector kAudioDevicePropertyModelUID = fourCC("muid");
constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = fourCC("tran");
constexpr AudioObjectPropertySelector kAudioDevicePropertyRelatedDevices = fourCC("akin");
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockDomain = fourCC("clkd");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCC("livn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunning = fourCC("goin");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceCanBeDefaultDevice = fourCC("dflt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = fourCC("sflt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency = fourCC("ltnc");
constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset = fourCC("saft");
constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = fourCC("nsrt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates = fourCC("nsr#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyIsHidden = fourCC("hidn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyPreferredChannelsForStereo = fourCC("dch2");
constexpr AudioObjectPropertySelector kAudioDevicePropertyPreferredChannelLayout = fourCC("srnd");
// The number of frames between one zero time stamp and the next, so it has to match the steps
// GetZeroTimeStamp reports.
constexpr AudioObjectPropertySelector kAudioDevicePropertyZeroTimeStampPeriod = fourCC("ring");

// Stream properties.
constexpr AudioObjectPropertySelector kAudioStreamPropertyIsActive = fourCC("sact");
constexpr AudioObjectPropertySelector kAudioStreamPropertyDirection = fourCC("sdir");
constexpr AudioObjectPropertySelector kAudioStreamPropertyTerminalType = fourCC("term");
constexpr AudioObjectPropertySelector kAudioStreamPropertyStartingChannel = fourCC("schn");
// Device and stream latency share one selector, so only the object ID tells them apart, and a
// single switch cannot hold both as cases.
constexpr AudioObjectPropertySelector kAudioStreamPropertyLatency = kAudioDevicePropertyLatency;
constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat = fourCC("sfmt");
constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormat = fourCC("pft ");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailableVirtualFormats = fourCC("sfma");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailablePhysicalFormats = fourCC("pfta");

// Classes.
constexpr AudioClassID kAudioObjectClassID = fourCC("aobj");
constexpr AudioClassID kAudioPlugInClassID = fourCC("aplg");
constexpr AudioClassID kAudioDeviceClassID = fourCC("adev");
constexpr AudioClassID kAudioStreamClassID = fourCC("astr");

// Scopes, elements and fixed objects.
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCC("glob");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCC("inpt");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCC("outp");
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
constexpr AudioObjectID kAudioObjectUnknown = 0;
// The server knows this ID beforehand and finds the devices by asking this object for its list, so
// a device or stream must not take 0 or 1.
constexpr AudioObjectID kAudioObjectPlugInObject = 1;

// Values.
constexpr UInt32 kAudioDeviceTransportTypeVirtual = fourCC("virt");
constexpr AudioFormatID kAudioFormatLinearPCM = fourCC("lpcm");
constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
// The low 16 bits of a layout tag hold its channel count: (100 << 16) | 1 is 0x00640001, and
// masking with 0xFFFF gives 1.
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Mono = (100u << 16) | 1;
constexpr UInt32 kAudioStreamTerminalTypeMicrophone = fourCC("micr");
constexpr UInt32 kAudioStreamTerminalTypeLine = fourCC("line");
constexpr UInt32 kAudioServerPlugInIOOperationReadInput = fourCC("read");
constexpr UInt32 kAudioServerPlugInIOOperationWriteMix = fourCC("rite");

// Interface and type identifiers.
constexpr CFUUIDBytes kAudioServerPlugInTypeUUID{
    {0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB}};
constexpr CFUUIDBytes kAudioServerPlugInDriverInterfaceUUID{
    {0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17}};
constexpr CFUUIDBytes IUnknownUUID{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Who is asking: handed to the client slots, not looked into by this plug-in.
struct AudioServerPlugInClientInfo {
    UInt32 mClientID;
    pid_t mProcessID;
    Boolean mIsNativeEndian;
    CFStringRef mBundleID;
};

// Timing of one IO cycle; only passed through here.
struct AudioServerPlugInIOCycleInfo;

struct AudioServerPlugInHostInterface;
using AudioServerPlugInHostRef = const AudioServerPlugInHostInterface*;

// One pointer deep, unlike the driver reference: a call reads host->PropertiesChanged(host, ...),
// passing the reference back as the first argument.
struct AudioServerPlugInHostInterface {
    OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 numberAddresses,
                                  const AudioObjectPropertyAddress* addresses);
    // By the Core Foundation naming rule, what a Copy function gives back belongs to the caller,
    // who releases it.
    OSStatus (*CopyFromStorage)(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData);
    OSStatus (*WriteToStorage)(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
    OSStatus (*DeleteFromStorage)(AudioServerPlugInHostRef host, CFStringRef key);
    // The change is only asked for here. The server answers later through
    // PerformDeviceConfigurationChange or AbortDeviceConfigurationChange with the same
    // changeAction and changeInfo, so what changeInfo points to has to live until then.
    OSStatus (*RequestDeviceConfigurationChange)(AudioServerPlugInHostRef host, AudioObjectID deviceID,
                                                 UInt64 changeAction, void* changeInfo);
};

struct AudioServerPlugInDriverInterface;
// The driver reference: a pointer to a pointer to the driver table.
using AudioServerPlugInDriverRef = AudioServerPlugInDriverInterface**;

// Reached through two pointers: (*driver)->StartIO(driver, ...). The leading slots follow the COM
// layout, which lets the server call QueryInterface before it knows what else the table holds.
struct AudioServerPlugInDriverInterface {
    void* _reserved;
    // A successful query adds a reference that the caller gives back with Release. An identifier
    // that is not supported gives E_NOINTERFACE.
    HRESULT (*QueryInterface)(void* driver, REFIID uuid, LPVOID* outInterface);
    ULONG (*AddRef)(void* driver);
    ULONG (*Release)(void* driver);
    // The host reference is handed over here and in no later slot, so the driver has to keep it to
    // reach the host table.
    OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
    OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, CFDictionaryRef description,
                             const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID);
    OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID);
    OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID,
                                const AudioServerPlugInClientInfo* clientInfo);
    OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID,
                                   const AudioServerPlugInClientInfo* clientInfo);
    OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID,
                                                 UInt64 changeAction, void* changeInfo);
    OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID,
                                               UInt64 changeAction, void* changeInfo);
    Boolean (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                           const AudioObjectPropertyAddress* address);
    OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                   const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
    // The server sizes its buffer by this answer, so it has to agree with what GetPropertyData
    // then writes for the same address and qualifier.
    OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                    const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                    const void* qualifierData, UInt32* outDataSize);
    // dataSize is the room in outData, outDataSize what was filled. With 8 bytes of room, a list
    // of three object IDs gives the first two and reports 8.
    OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                const void* qualifierData, UInt32 dataSize, UInt32* outDataSize, void* outData);
    OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                const void* qualifierData, UInt32 dataSize, const void* data);
    // Starts and stops pair up by client: with two clients running, the first StopIO must leave
    // the device running for the other.
    OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32 clientID);
    OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32 clientID);
    // Gives a pair of sample time and host time taken at a multiple of the period: 0, 16384, 32768
    // for a period of 16384. A changed seed tells the server that the timeline began anew.
    OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32 clientID,
                                 Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
    // Answered per operation; the server goes on to call the IO slots just for those with a yes.
    // In place means that the main buffer serves for both input and result.
    OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32 clientID,
                                  UInt32 operationID, Boolean* outWillDo, Boolean* outWillDoInPlace);
    OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32 clientID,
                                 UInt32 operationID, UInt32 ioBufferFrameSize,
                                 const AudioServerPlugInIOCycleInfo* ioCycleInfo);
    // Runs between BeginIOOperation and EndIOOperation on the real-time IO thread, where a lock,
    // an allocation or a file access can miss the cycle's deadline and be heard.
    OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, AudioObjectID streamID,
                              UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                              const AudioServerPlugInIOCycleInfo* ioCycleInfo, void* ioMainBuffer,
                              void* ioSecondaryBuffer);
    OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32 clientID,
                               UInt32 operationID, UInt32 ioBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* ioCycleInfo);
};

// The factory a bundle names in its Info.plist: given the requested plug-in type, the
// driver reference, or null.
using AudioServerPlugInFactory = void* (*)(CFAllocatorRef allocator, CFUUIDRef requestedType);
