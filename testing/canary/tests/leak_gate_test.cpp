// The leak gate's judgement of LeakSanitizer's reports (testing/canary/LeakGate.h): it lets pass a
// record only when each block of it has one of the two known third-party shapes, and a record of
// ours reachable only from such a block still stops the program.

#include "testing/canary/LeakGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::judgeLeakReport;
using testing_support::LeakShape;
using testing_support::leakShape;
using testing_support::parseLeakReport;

// Qt's lost record, as the system tests' window reports it (full stacks).
const std::string kAccessibleRecord = R"(
Direct leak of 736 byte(s) in 4 object(s) allocated from:
    #0 0x4f1e6d in operator new(unsigned long) /build/llvm-toolchain-14/compiler-rt/lib/asan/asan_new_delete.cpp:95:3
    #1 0x7f3a2b2827e2 in QQmlData::createQQmlData(QObjectPrivate*) (/usr/lib/x86_64-linux-gnu/libQt6Qml.so.6+0x2827e2)
    #2 0x7f3a2b248d18 in qmlAttachedPropertiesObject(QObject*, QObject* (*)(QObject*), bool) (/usr/lib/x86_64-linux-gnu/libQt6Qml.so.6+0x248d18)
    #3 0x7f3a2c1002f4 in QQuickControl::setAccessibleProperty(char const*, QVariant const&) (/usr/lib/x86_64-linux-gnu/libQt6QuickTemplates2.so.6+0x1002f4)
    #4 0x7f3a2c0d65f7 in QQuickAbstractButton::setCheckable(bool) (/usr/lib/x86_64-linux-gnu/libQt6QuickTemplates2.so.6+0xd65f7)
    #5 0x7f3a2c182372 in QQuickSwitch::QQuickSwitch(QQuickItem*) (/usr/lib/x86_64-linux-gnu/libQt6QuickTemplates2.so.6+0x182372)

Objects leaked above:
0x60c000012340 (184 bytes)
0x60c000012400 (184 bytes)
)";

// A block the engine's own code allocated (its frames have no names).
const std::string kEngineBlock = R"(
Direct leak of 96 byte(s) in 1 object(s) allocated from:
    #0 0x4f12a7 in malloc /build/llvm-toolchain-14/compiler-rt/lib/asan/asan_malloc_linux.cpp:69:3
    #1 0x7f1b4413d960  (/usr/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x413d960) (BuildId: 1c2d)
    #2 0x7f1b4413e001  (/usr/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x413e001)

Objects leaked above:
0x606000045670 (96 bytes)
)";

// libudev's block, asked for by the engine's own code.
const std::string kEnginesUdevBlock = R"(
Indirect leak of 376 byte(s) in 1 object(s) allocated from:
    #0 0x5591a2be147e in malloc (/work/build/asan/tests/engine_leak_canary+0xde47e) (BuildId: b8bc)
    #1 0x7fe1de38bae0  (/lib/x86_64-linux-gnu/libudev.so.1+0x1dae0) (BuildId: 1571)
    #2 0x7fe1de378da6 in udev_monitor_new_from_netlink (/lib/x86_64-linux-gnu/libudev.so.1+0xada6) (BuildId: 1571)
    #3 0x7fe1e6fb6a54  (/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x19b6a54) (BuildId: 9007)

Objects leaked above:
0x613000040000 (376 bytes)
)";

// A string the engine's own code copies, through the standard library's code in our program.
const std::string kEnginesString = R"(
Indirect leak of 95 byte(s) in 2 object(s) allocated from:
    #0 0x5555b4e1725d in operator new(unsigned long) (/work/build/asan/bin/TessaryApp+0x42e025d) (BuildId: 77cd)
    #1 0x5555b4e7080e in std::__new_allocator<char>::allocate(unsigned long, void const*) /usr/include/c++/12/bits/new_allocator.h:137:27
    #2 0x5555b4e7072a in allocate /usr/bin/../lib/gcc/x86_64-linux-gnu/12/../../../../include/c++/12/bits/allocator.h:188:32
    #3 0x5555b4f7caf3 in std::__cxx11::basic_string<char>::_M_assign(std::__cxx11::basic_string<char> const&) /usr/include/c++/12/bits/basic_string.tcc:288:21
    #4 0x7f32e12c72a7  (/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x48c72a7) (BuildId: 9007)

Objects leaked above:
0x6040003aaa90 (44 bytes)
0x606000407960 (51 bytes)
)";

// A model of ours, reachable only from a lost record above.
const std::string kModelOfOurs = R"(
Indirect leak of 16 byte(s) in 1 object(s) allocated from:
    #0 0x4f1e6d in operator new(unsigned long) /build/llvm-toolchain-14/compiler-rt/lib/asan/asan_new_delete.cpp:95:3
    #1 0x5a3b10 in (anonymous namespace)::canaryLeakCheckableTree(QQmlEngine&) /src/testing/canary/leak_canary.cpp:61:18
    #2 0x5a3c00 in main /src/testing/canary/leak_canary.cpp:180:9

Objects leaked above:
0x602000001230 (16 bytes)
)";

std::string report(const std::vector<std::string>& records)
{
    std::string text = "=================================================================\n"
                       "==4242==ERROR: LeakSanitizer: detected memory leaks\n";
    for (const auto& record : records) {
        text += record;
    }
    text += "\nSUMMARY: AddressSanitizer: 848 byte(s) leaked in 6 allocation(s).\n";
    return text;
}

TEST(LeakReport, ReadsEachRecordWithItsFramesAndBlocks)
{
    const auto parsed = parseLeakReport(report({kAccessibleRecord, kModelOfOurs}));
    ASSERT_TRUE(parsed.readable);
    ASSERT_EQ(parsed.records.size(), 2U);
    EXPECT_TRUE(parsed.records[0].direct);
    EXPECT_EQ(parsed.records[0].frames.size(), 6U);
    EXPECT_EQ(parsed.records[0].objects, (std::vector<std::uintptr_t>{0x60c000012340, 0x60c000012400}));
    EXPECT_FALSE(parsed.records[1].direct);
    EXPECT_EQ(parsed.records[1].objects, (std::vector<std::uintptr_t>{0x602000001230}));
}

struct ShapeCase {
    const char* name;
    std::string record;
    LeakShape shape;
};

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class LeakShapeOf : public testing::TestWithParam<ShapeCase> {};

TEST_P(LeakShapeOf, RecordIsJudgedByItsWholeShape)
{
    const auto parsed = parseLeakReport(GetParam().record);
    ASSERT_EQ(parsed.records.size(), 1U);
    EXPECT_EQ(leakShape(parsed.records[0]), GetParam().shape);
}

const std::string kOurFrame =
    "in (anonymous namespace)::OurSwitch::OurSwitch() /src/app/OurSwitch.cpp:12:3";

INSTANTIATE_TEST_SUITE_P(
    LeakGate, LeakShapeOf,
    testing::Values(
        ShapeCase{"AccessibleRecord", kAccessibleRecord, LeakShape::QtAccessibleRecordOfACheckableControl},
        ShapeCase{"EnginesOwnBlock", kEngineBlock, LeakShape::BrowserEnginesOwnBlock},
        ShapeCase{"EnginesUdevBlock", kEnginesUdevBlock, LeakShape::BrowserEnginesOwnBlock},
        // The platform layer of ours asks libudev too: the frame after libudev's is ours.
        ShapeCase{"OurUdevBlock",
                  replaced(kEnginesUdevBlock,
                           " (/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x19b6a54) (BuildId: 9007)",
                           "in platform::UdevMonitor::start() /src/platform/linux/udev.cpp:40:2"),
                  LeakShape::Unknown},
        ShapeCase{"EnginesString", kEnginesString, LeakShape::BrowserEnginesOwnBlock},
        // The same string copied by our code.
        ShapeCase{"OurString",
                  replaced(kEnginesString,
                           " (/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x48c72a7) (BuildId: 9007)",
                           "in network::Request::setUrl(std::string const&) /src/Network/Request.cpp:40:2"),
                  LeakShape::Unknown},
        ShapeCase{"OurModel", kModelOfOurs, LeakShape::Unknown},
        // The same record with a frame of ours between the allocator and the accessible property:
        // our code allocated it.
        ShapeCase{"OurFrameBeneathTheProperty",
                  replaced(kAccessibleRecord,
                           "in qmlAttachedPropertiesObject(QObject*, QObject* (*)(QObject*), bool) "
                           "(/usr/lib/x86_64-linux-gnu/libQt6Qml.so.6+0x248d18)",
                           kOurFrame),
                  LeakShape::Unknown},
        // The accessible property set by anything but setCheckable.
        ShapeCase{"PropertySetElsewhere",
                  replaced(kAccessibleRecord, "QQuickAbstractButton::setCheckable(bool)",
                           "QQuickAbstractButton::setText(QString const&)"),
                  LeakShape::Unknown},
        // setCheckable of a class of ours with the same name, outside Qt's library.
        ShapeCase{"SetCheckableOutsideQt",
                  replaced(kAccessibleRecord,
                           "(/usr/lib/x86_64-linux-gnu/libQt6QuickTemplates2.so.6+0xd65f7)",
                           "/src/app/QQuickAbstractButton.cpp:40:2"),
                  LeakShape::Unknown},
        // Every QML object's record is made by createQQmlData: without the accessible property above
        // it, the record may be of an object of ours.
        ShapeCase{"RecordOfAnyObject",
                  replaced(kAccessibleRecord,
                           "in QQuickControl::setAccessibleProperty(char const*, QVariant const&) "
                           "(/usr/lib/x86_64-linux-gnu/libQt6QuickTemplates2.so.6+0x1002f4)",
                           "in QQmlObjectCreator::createInstance(int, QObject*, bool) "
                           "(/usr/lib/x86_64-linux-gnu/libQt6Qml.so.6+0x2c9e92)"),
                  LeakShape::Unknown},
        // A block our code allocated beneath the engine (our page's handler): the allocator's
        // caller is ours.
        ShapeCase{"OursBeneathTheEngine",
                  replaced(kEngineBlock, "  (/usr/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x413d960) (BuildId: 1c2d)",
                           " " + kOurFrame),
                  LeakShape::Unknown},
        // A stack cut short at the allocator (fast stacks) shows nothing to judge by.
        ShapeCase{"AllocatorOnly",
                  "Direct leak of 8 byte(s) in 1 object(s) allocated from:\n"
                  "    #0 0x4f12a7 in malloc /build/asan_malloc_linux.cpp:69:3\n",
                  LeakShape::Unknown}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(LeakReport, KnownShapesAlonePass)
{
    EXPECT_TRUE(judgeLeakReport(report({kAccessibleRecord, kEngineBlock})).passes());
}

// What the old suppression and leave-out hid: a block of ours that a let-pass block still holds is
// an indirect leak of its own, and stops the program.
TEST(LeakReport, ABlockOfOursHeldOnlyByAKnownRecordStops)
{
    for (const auto& holder : {kAccessibleRecord, kEngineBlock}) {
        const auto judgement = judgeLeakReport(report({holder, kModelOfOurs}));
        EXPECT_FALSE(judgement.passes());
        ASSERT_EQ(judgement.stopping.size(), 1U);
        EXPECT_NE(judgement.stopping[0].frames[1].find("canaryLeakCheckableTree"), std::string::npos);
    }
}

// The gate ignores the blocks it lets pass before the check that ends leak checking: without their
// addresses (report_objects=1 missing) it cannot, and stops rather than let the check at exit
// report them again or pass unseen.
TEST(LeakReport, AKnownRecordWithoutItsBlocksStops)
{
    const std::string withoutBlocks = kAccessibleRecord.substr(0, kAccessibleRecord.find("Objects leaked above:"));
    const auto judgement = judgeLeakReport(report({withoutBlocks}));
    EXPECT_TRUE(judgement.stopping.empty());
    EXPECT_FALSE(judgement.passes());
}

TEST(LeakReport, AFrameOutsideARecordMakesTheReportUnreadable)
{
    const auto judgement = judgeLeakReport("    #0 0x4f12a7 in malloc\n" + report({kEngineBlock}));
    EXPECT_FALSE(judgement.readable);
    EXPECT_FALSE(judgement.passes());
}

} // namespace
