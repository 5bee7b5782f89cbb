// The declarations against the values the audio server uses, and the host clock.

#include <gtest/gtest.h>

#include <ctime>

#include "platform/coreaudio/host_clock.h"
#include "platform/coreaudio/plugin_interface.h"

namespace {

TEST(CoreAudioInterface, FourCharacterCodesAreBigEndian) {
    // The first character takes the highest byte: '!' is 0x21, 'o' 0x6F, 'b' 0x62 and 'j' 0x6A,
    // which together make 0x216F626A.
    EXPECT_EQ(kAudioHardwareBadObjectError, 0x216F626A);
    EXPECT_EQ(kAudioHardwareUnknownPropertyError, 0x77686F3F);
    EXPECT_EQ(kAudioStreamPropertyPhysicalFormat, 0x70667420u);
    EXPECT_EQ(kAudioChannelLayoutTag_Mono, 0x00640001u);
    EXPECT_EQ(static_cast<std::uint32_t>(E_NOINTERFACE), 0x80000004u);
}

TEST(CoreAudioInterface, DriverTableHasTheSlotOrderOfTheAudioServer) {
    // Slot n sits at n pointer widths from the start; the host calls by position.
    auto slot = [](auto member) {
        AudioServerPlugInDriverInterface table{};
        return (reinterpret_cast<const char*>(&(table.*member)) - reinterpret_cast<const char*>(&table)) /
               sizeof(void*);
    };
    EXPECT_EQ(slot(&AudioServerPlugInDriverInterface::QueryInterface), 1u);
    EXPECT_EQ(slot(&AudioServerPlugInDriverInterface::Initialize), 4u);
    EXPECT_EQ(slot(&AudioServerPlugInDriverInterface::HasProperty), 11u);
    EXPECT_EQ(slot(&AudioServerPlugInDriverInterface::SetPropertyData), 15u);
    EXPECT_EQ(slot(&AudioServerPlugInDriverInterface::StartIO), 16u);
    EXPECT_EQ(slot(&AudioServerPlugInDriverInterface::EndIOOperation), 22u);
    // EndIOOperation in slot 22 is the last, so the table is exactly 23 pointers long; a slot
    // added or lost anywhere changes the size even where no position is checked.
    EXPECT_EQ(sizeof(AudioServerPlugInDriverInterface), 23 * sizeof(void*));
    EXPECT_EQ(sizeof(AudioServerPlugInHostInterface), 5 * sizeof(void*));
}

TEST(CoreAudioInterface, StringsCompareExactlyAndNullMatchesNothing) {
    // a and same are separate objects with equal text, so their match has to come from comparing
    // characters and not from the shortcut for equal pointers.
    static constexpr CFConstantString a{"com.example"}, same{"com.example"}, upper{"COM.EXAMPLE"};
    EXPECT_TRUE(cfStringEquals(&a, &same));
    EXPECT_FALSE(cfStringEquals(&a, &upper));
    EXPECT_FALSE(cfStringEquals(&a, nullptr));
    // Two nulls are equal as pointers, so this holds only while the null check comes before that
    // shortcut.
    EXPECT_FALSE(cfStringEquals(nullptr, nullptr));
}

TEST(CoreAudioInterface, UuidsCompareByEveryByte) {
    CFUUIDBytes almost = IUnknownUUID;
    EXPECT_TRUE(uuidBytesEqual(almost, IUnknownUUID));
    // Changes one bit of the last byte, which a comparison that stopped short of 16 bytes would
    // miss.
    almost.bytes[15] ^= 1;
    EXPECT_FALSE(uuidBytesEqual(almost, IUnknownUUID));
    EXPECT_FALSE(uuidBytesEqual(kAudioServerPlugInTypeUUID, kAudioServerPlugInDriverInterfaceUUID));
}

TEST(HostClock, CountsNanosecondsOfTheMonotonicClock) {
    mach_timebase_info_data_t timebase{};
    ASSERT_EQ(mach_timebase_info(&timebase), 0);
    EXPECT_EQ(timebase.numer, 1u);
    EXPECT_EQ(timebase.denom, 1u);

    timespec before{}, after{};
    // The tick count is read between two readings of the same system clock, so it must lie between
    // them. This works without conversion because the timebase of 1 to 1 makes a tick a
    // nanosecond.
    clock_gettime(CLOCK_MONOTONIC, &before);
    std::uint64_t ticks = mach_absolute_time();
    clock_gettime(CLOCK_MONOTONIC, &after);
    auto ns = [](const timespec& t) { return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec); };
    EXPECT_LE(ns(before), ticks);
    EXPECT_LE(ticks, ns(after));
    // Equal readings are allowed, since two calls may fall on the same tick; only going backwards
    // fails.
    EXPECT_LE(ticks, mach_absolute_time());
}

}  // namespace
