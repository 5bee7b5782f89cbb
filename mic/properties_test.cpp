// Every property of every object through the driver table, with the size rules, the
// scopes, UID translation, the settable values and the failure codes.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "mic/testing/driver.h"
#include "tests/support/print_case.h"

namespace ostrel::mictest {
namespace {

using Bytes = std::vector<unsigned char>;
using Ids = std::vector<AudioObjectID>;
// A 4-byte number, a double, a string reference (by its text), a list of objects, or raw bytes.
using Expected = std::variant<UInt32, Float64, std::string, Ids, Bytes>;

// Copies the object representation, so the byte count follows the argument's type: 48000.0 gives 8
// bytes and 48000.0f gives 4, which the RateOfFourBytes case relies on. T must be trivially
// copyable and free of padding, or whole-buffer comparisons would read indeterminate bytes.
template <typename T>
Bytes bytesOf(const T& value) {
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &value, sizeof(T));
    return b;
}

// The formats written out field by field, independently of the plug-in's constants.
Bytes streamFormatBytes() {
    // A double followed by eight 4-byte fields is 8 + 32 = 40 bytes with no padding, so the struct
    // can be compared byte for byte.
    struct {
        double rate;
        UInt32 fields[8];
    } f{48000.0, {0x6C70636D, 9, 4, 1, 4, 1, 32, 0}};
    return bytesOf(f);
}
// Appends the rate range to the plain format, giving 40 + 16 = 56 bytes. Minimum and maximum are
// equal because only one rate is offered.
Bytes rangedFormatBytes() {
    Bytes b = streamFormatBytes();
    Bytes range = bytesOf(AudioValueRange{48000.0, 48000.0});
    b.insert(b.end(), range.begin(), range.end());
    return b;
}
// Builds the 32 bytes of a channel layout with room for one description. Only the leading tag is
// set; the bitmap, the description count and the description itself stay zero.
Bytes monoLayoutBytes() {
    Bytes b(32, 0);
    // The low 16 bits of a layout tag carry the channel count, here 1, and the upper bits carry
    // the layout's number, so the tag is 6553600 + 1 = 6553601.
    UInt32 tag = (100u << 16) | 1;
    std::memcpy(b.data(), &tag, 4);
    return b;
}

// Works out the size from the variant alternative alone, so the plug-in's own answer is never used
// to judge itself. A string counts as 8 whatever its length, since the property hands out a
// reference; Ids{2, 4} counts as 8 and an empty list as 0.
UInt32 expectedSize(const Expected& e) {
    struct {
        UInt32 operator()(UInt32) const { return 4; }
        UInt32 operator()(Float64) const { return 8; }
        UInt32 operator()(const std::string&) const { return 8; }
        UInt32 operator()(const Ids& ids) const { return UInt32(4 * ids.size()); }
        UInt32 operator()(const Bytes& b) const { return UInt32(b.size()); }
    } size;
    return std::visit(size, e);
}

// Separates answers that may be cut short from those that must fit whole. Arrays held as Bytes,
// such as the available sample rates and formats, count as whole values here.
bool isList(const Expected& e) { return std::holds_alternative<Ids>(e); }

// Compares a returned buffer with the expected alternative. A failed ASSERT leaves only this
// helper, so the calling test carries on after it.
void expectValue(const Expected& e, const unsigned char* data, UInt32 size) {
    // Must come first: the copies below read 4, 8 or size bytes on the strength of this check.
    ASSERT_EQ(size, expectedSize(e));
    if (auto* u = std::get_if<UInt32>(&e)) {
        UInt32 got;
        std::memcpy(&got, data, 4);
        EXPECT_EQ(got, *u);
    } else if (auto* d = std::get_if<Float64>(&e)) {
        Float64 got;
        std::memcpy(&got, data, 8);
        // Exact equality is fine for a double here, because 48000 has an exact representation and
        // no arithmetic is involved.
        EXPECT_EQ(got, *d);
    } else if (auto* s = std::get_if<std::string>(&e)) {
        CFStringRef got;
        std::memcpy(&got, data, 8);
        // Stops before the text of a null reference would be read.
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(cfStringText(got)), *s);
    } else if (auto* ids = std::get_if<Ids>(&e)) {
        Ids got(size / 4);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size) std::memcpy(got.data(), data, size);
        EXPECT_EQ(got, *ids);
    } else {
        // Last branch of the chain: an alternative added to Expected without a branch above would
        // make std::get throw here.
        EXPECT_EQ(Bytes(data, data + size), std::get<Bytes>(e));
    }
}

// One property read on one object in one scope, with the answer it must give.
struct Case {
    // Becomes the parameter suffix of the test name, so it must be unique and made of letters,
    // digits and underscores.
    std::string name;
    AudioObjectID object;
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    Expected expected;
};
using ostrel::test::PrintTo;  // the cases print as their name

constexpr auto kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr auto kInput = kAudioObjectPropertyScopeInput;
constexpr auto kOutput = kAudioObjectPropertyScopeOutput;

// Rows as the two devices (and the two streams) answer them side by side.
struct PairRow {
    std::string name;
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    // For device rows these are the answers of objects 2 and 4, for stream rows those of objects 3
    // and 5.
    Expected first, second;
};

// Expands the tables into one case per object and row. The result also serves as the list of
// properties each object has in the existence test, so dropping a row makes that test expect the
// property to be absent, unless another scope's row still names it.
std::vector<Case> propertyCases() {
    // The plug-in is object 1, and its owned objects are the same in the output scope as in the
    // global one, unlike those of the devices. The explicit UInt32 and std::string wrappers pick
    // the variant alternative, which decides both the expected size and the way of comparing.
    std::vector<Case> cases = {
        {"PlugIn_BaseClass", 1, kAudioObjectPropertyBaseClass, kGlobal, UInt32(0x616F626A)},
        {"PlugIn_Class", 1, kAudioObjectPropertyClass, kGlobal, UInt32(0x61706C67)},
        {"PlugIn_Owner", 1, kAudioObjectPropertyOwner, kGlobal, UInt32(0)},
        {"PlugIn_Manufacturer", 1, kAudioObjectPropertyManufacturer, kGlobal, std::string("TALLOWMERE")},
        {"PlugIn_OwnedObjects", 1, kAudioObjectPropertyOwnedObjects, kGlobal, Ids{2, 4}},
        {"PlugIn_OwnedObjectsInOutputScope", 1, kAudioObjectPropertyOwnedObjects, kOutput, Ids{2, 4}},
        {"PlugIn_DeviceList", 1, kAudioPlugInPropertyDeviceList, kGlobal, Ids{2, 4}},
        {"PlugIn_ResourceBundle", 1, kAudioPlugInPropertyResourceBundle, kGlobal, std::string("")},
    };
    // Scope filters the stream lists: the microphone's stream 3 shows in global and input scope,
    // the feed's stream 5 in global and output scope, and the opposite direction gives an empty
    // list, not an error. Only the microphone can be a default device, and only for input. Both
    // devices report one clock domain, yet each lists just itself as related.
    const std::vector<PairRow> devices = {
        {"BaseClass", kAudioObjectPropertyBaseClass, kGlobal, UInt32(0x616F626A), UInt32(0x616F626A)},
        {"Class", kAudioObjectPropertyClass, kGlobal, UInt32(0x61646576), UInt32(0x61646576)},
        {"Owner", kAudioObjectPropertyOwner, kGlobal, UInt32(1), UInt32(1)},
        {"Name", kAudioObjectPropertyName, kGlobal, std::string("Ostrel Microphone"),
         std::string("Ostrel Microphone Feed")},
        {"Manufacturer", kAudioObjectPropertyManufacturer, kGlobal, std::string("TALLOWMERE"),
         std::string("TALLOWMERE")},
        {"OwnedObjectsGlobal", kAudioObjectPropertyOwnedObjects, kGlobal, Ids{3}, Ids{5}},
        {"OwnedObjectsInput", kAudioObjectPropertyOwnedObjects, kInput, Ids{3}, Ids{}},
        {"OwnedObjectsOutput", kAudioObjectPropertyOwnedObjects, kOutput, Ids{}, Ids{5}},
        {"StreamsGlobal", kAudioDevicePropertyStreams, kGlobal, Ids{3}, Ids{5}},
        {"StreamsInput", kAudioDevicePropertyStreams, kInput, Ids{3}, Ids{}},
        {"StreamsOutput", kAudioDevicePropertyStreams, kOutput, Ids{}, Ids{5}},
        {"ControlList", kAudioObjectPropertyControlList, kGlobal, Ids{}, Ids{}},
        {"DeviceUID", kAudioDevicePropertyDeviceUID, kGlobal, std::string("com.tallowmere.ostrel.mic"),
         std::string("com.tallowmere.ostrel.mic.feed")},
        {"ModelUID", kAudioDevicePropertyModelUID, kGlobal, std::string("com.tallowmere.ostrel.mic.model"),
         std::string("com.tallowmere.ostrel.mic.model")},
        {"TransportType", kAudioDevicePropertyTransportType, kGlobal, UInt32(0x76697274), UInt32(0x76697274)},
        {"RelatedDevices", kAudioDevicePropertyRelatedDevices, kGlobal, Ids{2}, Ids{4}},
        {"ClockDomain", kAudioDevicePropertyClockDomain, kGlobal, UInt32(0x4F535452), UInt32(0x4F535452)},
        {"IsAlive", kAudioDevicePropertyDeviceIsAlive, kGlobal, UInt32(1), UInt32(1)},
        {"IsRunningWhenStopped", kAudioDevicePropertyDeviceIsRunning, kGlobal, UInt32(0), UInt32(0)},
        {"CanBeDefaultGlobal", kAudioDevicePropertyDeviceCanBeDefaultDevice, kGlobal, UInt32(0), UInt32(0)},
        {"CanBeDefaultInput", kAudioDevicePropertyDeviceCanBeDefaultDevice, kInput, UInt32(1), UInt32(0)},
        {"CanBeDefaultOutput", kAudioDevicePropertyDeviceCanBeDefaultDevice, kOutput, UInt32(0), UInt32(0)},
        {"CanBeDefaultSystemInput", kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, kInput, UInt32(0), UInt32(0)},
        {"Latency", kAudioDevicePropertyLatency, kGlobal, UInt32(0), UInt32(0)},
        {"SafetyOffset", kAudioDevicePropertySafetyOffset, kGlobal, UInt32(0), UInt32(0)},
        {"NominalSampleRate", kAudioDevicePropertyNominalSampleRate, kGlobal, 48000.0, 48000.0},
        {"AvailableNominalSampleRates", kAudioDevicePropertyAvailableNominalSampleRates, kGlobal,
         bytesOf(AudioValueRange{48000.0, 48000.0}), bytesOf(AudioValueRange{48000.0, 48000.0})},
        {"IsHidden", kAudioDevicePropertyIsHidden, kGlobal, UInt32(0), UInt32(1)},
        {"PreferredChannelsForStereo", kAudioDevicePropertyPreferredChannelsForStereo, kGlobal,
         bytesOf(std::array<UInt32, 2>{1, 1}), bytesOf(std::array<UInt32, 2>{1, 1})},
        {"PreferredChannelLayout", kAudioDevicePropertyPreferredChannelLayout, kGlobal, monoLayoutBytes(),
         monoLayoutBytes()},
        {"ZeroTimeStampPeriod", kAudioDevicePropertyZeroTimeStampPeriod, kGlobal, UInt32(16384), UInt32(16384)},
    };
    // The streams differ in owner, direction and terminal type only. Direction 1 is input, for the
    // microphone's stream, and 0 is output, for the feed's. Virtual and physical formats are the
    // same 40 bytes.
    const std::vector<PairRow> streams = {
        {"BaseClass", kAudioObjectPropertyBaseClass, kGlobal, UInt32(0x616F626A), UInt32(0x616F626A)},
        {"Class", kAudioObjectPropertyClass, kGlobal, UInt32(0x61737472), UInt32(0x61737472)},
        {"Owner", kAudioObjectPropertyOwner, kGlobal, UInt32(2), UInt32(4)},
        {"OwnedObjects", kAudioObjectPropertyOwnedObjects, kGlobal, Ids{}, Ids{}},
        {"IsActive", kAudioStreamPropertyIsActive, kGlobal, UInt32(1), UInt32(1)},
        {"Direction", kAudioStreamPropertyDirection, kGlobal, UInt32(1), UInt32(0)},
        {"TerminalType", kAudioStreamPropertyTerminalType, kGlobal, UInt32(0x6D696372), UInt32(0x6C696E65)},
        {"StartingChannel", kAudioStreamPropertyStartingChannel, kGlobal, UInt32(1), UInt32(1)},
        {"Latency", kAudioStreamPropertyLatency, kGlobal, UInt32(0), UInt32(0)},
        {"VirtualFormat", kAudioStreamPropertyVirtualFormat, kGlobal, streamFormatBytes(), streamFormatBytes()},
        {"PhysicalFormat", kAudioStreamPropertyPhysicalFormat, kGlobal, streamFormatBytes(), streamFormatBytes()},
        {"AvailableVirtualFormats", kAudioStreamPropertyAvailableVirtualFormats, kGlobal, rangedFormatBytes(),
         rangedFormatBytes()},
        {"AvailablePhysicalFormats", kAudioStreamPropertyAvailablePhysicalFormats, kGlobal, rangedFormatBytes(),
         rangedFormatBytes()},
    };
    // The prefixes keep names unique, since rows such as Class and Latency stand in both tables:
    // Microphone_Class and MicrophoneStream_Class.
    for (const PairRow& r : devices) {
        cases.push_back({"Microphone_" + r.name, 2, r.selector, r.scope, r.first});
        cases.push_back({"Feed_" + r.name, 4, r.selector, r.scope, r.second});
    }
    for (const PairRow& r : streams) {
        cases.push_back({"MicrophoneStream_" + r.name, 3, r.selector, r.scope, r.first});
        cases.push_back({"FeedStream_" + r.name, 5, r.selector, r.scope, r.second});
    }
    return cases;
}

// Gives each case its own driver reference and a short way to the function table.
class Property : public testing::TestWithParam<Case> {
protected:
    AudioServerPlugInDriverRef driver = createDriver();
    // Must stay below driver, because members are initialised in declaration order. A driver
    // reference points to a pointer to the table, hence two dereferences.
    AudioServerPlugInDriverInterface& api = **driver;
};

// Checks one property three ways: the size query, a read with ample room, and a read with one byte
// too few.
TEST_P(Property, AnswersItsValueAndSize) {
    const Case& c = GetParam();
    const AudioObjectPropertyAddress address{c.selector, c.scope, kAudioObjectPropertyElementMain};
    // No listed answer is 999 bytes long, so an out parameter that was never written shows up as a
    // mismatch.
    UInt32 size = 999;
    ASSERT_EQ(api.GetPropertyDataSize(driver, c.object, 0, &address, 0, nullptr, &size), 0);
    EXPECT_EQ(size, expectedSize(c.expected));

    // The largest listed answer is the 56-byte ranged format, so 256 bytes is ample. The alignment
    // suits the doubles and references written into it.
    alignas(8) unsigned char data[256];
    // Reset so that the size left by the previous call cannot pass for this call's answer.
    size = 999;
    ASSERT_EQ(api.GetPropertyData(driver, c.object, 0, &address, 0, nullptr, sizeof data, &size, data), 0);
    expectValue(c.expected, data, size);
    EXPECT_TRUE(api.HasProperty(driver, c.object, 0, &address));

    // One byte short: a fixed value fails and writes nothing; a list loses its last
    // identifier; an empty answer needs no room at all.
    const UInt32 full = expectedSize(c.expected);
    // A known fill, so that a failed read that still wrote to the start of the buffer is noticed.
    std::memset(data, 0xAB, sizeof data);
    size = 999;
    // An empty answer is asked for with 0 bytes, because full - 1 would wrap to 4294967295 and
    // claim far more room than data has.
    OSStatus status = api.GetPropertyData(driver, c.object, 0, &address, 0, nullptr, full ? full - 1 : 0, &size, data);
    if (full == 0) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(size, 0u);
    } else if (isList(c.expected)) {
        ASSERT_EQ(status, 0);
        // Ids{2, 4} needs 8 bytes; with 7 offered, one whole identifier fits and the answer is {2}
        // with size 4. A single-entry list gets 3 bytes and comes back empty, still with success.
        Ids shorter = std::get<Ids>(c.expected);
        shorter.pop_back();
        expectValue(shorter, data, size);
    } else {
        EXPECT_EQ(status, kAudioHardwareBadPropertySizeError);
        // On failure the reported size is left alone as well as the data.
        EXPECT_EQ(size, 999u);
        EXPECT_EQ(data[0], 0xAB);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(AllObjects, Property, testing::ValuesIn(propertyCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });
// clang-format on

// Every selector the interface knows, to find properties an object must not have.
// clang-format off
const AudioObjectPropertySelector kAllSelectors[] = {
    kAudioObjectPropertyBaseClass, kAudioObjectPropertyClass, kAudioObjectPropertyOwner,
    kAudioObjectPropertyName, kAudioObjectPropertyManufacturer, kAudioObjectPropertyOwnedObjects,
    kAudioObjectPropertyControlList, kAudioObjectPropertyCustomPropertyInfoList, kAudioPlugInPropertyDeviceList,
    kAudioPlugInPropertyTranslateUIDToDevice, kAudioPlugInPropertyResourceBundle, kAudioPlugInPropertyBundleID,
    kAudioDevicePropertyStreams, kAudioDevicePropertyDeviceUID, kAudioDevicePropertyModelUID,
    kAudioDevicePropertyTransportType, kAudioDevicePropertyRelatedDevices, kAudioDevicePropertyClockDomain,
    kAudioDevicePropertyDeviceIsAlive, kAudioDevicePropertyDeviceIsRunning,
    kAudioDevicePropertyDeviceCanBeDefaultDevice, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice,
    kAudioDevicePropertyLatency, kAudioDevicePropertySafetyOffset, kAudioDevicePropertyNominalSampleRate,
    kAudioDevicePropertyAvailableNominalSampleRates, kAudioDevicePropertyIsHidden,
    kAudioDevicePropertyPreferredChannelsForStereo, kAudioDevicePropertyPreferredChannelLayout,
    kAudioDevicePropertyZeroTimeStampPeriod, kAudioStreamPropertyIsActive, kAudioStreamPropertyDirection,
    kAudioStreamPropertyTerminalType, kAudioStreamPropertyStartingChannel, kAudioStreamPropertyVirtualFormat,
    kAudioStreamPropertyPhysicalFormat, kAudioStreamPropertyAvailableVirtualFormats,
    kAudioStreamPropertyAvailablePhysicalFormats, fourCC("zzzz")};
// clang-format on

// The UID lookup needs a qualifier, yet it is there like every other property: the hidden
// feed is found only through it, by a host that may ask first whether it exists.
TEST(Properties, HasPropertyAndSettableAreDerivedFromTheTables) {
    AudioServerPlugInDriverRef driver = createDriver();
    // A set per object, since a selector such as the stream list has several rows, one for each
    // scope.
    std::map<AudioObjectID, std::set<AudioObjectPropertySelector>> listed;
    for (const Case& c : propertyCases()) listed[c.object].insert(c.selector);
    // Added by hand because the case table reads without a qualifier, and this property cannot be
    // answered that way.
    listed[1].insert(kAudioPlugInPropertyTranslateUIDToDevice);
    // The devices take the sample rate and the streams take their two formats; everything else is
    // read-only.
    const std::set<std::pair<AudioObjectID, AudioObjectPropertySelector>> settable = {
        {2, kAudioDevicePropertyNominalSampleRate}, {4, kAudioDevicePropertyNominalSampleRate},
        {3, kAudioStreamPropertyVirtualFormat},     {3, kAudioStreamPropertyPhysicalFormat},
        {5, kAudioStreamPropertyVirtualFormat},     {5, kAudioStreamPropertyPhysicalFormat}};

    // Objects 1 to 5 exist. 0 and 6 lie just outside, and indexing the map gives them an empty
    // set, so every selector must be refused for them.
    for (AudioObjectID object = 0; object <= 6; ++object) {
        for (AudioObjectPropertySelector selector : kAllSelectors) {
            SCOPED_TRACE(testing::Message() << "object " << object << " selector " << std::hex << selector);
            const AudioObjectPropertyAddress address{selector, kGlobal, 0};
            const bool has = listed[object].count(selector) > 0;
            EXPECT_EQ(bool((*driver)->HasProperty(driver, object, 0, &address)), has);
            // Neither 0 nor 1: if the call left it untouched it would read as true and fail the
            // check for a read-only property.
            Boolean isSettable = 2;
            OSStatus status = (*driver)->IsPropertySettable(driver, object, 0, &address, &isSettable);
            if (has) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(bool(isSettable), settable.count({object, selector}) > 0);
            } else {
                // This code is also expected for objects 0 and 6, where reading a property reports
                // a bad object instead.
                EXPECT_EQ(status, kAudioHardwareUnknownPropertyError);
            }
        }
    }
}

// One UID lookup on the plug-in object, with the qualifier's pointer, contents and claimed size
// varied independently.
struct UidCase {
    std::string name;
    // The size told to the driver; the reference behind the pointer is 8 bytes regardless.
    UInt32 qualifierSize;
    const CFConstantString* uid;  // null: a null string reference
    // True passes no qualifier pointer at all, which is an error. A null uid still passes a valid
    // pointer, to a null reference, and that is merely a lookup that finds nothing.
    bool nullQualifier;
    OSStatus status;
    // Compared only when status is 0; a device of 0 then means that no device has this UID.
    AudioObjectID device;
};

// These objects belong to the test, so a lookup can only match them by text, not by pointer.
// Static storage lets the case table hold their addresses.
constexpr CFConstantString kMicUid{"com.tallowmere.ostrel.mic"};
constexpr CFConstantString kFeedUid{"com.tallowmere.ostrel.mic.feed"};
constexpr CFConstantString kFeedUidUpper{"COM.TALLOWMERE.OSTREL.MIC.FEED"};
constexpr CFConstantString kModelUid{"com.tallowmere.ostrel.mic.model"};

class TranslateUID : public testing::TestWithParam<UidCase> {};

// A UID that matches nothing is a success with device 0, while a malformed qualifier is an error.
// The upper-case feed UID and the model UID both count as no match.
TEST_P(TranslateUID, FindsTheDeviceByExactUID) {
    const UidCase& c = GetParam();
    AudioServerPlugInDriverRef driver = createDriver();
    const AudioObjectPropertyAddress address{kAudioPlugInPropertyTranslateUIDToDevice, kGlobal, 0};
    CFStringRef uid = c.uid;
    // The qualifier is the address of the reference, not the reference itself, so its proper size
    // is that of a pointer.
    const void* qualifier = c.nullQualifier ? nullptr : &uid;
    // 77 is no object's ID, which tells a lookup that wrote 0 from one that wrote nothing.
    UInt32 device = 77, size = 0;
    EXPECT_EQ((*driver)->GetPropertyData(driver, 1, 0, &address, c.qualifierSize, qualifier, 4, &size, &device),
              c.status);
    UInt32 reported = 0;
    // The size query has to judge the qualifier by the same rules as the read, even though a valid
    // answer is always 4 bytes.
    EXPECT_EQ((*driver)->GetPropertyDataSize(driver, 1, 0, &address, c.qualifierSize, qualifier, &reported), c.status);
    if (c.status == 0) {
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(reported, 4u);
        EXPECT_EQ(device, c.device);
    } else {
        // A refused qualifier must leave the caller's device untouched.
        EXPECT_EQ(device, 77u);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Qualifiers, TranslateUID,
    testing::Values(UidCase{"Microphone", 8, &kMicUid, false, 0, 2}, UidCase{"Feed", 8, &kFeedUid, false, 0, 4},
                    UidCase{"OtherLetterCase", 8, &kFeedUidUpper, false, 0, 0},
                    UidCase{"ModelUIDIsNoDevice", 8, &kModelUid, false, 0, 0},
                    UidCase{"NullString", 8, nullptr, false, 0, 0},
                    UidCase{"FourByteQualifier", 4, &kFeedUid, false, kAudioHardwareBadPropertySizeError, 0},
                    UidCase{"NoQualifier", 0, &kFeedUid, true, kAudioHardwareBadPropertySizeError, 0},
                    UidCase{"NullQualifierPointer", 8, &kFeedUid, true, kAudioHardwareBadPropertySizeError, 0}),
    [](const testing::TestParamInfo<UidCase>& info) { return info.param.name; });
// clang-format on

TEST(Properties, ListsCopyWholeIdentifiersThatFit) {
    AudioServerPlugInDriverRef driver = createDriver();
    const AudioObjectPropertyAddress devices{kAudioPlugInPropertyDeviceList, kGlobal, 0};
    UInt32 ids[2] = {0, 0}, size = 99;
    // The full list is {2, 4}; 4 bytes hold the first identifier only, and the shortened read
    // still succeeds.
    ASSERT_EQ((*driver)->GetPropertyData(driver, 1, 0, &devices, 0, nullptr, 4, &size, ids), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(ids[0], 2u);
    // Cleared because the read above left 2 here, which would hide whether the next one writes.
    ids[0] = 0;
    // Half an identifier of room gives none, with size 0 and success, not a partial copy.
    ASSERT_EQ((*driver)->GetPropertyData(driver, 1, 0, &devices, 0, nullptr, 2, &size, ids), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ids[0], 0u);

    const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kGlobal, 0};
    // A name is one 8-byte reference, so 4 bytes is an error and not a shortened answer.
    EXPECT_EQ((*driver)->GetPropertyData(driver, 4, 0, &name, 0, nullptr, 4, &size, ids),
              kAudioHardwareBadPropertySizeError);
}

// Goes through a foreign driver reference, null pointers, objects that do not exist and selectors
// an object lacks, in that order.
TEST(Properties, RefusesBadCallersWithTheirCodes) {
    AudioServerPlugInDriverRef driver = createDriver();
    AudioServerPlugInDriverInterface* otherTable = *driver;
    // Holds the same table pointer at another address, so the driver has to compare the reference
    // itself and not the table it leads to.
    auto other = &otherTable;  // the same table behind a different driver reference
    const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kGlobal, 0};
    const AudioObjectPropertyAddress unknown{fourCC("zzzz"), kGlobal, 0};
    const AudioObjectPropertyAddress rate{kAudioDevicePropertyNominalSampleRate, kGlobal, 0};
    alignas(8) unsigned char data[256];
    UInt32 size = 0;
    Boolean settable = 0;
    const Float64 r48 = 48000.0;
    auto& api = **driver;

    // The refusal code for a foreign reference depends on the function: reads and size queries
    // report an illegal operation, the settable query an unknown property, the setter a bad
    // object, and HasProperty can only say no.
    EXPECT_EQ(api.GetPropertyData(other, 2, 0, &name, 0, nullptr, 256, &size, data),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(api.GetPropertyDataSize(other, 2, 0, &name, 0, nullptr, &size), kAudioHardwareIllegalOperationError);
    EXPECT_FALSE(api.HasProperty(other, 2, 0, &name));
    EXPECT_EQ(api.IsPropertySettable(other, 2, 0, &rate, &settable), kAudioHardwareUnknownPropertyError);
    // Object, property and value are all valid here, so the refusal can only come from the driver
    // reference.
    EXPECT_EQ(api.SetPropertyData(other, 2, 0, &rate, 0, nullptr, 8, &r48), kAudioHardwareBadObjectError);

    // From here the driver is the right one and a single pointer is null in each call.
    EXPECT_EQ(api.GetPropertyData(driver, 2, 0, nullptr, 0, nullptr, 256, &size, data),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(api.GetPropertyData(driver, 2, 0, &name, 0, nullptr, 256, nullptr, data),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(api.GetPropertyData(driver, 2, 0, &name, 0, nullptr, 256, &size, nullptr),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(api.GetPropertyDataSize(driver, 2, 0, &name, 0, nullptr, nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_FALSE(api.HasProperty(driver, 2, 0, nullptr));
    EXPECT_EQ(api.IsPropertySettable(driver, 2, 0, &rate, nullptr), kAudioHardwareIllegalOperationError);

    // Devices do have a name, so these failures are due to the object IDs just outside 1 to 5.
    EXPECT_EQ(api.GetPropertyData(driver, 6, 0, &name, 0, nullptr, 256, &size, data), kAudioHardwareBadObjectError);
    EXPECT_EQ(api.GetPropertyDataSize(driver, 6, 0, &name, 0, nullptr, &size), kAudioHardwareBadObjectError);
    EXPECT_EQ(api.GetPropertyData(driver, 0, 0, &name, 0, nullptr, 256, &size, data), kAudioHardwareBadObjectError);
    // Object 1 exists, so the failure moves on to the property: first a selector no object has,
    // then the name, which devices have but the plug-in does not.
    EXPECT_EQ(api.GetPropertyData(driver, 1, 0, &unknown, 0, nullptr, 256, &size, data),
              kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(api.GetPropertyData(driver, 1, 0, &name, 0, nullptr, 256, &size, data),
              kAudioHardwareUnknownPropertyError);
}

// One attempt to set a property, with the status it must return.
struct SetCase {
    std::string name;
    AudioObjectID object;
    AudioObjectPropertySelector selector;
    // Its length is also passed as the data size, so a case tests a wrong size simply by holding
    // fewer bytes, such as 39 of the 40 in a format.
    Bytes data;
    OSStatus status;
};

// Keeps 4 bytes per packet and frame whatever the channels and bits, so a case differs from the
// accepted format only in the fields it names.
Bytes format(double rate, UInt32 formatID, UInt32 flags, UInt32 channels, UInt32 bits) {
    return bytesOf(AudioStreamBasicDescription{rate, formatID, flags, 4, 1, 4, channels, bits, 0});
}

class SetProperty : public testing::TestWithParam<SetCase> {};

// Setting the current rate or format succeeds, and other values are refused, but neither may alter
// what is read back. Format flags are not compared: FormatOddFlags sends 0x7F2 and expects
// success.
TEST_P(SetProperty, AcceptsOnlyTheOneFormatAndChangesNothing) {
    const SetCase& c = GetParam();
    AudioServerPlugInDriverRef driver = createDriver();
    RecordingHost host;
    makeRecording(host);
    // Hands over the recording table, so that a change notification would end up in
    // host.notifications.
    ASSERT_EQ((*driver)->Initialize(driver, &host.table), 0);
    const AudioObjectPropertyAddress address{c.selector, kGlobal, 0};
    EXPECT_EQ(
        (*driver)->SetPropertyData(driver, c.object, 0, &address, 0, nullptr, UInt32(c.data.size()), c.data.data()),
        c.status);
    // Holds for accepted values too: they equal the current ones, so there is no change to
    // announce.
    EXPECT_TRUE(host.notifications.empty());

    // What is read back is still the only format.
    const AudioObjectPropertyAddress rate{kAudioDevicePropertyNominalSampleRate, kGlobal, 0};
    const AudioObjectPropertyAddress virtualFormat{kAudioStreamPropertyVirtualFormat, kGlobal, 0};
    alignas(8) unsigned char data[256];
    UInt32 size = 0;
    // Device 2 and stream 3 are read back whichever object the case aimed at.
    ASSERT_EQ((*driver)->GetPropertyData(driver, 2, 0, &rate, 0, nullptr, 256, &size, data), 0);
    expectValue(48000.0, data, size);
    ASSERT_EQ((*driver)->GetPropertyData(driver, 3, 0, &virtualFormat, 0, nullptr, 256, &size, data), 0);
    expectValue(streamFormatBytes(), data, size);
}

// The same format ID that streamFormatBytes writes out. In the cases below, a property the object
// does not offer for setting gives the unknown-property code, and so does object 6, where a read
// would report a bad object.
constexpr UInt32 kLpcm = 0x6C70636D;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Values, SetProperty,
    testing::Values(
        SetCase{"Rate48000", 2, kAudioDevicePropertyNominalSampleRate, bytesOf(48000.0), 0},
        SetCase{"FeedRate48000", 4, kAudioDevicePropertyNominalSampleRate, bytesOf(48000.0), 0},
        SetCase{"Rate44100", 2, kAudioDevicePropertyNominalSampleRate, bytesOf(44100.0),
                kAudioDeviceUnsupportedFormatError},
        SetCase{"RateOfFourBytes", 2, kAudioDevicePropertyNominalSampleRate, bytesOf(48000.0f),
                kAudioHardwareBadPropertySizeError},
        SetCase{"RateOnAStream", 3, kAudioDevicePropertyNominalSampleRate, bytesOf(48000.0),
                kAudioHardwareUnknownPropertyError},
        SetCase{"FormatMono32", 3, kAudioStreamPropertyVirtualFormat, format(48000, kLpcm, 9, 1, 32), 0},
        SetCase{"FormatOddFlags", 5, kAudioStreamPropertyPhysicalFormat, format(48000, kLpcm, 0x7F2, 1, 32), 0},
        SetCase{"FormatTwoChannels", 3, kAudioStreamPropertyVirtualFormat, format(48000, kLpcm, 9, 2, 32),
                kAudioDeviceUnsupportedFormatError},
        SetCase{"Format44100", 5, kAudioStreamPropertyVirtualFormat, format(44100, kLpcm, 9, 1, 32),
                kAudioDeviceUnsupportedFormatError},
        SetCase{"Format16Bits", 5, kAudioStreamPropertyPhysicalFormat, format(48000, kLpcm, 9, 1, 16),
                kAudioDeviceUnsupportedFormatError},
        SetCase{"FormatNotLinearPCM", 3, kAudioStreamPropertyPhysicalFormat,
                format(48000, fourCC("aac "), 9, 1, 32), kAudioDeviceUnsupportedFormatError},
        SetCase{"FormatOf39Bytes", 3, kAudioStreamPropertyVirtualFormat, Bytes(39, 0),
                kAudioHardwareBadPropertySizeError},
        SetCase{"FormatOnADevice", 2, kAudioStreamPropertyVirtualFormat, format(48000, kLpcm, 9, 1, 32),
                kAudioHardwareUnknownPropertyError},
        SetCase{"NameOfADevice", 2, kAudioObjectPropertyName, Bytes(8, 0), kAudioHardwareUnknownPropertyError},
        SetCase{"PlugInObject", 1, kAudioDevicePropertyNominalSampleRate, bytesOf(48000.0),
                kAudioHardwareUnknownPropertyError},
        SetCase{"Object6", 6, kAudioDevicePropertyNominalSampleRate, bytesOf(48000.0),
                kAudioHardwareUnknownPropertyError}),
    [](const testing::TestParamInfo<SetCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
}  // namespace ostrel::mictest
