/*
 * Walks a driver's objects from the plug-in object downwards and describes them as JSON.
 * listObjects first collects the object ids, then tries the whole property table on each object,
 * and finally asks the plug-in to translate the device UIDs it met back into ids. Reads go through
 * readProperty, which asks for the size, fetches the bytes and hands them to decode; the shape in
 * the table row decides how they are interpreted. An error from the driver becomes a status or a
 * null in the result and does not stop the listing.
 */
#include "tools/mic-host/listing.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace ostrel::michost {

namespace {

using nlohmann::json;

// How the bytes of a property are read.
enum class Shape { Number, Code, Text, Objects, Double, Range, ChannelPair, Layout, Format, RangedFormats };

// One row of the table below. The name becomes the JSON key, so two rows with the same name would
// overwrite each other; the shape must fit what the selector returns, as nothing checks it against
// the driver.
struct KnownProperty {
    const char* name;
    AudioObjectPropertySelector selector;
    Shape shape;
};

// Every property of the interface that this host knows how to read.
const KnownProperty kKnownProperties[] = {
    {"baseClass", kAudioObjectPropertyBaseClass, Shape::Code},
    {"class", kAudioObjectPropertyClass, Shape::Code},
    {"owner", kAudioObjectPropertyOwner, Shape::Number},
    {"name", kAudioObjectPropertyName, Shape::Text},
    {"manufacturer", kAudioObjectPropertyManufacturer, Shape::Text},
    {"ownedObjects", kAudioObjectPropertyOwnedObjects, Shape::Objects},
    {"controlList", kAudioObjectPropertyControlList, Shape::Objects},
    {"customPropertyInfoList", kAudioObjectPropertyCustomPropertyInfoList, Shape::Objects},
    {"deviceList", kAudioPlugInPropertyDeviceList, Shape::Objects},
    {"translateUIDToDevice", kAudioPlugInPropertyTranslateUIDToDevice, Shape::Number},
    {"resourceBundle", kAudioPlugInPropertyResourceBundle, Shape::Text},
    {"bundleID", kAudioPlugInPropertyBundleID, Shape::Text},
    {"streams", kAudioDevicePropertyStreams, Shape::Objects},
    {"deviceUID", kAudioDevicePropertyDeviceUID, Shape::Text},
    {"modelUID", kAudioDevicePropertyModelUID, Shape::Text},
    {"transportType", kAudioDevicePropertyTransportType, Shape::Code},
    {"relatedDevices", kAudioDevicePropertyRelatedDevices, Shape::Objects},
    {"clockDomain", kAudioDevicePropertyClockDomain, Shape::Code},
    {"deviceIsAlive", kAudioDevicePropertyDeviceIsAlive, Shape::Number},
    {"deviceIsRunning", kAudioDevicePropertyDeviceIsRunning, Shape::Number},
    {"deviceCanBeDefaultDevice", kAudioDevicePropertyDeviceCanBeDefaultDevice, Shape::Number},
    {"deviceCanBeDefaultSystemDevice", kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, Shape::Number},
    {"latency", kAudioDevicePropertyLatency, Shape::Number},
    {"safetyOffset", kAudioDevicePropertySafetyOffset, Shape::Number},
    {"nominalSampleRate", kAudioDevicePropertyNominalSampleRate, Shape::Double},
    {"availableNominalSampleRates", kAudioDevicePropertyAvailableNominalSampleRates, Shape::Range},
    {"isHidden", kAudioDevicePropertyIsHidden, Shape::Number},
    {"preferredChannelsForStereo", kAudioDevicePropertyPreferredChannelsForStereo, Shape::ChannelPair},
    {"preferredChannelLayout", kAudioDevicePropertyPreferredChannelLayout, Shape::Layout},
    {"zeroTimeStampPeriod", kAudioDevicePropertyZeroTimeStampPeriod, Shape::Number},
    {"isActive", kAudioStreamPropertyIsActive, Shape::Number},
    {"direction", kAudioStreamPropertyDirection, Shape::Number},
    {"terminalType", kAudioStreamPropertyTerminalType, Shape::Code},
    {"startingChannel", kAudioStreamPropertyStartingChannel, Shape::Number},
    {"virtualFormat", kAudioStreamPropertyVirtualFormat, Shape::Format},
    {"physicalFormat", kAudioStreamPropertyPhysicalFormat, Shape::Format},
    {"availableVirtualFormats", kAudioStreamPropertyAvailableVirtualFormats, Shape::RangedFormats},
    {"availablePhysicalFormats", kAudioStreamPropertyAvailablePhysicalFormats, Shape::RangedFormats},
};

// A selector that is not in the table falls back to the first row, so callers must pass one that
// is listed.
const KnownProperty& known(AudioObjectPropertySelector selector) {
    for (const KnownProperty& p : kKnownProperties)
        if (p.selector == selector) return p;
    return kKnownProperties[0];
}

// Spells a four-character code with its highest byte first: 0x676C6F62 gives "glob". A code of 0
// gives four NUL characters, not an empty string.
std::string codeText(UInt32 code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = char((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

// Reads a value at a byte offset. The copy avoids any demand on alignment, and a value that does
// not fit entirely comes back as zero: a UInt32 at offset 4 of a 4-byte buffer is 0.
template <typename T>
T at(const std::vector<unsigned char>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

json rangeJson(const AudioValueRange& r) { return {{"minimum", r.mMinimum}, {"maximum", r.mMaximum}}; }

json formatJson(const AudioStreamBasicDescription& f) {
    return {{"sampleRate", f.mSampleRate},
            {"formatID", codeText(f.mFormatID)},
            {"formatFlags", f.mFormatFlags},
            {"bytesPerPacket", f.mBytesPerPacket},
            {"framesPerPacket", f.mFramesPerPacket},
            {"bytesPerFrame", f.mBytesPerFrame},
            {"channelsPerFrame", f.mChannelsPerFrame},
            {"bitsPerChannel", f.mBitsPerChannel}};
}

// Depends on the buffer having been cut to what the driver wrote. Too few bytes give zeros in the
// single values and shorter or empty lists in the others.
json decode(Shape shape, const std::vector<unsigned char>& bytes) {
    switch (shape) {
    case Shape::Number: return at<UInt32>(bytes, 0);
    case Shape::Code: return codeText(at<UInt32>(bytes, 0));
    case Shape::Text: {
        // The bytes hold a string reference, not characters, so the text is fetched through it; no
        // text becomes a JSON null.
        const char* text = cfStringText(at<CFStringRef>(bytes, 0));
        return text ? json(text) : json(nullptr);
    }
    case Shape::Objects: {
        json list = json::array();
        // Ids are 4 bytes each and an incomplete one at the end is dropped: 10 bytes give the ids
        // at offsets 0 and 4.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) list.push_back(at<UInt32>(bytes, i));
        return list;
    }
    case Shape::Double: return at<Float64>(bytes, 0);
    case Shape::Range: {
        json list = json::array();
        for (size_t i = 0; i + sizeof(AudioValueRange) <= bytes.size(); i += sizeof(AudioValueRange))
            list.push_back(rangeJson(at<AudioValueRange>(bytes, i)));
        return list;
    }
    case Shape::ChannelPair: return json::array({at<UInt32>(bytes, 0), at<UInt32>(bytes, 4)});
    case Shape::Layout:
        // Only the three leading fields are shown; "descriptions" is the number of channel
        // descriptions, not their contents.
        return {
            {"tag", at<UInt32>(bytes, 0)}, {"bitmap", at<UInt32>(bytes, 4)}, {"descriptions", at<UInt32>(bytes, 8)}};
    case Shape::Format: return formatJson(at<AudioStreamBasicDescription>(bytes, 0));
    case Shape::RangedFormats: {
        json list = json::array();
        for (size_t i = 0; i + sizeof(AudioStreamRangedDescription) <= bytes.size();
             i += sizeof(AudioStreamRangedDescription)) {
            auto r = at<AudioStreamRangedDescription>(bytes, i);
            json entry = formatJson(r.mFormat);
            entry["sampleRateRange"] = rangeJson(r.mSampleRateRange);
            list.push_back(entry);
        }
        return list;
    }
    }
    return nullptr;
}

// On failure the value is null and the size 0, so a caller may compare values without looking at
// the status first.
struct Read {
    OSStatus status;
    json value;
    UInt32 size;
};

Read readProperty(AudioServerPlugInDriverRef driver, AudioObjectID object, const KnownProperty& p,
                  AudioObjectPropertyScope scope, UInt32 qualifierSize = 0, const void* qualifier = nullptr) {
    const AudioObjectPropertyAddress address{p.selector, scope, kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    // The size is asked with the same address and qualifier as the data, since it can depend on
    // both.
    OSStatus status = (*driver)->GetPropertyDataSize(driver, object, 0, &address, qualifierSize, qualifier, &size);
    if (status != kAudioHardwareNoError) return {status, nullptr, 0};
    // At least one byte is allocated so that the driver gets a usable pointer even for an empty
    // property; the size passed on stays 0.
    std::vector<unsigned char> bytes(size ? size : 1);
    UInt32 written = 0;
    status =
        (*driver)->GetPropertyData(driver, object, 0, &address, qualifierSize, qualifier, size, &written, bytes.data());
    if (status != kAudioHardwareNoError) return {status, nullptr, 0};
    // The driver may write less than it announced, and decode must not take the unused rest for
    // extra list items.
    bytes.resize(written);
    return {status, decode(p.shape, bytes), written};
}

json describeObject(AudioServerPlugInDriverRef driver, AudioObjectID object) {
    json properties = json::object();
    for (const KnownProperty& p : kKnownProperties) {
        const AudioObjectPropertyAddress global{p.selector, kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain};
        // Support is asked in the global scope alone, so that answer decides whether the property
        // appears at all.
        if (!(*driver)->HasProperty(driver, object, 0, &global)) continue;
        Read inGlobal = readProperty(driver, object, p, kAudioObjectPropertyScopeGlobal);
        json entry = {{"selector", codeText(p.selector)}, {"size", inGlobal.size}};
        if (inGlobal.status != kAudioHardwareNoError) entry["status"] = inGlobal.status;
        // Scope matters for a few properties; they are shown per scope.
        Read input = readProperty(driver, object, p, kAudioObjectPropertyScopeInput);
        Read output = readProperty(driver, object, p, kAudioObjectPropertyScopeOutput);
        // One value is shown when all three scopes agree. A device with streams [3, 4] globally,
        // [3] for input and [4] for output gets "scopes" instead. A scope whose read fails counts
        // as null, so it differs from one that returned a value.
        if (input.value == inGlobal.value && output.value == inGlobal.value) entry["value"] = inGlobal.value;
        else entry["scopes"] = {{"global", inGlobal.value}, {"input", input.value}, {"output", output.value}};
        Boolean settable = 0;
        // If the driver answers with an error, "settable" is left out rather than shown as false.
        if ((*driver)->IsPropertySettable(driver, object, 0, &global, &settable) == kAudioHardwareNoError)
            entry["settable"] = bool(settable);
        // The JSON object sorts its keys, so the output follows the names and not the order of the
        // table.
        properties[p.name] = entry;
    }
    return {{"id", object}, {"properties", properties}};
}

// Objects reachable from the plug-in through their owned objects, in the order found.
std::vector<AudioObjectID> objectTree(AudioServerPlugInDriverRef driver) {
    const KnownProperty& owned = known(kAudioObjectPropertyOwnedObjects);
    std::vector<AudioObjectID> order{kAudioObjectPlugInObject};
    std::set<AudioObjectID> seen{kAudioObjectPlugInObject};
    // The list grows while it is walked, which makes the search breadth-first; an index is used
    // because push_back may move the elements. If 1 owns 2, and 2 owns 3, 4 and 1, the order is 1,
    // 2, 3, 4, and the set of seen ids stops the loop back to 1.
    for (size_t i = 0; i < order.size(); ++i) {
        Read r = readProperty(driver, order[i], owned, kAudioObjectPropertyScopeGlobal);
        // An object that cannot list its owned objects stays in the result, only without
        // descendants.
        if (r.status != kAudioHardwareNoError) continue;
        for (const json& id : r.value)
            if (seen.insert(id.get<AudioObjectID>()).second) order.push_back(id.get<AudioObjectID>());
    }
    return order;
}

}  // namespace

nlohmann::json listObjects(AudioServerPlugInDriverRef driver) {
    json objects = json::array();
    std::vector<std::string> uids;
    for (AudioObjectID object : objectTree(driver)) {
        json described = describeObject(driver, object);
        const json& properties = described["properties"];
        if (properties.contains("deviceUID") && properties["deviceUID"]["value"].is_string())
            uids.push_back(properties["deviceUID"]["value"].get<std::string>());
        objects.push_back(described);
    }
    // The UID lookup needs a qualifier, so it is listed apart: each device's UID translated.
    const KnownProperty& translate = known(kAudioPlugInPropertyTranslateUIDToDevice);
    // Keyed by UID, so devices that share one also share an entry.
    json translations = json::object();
    for (const std::string& uid : uids) {
        CFConstantString text{uid.c_str()};
        // The qualifier is the address of the reference, not of the string itself. The string
        // object is local and borrows the characters of uid, so all of them must last until the
        // read returns.
        CFStringRef ref = &text;
        Read r = readProperty(driver, kAudioObjectPlugInObject, translate, kAudioObjectPropertyScopeGlobal, sizeof ref,
                              &ref);
        // A null means that the lookup failed; an id of 0 is the driver's own answer and is kept
        // as 0.
        translations[uid] = r.status == kAudioHardwareNoError ? r.value : json(nullptr);
    }
    return {{"objects", objects}, {"translateUIDToDevice", translations}};
}

}  // namespace ostrel::michost
