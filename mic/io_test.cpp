// The loopback on one thread, cycle by cycle, with a clock that moves only when told:
// priming, the cushion, underruns, restarts, resynchronisation, the shared clock and the
// running-state notifications.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mic/testing/driver.h"
#include "mic/testing/manual_clock.h"
#include "tests/support/print_case.h"

namespace ostrel::mictest {
namespace {

// The device identifiers the IO slots accept. The DoIOOperation calls pair them with streams 3 and
// 5, and the refusal test below uses those stream numbers as objects that are not devices.
constexpr AudioObjectID kMic = 2, kFeed = 4;
// The starting host time is far from zero, so a stamp that reported time since the anchor instead
// of absolute host time would fail the comparisons with kStart plus an offset.
constexpr UInt64 kStart = 5'000'000'000;

using Frames = std::vector<float>;

// Silence is exactly 0.0f, so padding and unprimed cycles can be compared for equality.
Frames zeros(size_t n) { return Frames(n, 0.0f); }

// Frames numbered first, first + 1, ... (never 0, which is silence).
Frames numbered(float first, size_t n) {
    // Floats hold whole numbers exactly up to 16777216, and the longest test here reaches frame
    // 102496, so comparing frames with == is exact. Each value tells which written frame was
    // heard.
    Frames f(n);
    for (size_t i = 0; i < n; ++i) f[i] = first + float(i);
    return f;
}

// The left side is taken by value and extended, so expected output can be written as a sum of
// pieces, such as the last frames followed by padding.
Frames operator+(Frames a, const Frames& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Drives the driver through its function table as a host would. The feed writes numbered frames,
// the microphone reads them back, and the numbers show what was skipped, repeated or silenced.
// Ring positions outlive a test, but starting the stopped microphone puts its reader at the
// writer, so each test can number its own frames from 1.
class LoopbackIO : public testing::Test {
protected:
    // A driver reference points to a pointer to the function table, hence the double dereference
    // that gives api below.
    AudioServerPlugInDriverRef driver = createDriver();
    AudioServerPlugInDriverInterface& api = **driver;
    RecordingHost host;
    // Grows only in feed, so it is also the writer's position counted from the start of the test,
    // provided that all writing goes through feed.
    float written = 0;  // frames written by this test; the next frame is numbered written + 1

    // The order matters. The timebase is set before Initialize, which takes the clock rate.
    // Initialize installs this test's host before stopAll, so late stop notifications reach a live
    // object. The list is cleared last, because those stops may have added to it.
    void SetUp() override {
        setTimebase(1, 1);
        setHostTime(kStart);
        makeRecording(host);
        ASSERT_EQ(api.Initialize(driver, &host.table), 0);
        stopAll();
        host.notifications.clear();
    }
    // Runs while the host member still exists, so the notifications of these last stops have
    // somewhere to go.
    void TearDown() override { stopAll(); }

    // Asks through the property slot, so the tests check the running state that a host would see.
    // The value starts at 9, so an answer that was never written does not count as running.
    bool running(AudioObjectID device) {
        const AudioObjectPropertyAddress address{kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
                                                 0};
        UInt32 value = 9, size = 0;
        EXPECT_EQ(api.GetPropertyData(driver, device, 0, &address, 0, nullptr, 4, &size, &value), 0);
        return value == 1;
    }
    // Running is counted per start, so one stop may not be enough. The limit of 100 ends the loop
    // even if a device never reports that it has stopped.
    void stopAll() {
        for (AudioObjectID device : {kMic, kFeed})
            for (int i = 0; i < 100 && running(device); ++i) api.StopIO(driver, device, 1);
    }
    // A failed ASSERT in a helper leaves only the helper, not the test, so the test goes on after
    // a refused start and may report further failures.
    void start(AudioObjectID device) { ASSERT_EQ(api.StartIO(driver, device, 1), 0); }
    void stop(AudioObjectID device) { ASSERT_EQ(api.StopIO(driver, device, 1), 0); }

    // The feed plays the next n numbered frames.
    void feed(size_t n) {
        // Numbering continues across calls: feed(2000) and then feed(512) writes 1 to 2000 and
        // then 2001 to 2512. The feed device need not be started for this, and several tests never
        // start it.
        Frames f = numbered(written + 1, n);
        ASSERT_EQ(api.DoIOOperation(driver, kFeed, 5, 1, kAudioServerPlugInIOOperationWriteMix, UInt32(n), nullptr,
                                    f.data(), nullptr),
                  0);
        // Reached only when the write succeeded, since the ASSERT above returns early. A refused
        // write therefore uses up no numbers.
        written += float(n);
    }
    Frames record(size_t n) {
        // Prefilled with -1, which is neither silence nor a numbered frame, so any frame the
        // driver leaves unwritten shows up in the comparison.
        Frames f(n, -1.0f);
        EXPECT_EQ(api.DoIOOperation(driver, kMic, 3, 1, kAudioServerPlugInIOOperationReadInput, UInt32(n), nullptr,
                                    f.data(), nullptr),
                  0);
        return f;
    }
    struct Stamp {
        Float64 sampleTime;
        UInt64 hostTime, seed;
    };
    Stamp zeroTimeStamp(AudioObjectID device) {
        // The preset values differ from a correct answer: sample times are never negative, and the
        // tests expect seed 1 and host times from kStart on.
        Stamp s{-1, 0, 0};
        EXPECT_EQ(api.GetZeroTimeStamp(driver, device, 1, &s.sampleTime, &s.hostTime, &s.seed), 0);
        return s;
    }
};

TEST_F(LoopbackIO, MicrophoneIsSilentWithNothingWritten) {
    start(kMic);
    start(kFeed);
    // Several cycles, because a reader that primed itself on an empty ring or ran past the writer
    // could still get the first one right.
    for (int cycle = 0; cycle < 8; ++cycle) EXPECT_EQ(record(512), zeros(512)) << cycle;
}

TEST_F(LoopbackIO, PlaysInOrderOnceBufferAndCushionWait) {
    start(kFeed);
    start(kMic);
    Frames heard;
    // The third cycle finds 1536 frames waiting, at least the 1472 needed, and plays 1 to 512.
    // From then on each cycle adds 512 and takes 512, so 1536 are waiting before each read and the
    // delay stays at 1024 frames.
    for (int cycle = 0; cycle < 100; ++cycle) {
        feed(512);
        heard = heard + record(512);
    }
    // Two cycles of silence (512 and 1024 frames waiting), then every frame without a gap.
    EXPECT_EQ(heard, zeros(1024) + numbered(1, 100 * 512 - 1024));
}

struct PrimeCase {
    std::string name;
    // Frames written before the single read of 512.
    size_t waiting;
    bool plays;
};
using ostrel::test::PrintTo;  // the cases print as their name

class Priming : public LoopbackIO, public testing::WithParamInterface<PrimeCase> {};

TEST_P(Priming, StartsAtBufferPlusCushion) {
    // The microphone starts before the feed writes. Started afterwards, its reader would begin at
    // the write position and find nothing waiting.
    start(kMic);
    // The limit is the 512 frames being read plus a cushion of 960, so 1472. The case of 9000
    // stays under the 10112 at which the reader would jump, so it still begins at frame 1.
    feed(GetParam().waiting);
    EXPECT_EQ(record(512), GetParam().plays ? numbered(1, 512) : zeros(512));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Waiting, Priming,
                         testing::Values(PrimeCase{"OneShort", 1471, false}, PrimeCase{"Exactly", 1472, true},
                                         PrimeCase{"Plenty", 9000, true}),
                         [](const testing::TestParamInfo<PrimeCase>& info) { return info.param.name; });
// clang-format on

TEST_F(LoopbackIO, TailAfterTheFeedStopsThenWaitsForTheCushionAgain) {
    // The 1472 frames are needed only to begin. Once playing, the reader goes on with 1488, 976
    // and then 464 waiting. The read that runs short ends the playing state, so 1471 new frames
    // are again one too few.
    start(kMic);
    feed(2000);
    EXPECT_EQ(record(512), numbered(1, 512));
    EXPECT_EQ(record(512), numbered(513, 512));
    EXPECT_EQ(record(512), numbered(1025, 512));
    EXPECT_EQ(record(512), numbered(1537, 464) + zeros(48));  // the last frames, padded
    EXPECT_EQ(record(512), zeros(512));
    feed(1471);
    EXPECT_EQ(record(512), zeros(512));
    feed(1);
    EXPECT_EQ(record(512), numbered(2001, 512));
}

TEST_F(LoopbackIO, RestartedMicrophoneBeginsAtTheWritePosition) {
    start(kFeed);
    start(kMic);
    // The writer goes to 2000 and, while the microphone is stopped, to 7000. The restart puts the
    // reader there and drops the playing state, so the next audible frame is 7001, once 1472 more
    // have arrived.
    feed(2000);
    EXPECT_EQ(record(512), numbered(1, 512));
    stop(kMic);
    feed(5000);
    start(kMic);
    EXPECT_EQ(record(512), zeros(512));  // what was written while stopped is not played
    feed(1472);
    EXPECT_EQ(record(512), numbered(7001, 512));
}

TEST_F(LoopbackIO, JumpsToCushionWhenTwentyThousandFramesBehind) {
    // The jump goes to 960 frames before the writer, position 19552, so frames 19553 to 20064 play
    // at once. Jumping does not end the playing state: 960 waiting would be too few to begin, but
    // they are enough to go on. The second read takes the remaining 448 and pads 64.
    start(kMic);
    feed(1472);
    EXPECT_EQ(record(512), numbered(1, 512));
    feed(19040);  // the reader at frame 512 is now 20000 behind the writer at 20512
    EXPECT_EQ(record(512), numbered(20512 - 960 + 1, 512));
    EXPECT_EQ(record(512), numbered(20065, 448) + zeros(64));
}

TEST_F(LoopbackIO, ResynchronisesBeforePrimingToo) {
    // Here the reader has not begun to play when it falls behind. It jumps to position 19040, and
    // the 960 frames left are fewer than the 1472 needed to begin. Another 512 make exactly 1472,
    // so frame 19041 is the first one heard.
    start(kMic);
    feed(20000);
    EXPECT_EQ(record(512), zeros(512));  // 960 waiting after the jump: not yet primed
    feed(512);
    EXPECT_EQ(record(512), numbered(20000 - 960 + 1, 512));
}

struct ResyncCase {
    std::string name;
    // Frames waiting at the moment of the second read, counted from a reader that is already
    // playing.
    size_t behind;
    bool jumps;
};

class ResyncThreshold : public LoopbackIO, public testing::WithParamInterface<ResyncCase> {};

TEST_P(ResyncThreshold, DropsOnlyBeyondBufferPlus9600) {
    // The first read leaves 960 frames waiting, so feeding behind - 960 more makes the distance
    // exactly the case's value.
    start(kMic);
    feed(1472);
    ASSERT_EQ(record(512), numbered(1, 512));
    feed(GetParam().behind - 960);
    // At 10112 the reader simply continues with frame 513. At 10113 the writer stands at 10625,
    // the reader jumps to 9665, and the next frame is 9666.
    const float next = GetParam().jumps ? float(512 + GetParam().behind - 960 + 1) : 513.0f;
    EXPECT_EQ(record(512), numbered(next, 512));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Behind, ResyncThreshold,
                         testing::Values(ResyncCase{"AtThreshold", 10112, false},
                                         ResyncCase{"OneBeyond", 10113, true}),
                         [](const testing::TestParamInfo<ResyncCase>& info) { return info.param.name; });
// clang-format on

TEST_F(LoopbackIO, InitializeClearsTheRingButKeepsThePositions) {
    // Reader and writer stay at 0 and 2000 across the second Initialize, so the old distance still
    // primes the first read. Positions 0 to 1999 are now silent. The fourth read covers 1536 to
    // 2047, which is 464 silent frames and then frames 2001 to 2048.
    start(kMic);
    feed(2000);
    ASSERT_EQ(api.Initialize(driver, &host.table), 0);
    EXPECT_EQ(record(512), zeros(512));  // primed on frames that are now silence
    feed(512);
    EXPECT_EQ(record(512), zeros(512));
    EXPECT_EQ(record(512), zeros(512));
    EXPECT_EQ(record(512), zeros(464) + numbered(2001, 48));  // the first frames written since
}

TEST_F(LoopbackIO, OnlyTheDevicesOwnOperationMovesAudio) {
    start(kMic);
    // Long enough to prime the reader: if the microphone's write had moved audio, the 512 frames
    // recorded below would be numbered and not silent.
    Frames f = numbered(1, 2000);
    // The microphone's write and the feed's read do nothing.
    EXPECT_EQ(
        api.DoIOOperation(driver, kMic, 3, 1, kAudioServerPlugInIOOperationWriteMix, 2000, nullptr, f.data(), nullptr),
        0);
    // The feed's read must leave the buffer as it was, not fill it with silence, so the buffer
    // holds values other than zero.
    Frames untouched = numbered(7, 512);
    EXPECT_EQ(api.DoIOOperation(driver, kFeed, 5, 1, kAudioServerPlugInIOOperationReadInput, 512, nullptr,
                                untouched.data(), nullptr),
              0);
    EXPECT_EQ(untouched, numbered(7, 512));
    EXPECT_EQ(record(512), zeros(512));

    struct {
        AudioObjectID device;
        UInt32 operation;
        bool willDo;
    } const pairs[] = {{kMic, kAudioServerPlugInIOOperationReadInput, true},
                       {kFeed, kAudioServerPlugInIOOperationWriteMix, true},
                       {kMic, kAudioServerPlugInIOOperationWriteMix, false},
                       {kFeed, kAudioServerPlugInIOOperationReadInput, false},
                       {kMic, fourCC("mixo"), false}};
    // An operation the device does not perform is still a successful question: the status is 0 and
    // only willDo says no. The in-place answer is 1 either way.
    for (const auto& p : pairs) {
        Boolean willDo = 7, inPlace = 7;
        EXPECT_EQ(api.WillDoIOOperation(driver, p.device, 1, p.operation, &willDo, &inPlace), 0);
        EXPECT_EQ(bool(willDo), p.willDo) << p.device << " " << p.operation;
        EXPECT_EQ(inPlace, 1);
    }
}

TEST_F(LoopbackIO, IOSlotsRefuseOtherObjectsAndDrivers) {
    // A second reference to the very same function table. The driver is recognised by the
    // reference itself and not by the table it leads to, so this one must be refused although
    // calls through it would work.
    AudioServerPlugInDriverInterface* table = *driver;
    auto other = &table;
    Float64 sampleTime;
    UInt64 hostTime, seed;
    Boolean willDo, inPlace;
    float buffer[512] = {};
    // Identifiers 3 and 5 are streams. They exist in the property tree, but only devices can do
    // IO.
    for (AudioObjectID object : {0u, 1u, 3u, 5u, 6u}) {
        EXPECT_EQ(api.StartIO(driver, object, 1), kAudioHardwareBadObjectError);
        EXPECT_EQ(api.StopIO(driver, object, 1), kAudioHardwareBadObjectError);
        EXPECT_EQ(api.GetZeroTimeStamp(driver, object, 1, &sampleTime, &hostTime, &seed), kAudioHardwareBadObjectError);
        EXPECT_EQ(api.WillDoIOOperation(driver, object, 1, kAudioServerPlugInIOOperationReadInput, &willDo, &inPlace),
                  kAudioHardwareBadObjectError);
        EXPECT_EQ(api.DoIOOperation(driver, object, 3, 1, kAudioServerPlugInIOOperationReadInput, 512, nullptr, buffer,
                                    nullptr),
                  kAudioHardwareBadObjectError);
    }
    EXPECT_EQ(api.StartIO(other, kMic, 1), kAudioHardwareBadObjectError);
    EXPECT_EQ(api.StopIO(other, kMic, 1), kAudioHardwareBadObjectError);
    EXPECT_EQ(api.GetZeroTimeStamp(other, kMic, 1, &sampleTime, &hostTime, &seed), kAudioHardwareBadObjectError);
    EXPECT_EQ(api.WillDoIOOperation(other, kMic, 1, kAudioServerPlugInIOOperationReadInput, &willDo, &inPlace),
              kAudioHardwareBadObjectError);
    EXPECT_EQ(
        api.DoIOOperation(other, kFeed, 5, 1, kAudioServerPlugInIOOperationWriteMix, 512, nullptr, buffer, nullptr),
        kAudioHardwareBadObjectError);
    // A refused start must neither count as a client nor announce anything.
    EXPECT_FALSE(running(kMic));
    EXPECT_TRUE(host.notifications.empty());
}

// Whatever pointers the host passes, the answer is a status code: a null out-pointer or a
// null buffer for an operation that moves audio is refused, and nothing is written or moved.
struct NullCall {
    std::string name;
    // A plain function pointer, so the lambdas in the table cannot capture. They receive the
    // driver and a buffer as arguments and reach their out-values through the globals below.
    OSStatus (*call)(AudioServerPlugInDriverRef driver, Float32* buffer);
    OSStatus status;
};

// What a call could write to, filled with values no answer has.
Float64 gSampleTime;
// Globals keep their values from one case to the next, so the test resets them before each call.
UInt64 gHostTime, gSeed;
Boolean gWillDo, gInPlace;

class NullPointers : public LoopbackIO, public testing::WithParamInterface<NullCall> {};

TEST_P(NullPointers, AreRefusedAndNothingIsWrittenOrMoved) {
    const NullCall& c = GetParam();
    // Both devices run, so a refusal can come only from the arguments and not from a stopped
    // device.
    start(kMic);
    start(kFeed);
    gSampleTime = -7, gHostTime = gSeed = 7, gWillDo = gInPlace = 7;
    // Numbered from 9000, far from the frames 1 to 1472 fed later, so samples that slipped into
    // the ring from this buffer would be recognised.
    Frames buffer = numbered(9000, 512);
    EXPECT_EQ(c.call(driver, buffer.data()), c.status);
    EXPECT_EQ(gSampleTime, -7.0);
    EXPECT_EQ(gHostTime, 7u);
    EXPECT_EQ(gSeed, 7u);
    EXPECT_EQ(gWillDo, 7);
    EXPECT_EQ(gInPlace, 7);
    EXPECT_EQ(buffer, numbered(9000, 512));
    // Neither ring position moved: the cushion builds from the first frame written here.
    feed(1472);
    EXPECT_EQ(record(512), numbered(1, 512));
}

constexpr UInt32 kRead = kAudioServerPlugInIOOperationReadInput, kWrite = kAudioServerPlugInIOOperationWriteMix;
constexpr OSStatus kIllegal = kAudioHardwareIllegalOperationError;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    IOSlots, NullPointers,
    testing::Values(
        NullCall{"StampWithoutSampleTime",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     // The remaining out-pointers are valid on purpose: the driver must check all
                     // three before it writes any, or gHostTime and gSeed would no longer be 7.
                     return (*d)->GetZeroTimeStamp(d, kMic, 1, nullptr, &gHostTime, &gSeed);
                 },
                 kIllegal},
        NullCall{"StampWithoutHostTime",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     return (*d)->GetZeroTimeStamp(d, kFeed, 1, &gSampleTime, nullptr, &gSeed);
                 },
                 kIllegal},
        NullCall{"StampWithoutSeed",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     return (*d)->GetZeroTimeStamp(d, kMic, 1, &gSampleTime, &gHostTime, nullptr);
                 },
                 kIllegal},
        NullCall{"StampWithoutAnyOut",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     return (*d)->GetZeroTimeStamp(d, kFeed, 1, nullptr, nullptr, nullptr);
                 },
                 kIllegal},
        NullCall{"StampOfNoDeviceIsABadObjectFirst",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     // Object 3 is a stream. With both the object and the pointers wrong, the
                     // object's error must win.
                     return (*d)->GetZeroTimeStamp(d, 3, 1, nullptr, nullptr, nullptr);
                 },
                 kAudioHardwareBadObjectError},
        NullCall{"WillDoWithoutWillDo",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     return (*d)->WillDoIOOperation(d, kMic, 1, kRead, nullptr, &gInPlace);
                 },
                 kIllegal},
        NullCall{"WillDoWithoutInPlace",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     return (*d)->WillDoIOOperation(d, kFeed, 1, kWrite, &gWillDo, nullptr);
                 },
                 kIllegal},
        NullCall{"WillDoOfAnUnknownOperationWithoutOuts",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     // The pointers are checked before the operation is looked at, so an operation
                     // the driver does not know is no excuse for null outs.
                     return (*d)->WillDoIOOperation(d, kMic, 1, fourCC("zzzz"), nullptr, nullptr);
                 },
                 kIllegal},
        NullCall{"FeedWriteWithoutBuffer",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     return (*d)->DoIOOperation(d, kFeed, 5, 1, kWrite, 512, nullptr, nullptr, nullptr);
                 },
                 kIllegal},
        NullCall{"MicrophoneReadWithoutBuffer",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     return (*d)->DoIOOperation(d, kMic, 3, 1, kRead, 512, nullptr, nullptr, nullptr);
                 },
                 kIllegal},
        NullCall{"EmptyReadWithoutBuffer",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     // Zero frames would touch no memory, yet the null buffer is still refused:
                     // the check depends on the operation and not on the frame count.
                     return (*d)->DoIOOperation(d, kMic, 3, 1, kRead, 0, nullptr, nullptr, nullptr);
                 },
                 kIllegal},
        // An operation that moves no audio never looks at the buffer.
        NullCall{"UnknownOperationWithoutBuffer",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     return (*d)->DoIOOperation(d, kMic, 3, 1, fourCC("zzzz"), 512, nullptr, nullptr, nullptr);
                 },
                 0},
        NullCall{"FeedReadWithoutBuffer",
                 [](AudioServerPlugInDriverRef d, Float32*) {
                     return (*d)->DoIOOperation(d, kFeed, 5, 1, kRead, 512, nullptr, nullptr, nullptr);
                 },
                 0},
        // The operation's own buffer with an unknown operation: untouched.
        NullCall{"UnknownOperationWithABuffer",
                 [](AudioServerPlugInDriverRef d, Float32* buffer) {
                     return (*d)->DoIOOperation(d, kFeed, 5, 1, fourCC("zzzz"), 512, nullptr, buffer, nullptr);
                 },
                 0}),
    [](const testing::TestParamInfo<NullCall>& info) { return info.param.name; });
// clang-format on

// Cycles of no frames change nothing; one larger than the ring keeps its newest frames, in order.
TEST_F(LoopbackIO, EmptyAndHugeCyclesKeepTheRingInOrder) {
    start(kMic);
    // The empty cycles need a real address, since a null buffer is refused even for zero frames.
    // The value must stay -1 through both calls.
    float spare = -1;
    EXPECT_EQ(
        api.DoIOOperation(driver, kFeed, 5, 1, kAudioServerPlugInIOOperationWriteMix, 0, nullptr, &spare, nullptr), 0);
    EXPECT_EQ(
        api.DoIOOperation(driver, kMic, 3, 1, kAudioServerPlugInIOOperationReadInput, 0, nullptr, &spare, nullptr), 0);
    EXPECT_EQ(spare, -1.0f);
    feed(1472);
    EXPECT_EQ(record(512), numbered(1, 512));

    // A read far larger than what waits plays what there is and pads the rest with silence.
    EXPECT_EQ(record(100000), numbered(513, 960) + zeros(100000 - 960));
    feed(100000);  // wraps the ring more than once
    feed(512);
    // Far behind: the reader jumps to 960 frames before the writer and waits for its cushion.
    EXPECT_EQ(record(512), zeros(512));
    // The writer was at 101984 when the reader jumped to 101024. These 512 frames bring the
    // waiting count from 960 to 1472, so playing begins.
    feed(512);
    // Traced: 102496 written, less 512 and 960, plus 1, gives frame 101025.
    const float first = written - 512 - 960 + 1;
    EXPECT_EQ(record(512), numbered(first, 512));
}

TEST_F(LoopbackIO, NotifiesOnFirstStartAndLastStopOnly) {
    // Each device keeps its own count, so the second round must behave like the first. Both starts
    // use client number 1 and still count as two, which is why the first stop leaves the device
    // running.
    for (AudioObjectID device : {kMic, kFeed}) {
        host.notifications.clear();
        start(device);
        start(device);
        ASSERT_EQ(host.notifications.size(), 1u);
        EXPECT_TRUE(running(device));
        stop(device);
        EXPECT_EQ(host.notifications.size(), 1u);
        EXPECT_TRUE(running(device));
        stop(device);
        EXPECT_FALSE(running(device));
        stop(device);  // one too many changes nothing
        ASSERT_EQ(host.notifications.size(), 2u);
        for (const Notification& n : host.notifications) {
            EXPECT_EQ(n.object, device);
            EXPECT_EQ(n.address.mSelector, kAudioDevicePropertyDeviceIsRunning);
            EXPECT_EQ(n.address.mScope, kAudioObjectPropertyScopeGlobal);
            EXPECT_EQ(n.address.mElement, kAudioObjectPropertyElementMain);
        }
    }
}

TEST_F(LoopbackIO, WithoutAHostNotificationsAreSkipped) {
    // A null host replaces the one SetUp installed. Starting and stopping must still succeed and
    // change the running state, with nobody to tell.
    ASSERT_EQ(api.Initialize(driver, nullptr), 0);
    start(kMic);
    EXPECT_TRUE(running(kMic));
    stop(kMic);
    EXPECT_FALSE(running(kMic));
    EXPECT_TRUE(host.notifications.empty());
}

// One period of 16384 frames at 48 kHz is 341333333.3 ns.
constexpr UInt64 kPeriodNs = 341333333;

TEST_F(LoopbackIO, ClockAnchorMovesOnlyWhenNeitherDeviceRuns) {
    start(kMic);
    // One and a half periods after the start. Had a later start moved the anchor here, the stamp
    // would fall back to sample time 0.
    setHostTime(kStart + 3 * kPeriodNs / 2);
    EXPECT_EQ(zeroTimeStamp(kFeed).hostTime, kStart + kPeriodNs);

    start(kFeed);  // the microphone runs: the anchor stays
    stop(kMic);
    start(kMic);  // the feed runs: the anchor stays
    EXPECT_EQ(zeroTimeStamp(kMic).hostTime, kStart + kPeriodNs);
    EXPECT_EQ(zeroTimeStamp(kMic).sampleTime, 16384.0);

    stop(kMic);
    stop(kFeed);
    // Ten real periods last about 3 ns longer than ten times the truncated constant. The extra
    // 12345 ns carries the clock safely past the tenth boundary.
    const UInt64 later = kStart + 10 * kPeriodNs + 12345;
    setHostTime(later);
    EXPECT_EQ(zeroTimeStamp(kMic).sampleTime, 10 * 16384.0);  // stopping leaves the clock running
    // Neither device runs at this point, so this start sets a new anchor at the current host time,
    // and the microphone sees it too because the clock is shared.
    start(kFeed);
    Stamp restarted = zeroTimeStamp(kMic);
    EXPECT_EQ(restarted.sampleTime, 0.0);
    EXPECT_EQ(restarted.hostTime, later);
}

struct StampCase {
    std::string name;
    std::uint32_t numer, denom;
    // Elapsed time and hostOffset are in host ticks, which are nanoseconds only when the timebase
    // is 1/1.
    UInt64 elapsed;
    Float64 sampleTime;
    UInt64 hostOffset;
};

class ZeroTimeStamp : public LoopbackIO, public testing::WithParamInterface<StampCase> {};

TEST_P(ZeroTimeStamp, ReportsWholePeriodsSinceTheAnchor) {
    const StampCase& c = GetParam();
    // SetUp has already initialised with a timebase of 1/1. The new one takes effect through the
    // second Initialize, and the start then sets the anchor at kStart.
    setTimebase(c.numer, c.denom);
    ASSERT_EQ(api.Initialize(driver, &host.table), 0);
    start(kFeed);
    setHostTime(kStart + c.elapsed);
    for (AudioObjectID device : {kMic, kFeed}) {
        // Partial periods are dropped: 341333333 ns is a fraction short of a period and gives 0,
        // while 512000000 ns gives one period. Exactly three periods of 8192000 ticks give all
        // three. The seed stays 1.
        Stamp s = zeroTimeStamp(device);
        EXPECT_EQ(s.sampleTime, c.sampleTime);
        EXPECT_EQ(s.hostTime, kStart + c.hostOffset);
        EXPECT_EQ(s.seed, 1u);
    }
}

// 125/3 is a timebase of 24 MHz: 500 ticks a frame, 8192000 a period.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Timebases, ZeroTimeStamp,
    testing::Values(StampCase{"AtTheAnchor", 1, 1, 0, 0.0, 0},
                    StampCase{"JustBeforeOnePeriod", 1, 1, kPeriodNs, 0.0, 0},
                    StampCase{"OneAndAHalfPeriods", 1, 1, 512000000, 16384.0, kPeriodNs},
                    StampCase{"Ticks24MHzOneAndAHalfPeriods", 125, 3, 12288000, 16384.0, 8192000},
                    StampCase{"Ticks24MHzThreePeriods", 125, 3, 3 * 8192000, 49152.0, 3 * 8192000}),
    [](const testing::TestParamInfo<StampCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
}  // namespace ostrel::mictest
