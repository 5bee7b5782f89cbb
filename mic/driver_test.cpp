// The factory, the reference count and the slots that neither answer properties nor do IO.

#include <gtest/gtest.h>

#include "mic/testing/driver.h"

namespace ostrel::mictest {
namespace {

// The current count, read without changing it.
ULONG refCount(AudioServerPlugInDriverRef driver) {
    (*driver)->AddRef(driver);
    // Release returns the count after lowering it, so the pair reports the value from before the
    // AddRef. This holds at zero too: 0 goes to 1 and back to 0.
    return (*driver)->Release(driver);
}

TEST(Factory, HandsOutTheOneDriverForThePlugInTypeOnly) {
    AudioServerPlugInDriverRef driver = createDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_NE(*driver, nullptr);
    EXPECT_EQ((*driver)->_reserved, nullptr);
    const ULONG before = refCount(driver);
    EXPECT_EQ(OstrelMic_Create(nullptr, &kAudioServerPlugInTypeUUID), driver);
    EXPECT_EQ(refCount(driver), before);
    // The interface's UUID is one that QueryInterface accepts, but the factory answers to the
    // plug-in type alone.
    EXPECT_EQ(OstrelMic_Create(nullptr, &kAudioServerPlugInDriverInterfaceUUID), nullptr);
    EXPECT_EQ(OstrelMic_Create(nullptr, nullptr), nullptr);
}

TEST(QueryInterface, AcceptsTheDriverInterfaceAndIUnknown) {
    AudioServerPlugInDriverRef driver = createDriver();
    for (const CFUUIDBytes& uuid : {kAudioServerPlugInDriverInterfaceUUID, IUnknownUUID}) {
        const ULONG before = refCount(driver);
        void* result = nullptr;
        EXPECT_EQ((*driver)->QueryInterface(driver, uuid, &result), S_OK);
        EXPECT_EQ(result, driver);
        // Each successful query takes a reference that this test does not give back, so the count
        // stays raised afterwards. That is why counts are compared with a reading taken just
        // before, not with fixed numbers.
        EXPECT_EQ(refCount(driver), before + 1);
    }
}

TEST(QueryInterface, RefusesOtherInterfacesAndBadCallers) {
    AudioServerPlugInDriverRef driver = createDriver();
    const ULONG before = refCount(driver);
    void* result = nullptr;
    // The reverse of the factory's rule: the type UUID is refused here. The out pointer is written
    // only on success, so result stays null.
    EXPECT_EQ((*driver)->QueryInterface(driver, kAudioServerPlugInTypeUUID, &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ((*driver)->QueryInterface(driver, IUnknownUUID, nullptr), kAudioHardwareBadObjectError);
    AudioServerPlugInDriverInterface* table = *driver;
    // The address of a local copy leads to the same table but is not the driver's own reference,
    // and it must be refused.
    EXPECT_EQ((*driver)->QueryInterface(&table, IUnknownUUID, &result), kAudioHardwareBadObjectError);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(refCount(driver), before);
}

TEST(ReferenceCount, CountsUpAndStopsAtZero) {
    AudioServerPlugInDriverRef driver = createDriver();
    // Drains references left by tests that ran earlier in the process. The bound ends the loop
    // even if Release stopped lowering the count.
    for (int i = 0; i < 1000 && refCount(driver) > 0; ++i) (*driver)->Release(driver);
    ASSERT_EQ(refCount(driver), 0u);
    // The count is unsigned, so a decrement at zero would wrap to a huge value; Release has to
    // leave it at zero.
    EXPECT_EQ((*driver)->Release(driver), 0u);
    EXPECT_EQ((*driver)->AddRef(driver), 1u);
    EXPECT_EQ((*driver)->AddRef(driver), 2u);
    EXPECT_EQ((*driver)->Release(driver), 1u);
    EXPECT_EQ((*driver)->Release(driver), 0u);
    EXPECT_EQ((*driver)->Release(driver), 0u);
    // The driver still answers: nothing was freed.
    const AudioObjectPropertyAddress alive{kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0};
    EXPECT_TRUE((*driver)->HasProperty(driver, 2, 0, &alive));
}

TEST(DriverSlots, FixedTreeAndClientSlots) {
    AudioServerPlugInDriverRef driver = createDriver();
    auto& api = **driver;
    AudioServerPlugInDriverInterface* table = *driver;
    auto other = &table;
    AudioObjectID created = 0;
    EXPECT_EQ(api.CreateDevice(driver, nullptr, nullptr, &created), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(api.DestroyDevice(driver, 2), kAudioHardwareUnsupportedOperationError);
    AudioServerPlugInClientInfo client{7, 1234, 1, nullptr};
    for (AudioObjectID object : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
        // Only 2 and 4 are devices; the other identifiers, 0 included, are refused.
        const OSStatus expected = object == 2 || object == 4 ? 0 : kAudioHardwareBadObjectError;
        EXPECT_EQ(api.AddDeviceClient(driver, object, &client), expected) << object;
        EXPECT_EQ(api.RemoveDeviceClient(driver, object, &client), expected) << object;
        // The client is not recorded, so a host that names none is answered the same way.
        EXPECT_EQ(api.AddDeviceClient(driver, object, nullptr), expected) << object;
        EXPECT_EQ(api.RemoveDeviceClient(driver, object, nullptr), expected) << object;
    }
    EXPECT_EQ(api.PerformDeviceConfigurationChange(driver, 2, 1, nullptr), 0);
    EXPECT_EQ(api.AbortDeviceConfigurationChange(driver, 4, 1, nullptr), 0);
    // The refusal comes before the host pointer is stored and the ring cleared, so the shared
    // state is left as it was.
    EXPECT_EQ(api.Initialize(other, nullptr), kAudioHardwareBadObjectError);
}

}  // namespace
}  // namespace ostrel::mictest
