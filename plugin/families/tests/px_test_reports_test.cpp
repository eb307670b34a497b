// The px bases' test reports become log text within their fields and the caller's buffer, and test
// commands become the bytes the base expects.

#include "families/px/px_test_reports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using headset_plugin::build_test_command;
using headset_plugin::format_test_report;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

// A report of the type with `data` data bytes, all zero.
Bytes report(int type, std::size_t data)
{
    // The type byte takes index 0, so data byte n lies at index n + 1 and the vector is one longer
    // than the data count: report(3, 2) has 3 bytes.
    Bytes bytes(data + 1, 0);
    bytes[0] = static_cast<std::uint8_t>(type);
    return bytes;
}

// The offset counts from the first data byte, so offset 2 lands at index 3. No terminator is
// written: the report's zeros end the text unless it fills its field. The caller keeps the text
// within the report.
void put_text(Bytes& bytes, std::size_t data_offset, const std::string& text)
{
    std::copy(text.begin(), text.end(), bytes.begin() + 1 + static_cast<long>(data_offset));
}

std::string format(const Bytes& bytes, int* code = nullptr, std::size_t size = 1023)
{
    // One byte past the caller's room stays a terminator, so an untouched buffer still reads.
    std::vector<char> buffer(size + 1, 'x');
    buffer[size] = '\0';
    const int result = format_test_report(bytes.data(), bytes.size(), buffer.data(), size);
    if (code) {
        *code = result;
    }
    return std::string(buffer.data());
}

TEST(PxTestReports, EachTypeNeedsItsLeastDataAndUnknownTypesAreRefused)
{
    // Indexed by report type and counted without the type byte. Each type is tried one byte short,
    // which must give -3, and then at exactly this size, which must give 0. Type 3 needs 2, so one
    // data byte is refused and two are accepted.
    const std::size_t least[] = {47, 53, 14, 2, 51, 60, 9, 30, 6, 25};
    for (int type = 0; type <= 9; ++type) {
        int code = 1;
        format(report(type, least[type] - 1), &code);
        EXPECT_EQ(code, -3) << "type " << type;
        format(report(type, least[type]), &code);
        EXPECT_EQ(code, 0) << "type " << type;
    }
    int code = 1;
    // Sixty data bytes equal the largest minimum in the table, so the refusal comes from the type
    // and not from the length: -4 instead of -3.
    format(report(12, 60), &code);
    EXPECT_EQ(code, -4);
    char buffer[8];
    const Bytes some = report(0, 47);
    // The report itself is acceptable (47 data bytes and the type), so each -1 comes from the one
    // argument that is spoiled: zero length, null data, zero room or null buffer.
    EXPECT_EQ(format_test_report(some.data(), 0, buffer, sizeof buffer), -1);
    EXPECT_EQ(format_test_report(nullptr, 48, buffer, sizeof buffer), -1);
    EXPECT_EQ(format_test_report(some.data(), some.size(), buffer, 0), -1);
    EXPECT_EQ(format_test_report(some.data(), some.size(), nullptr, 8), -1);
}

TEST(PxTestReports, TextsOfTheTypesReadTheirFieldsAndNames)
{
    struct Row {
        const char* what;
        Bytes bytes;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // Data bytes 0 and 1 are the two states. Three version fields of 15 bytes follow at data
    // offsets 2, 17 and 32, and 32 + 15 = 47 is the least this type accepts.
    Bytes status = report(0, 47);
    status[1] = 1;
    status[2] = 1;
    put_text(status, 2, "1-2-3");
    put_text(status, 17, "4-5-6");
    Bytes status_bt = status;
    put_text(status_bt, 32, "7-8");
    // A version that fills its 15 bytes without a terminator stops at the field's end.
    Bytes unterminated = status;
    put_text(unterminated, 2, std::string(15, 'A'));
    // Only the first character of the earlier "4-5-6" is replaced, so the field holds "B-5-6" and
    // the expected piece matches its beginning. The fifteen letters before it end exactly where
    // this field starts.
    put_text(unterminated, 17, "B");

    // One byte for the active port is followed by four records of 13 bytes, 1 + 4 * 13 = 53.
    // Record n therefore starts at index 1 + 1 + 13 * n, and a field's offset within the record is
    // added to that.
    Bytes ports = report(1, 53);
    ports[1] = 2;                                   // active port 2
    ports[1 + 1 + 13] = 3;                          // record 1 carries port id 3: skipped
    ports[1 + 1 + 26] = 2;                          // record 2: USB2
    ports[1 + 1 + 26 + 2] = 2;                      // ringing
    ports[1 + 1 + 26 + 11] = 3;                     // sidetone high
    ports[1 + 1 + 26 + 10] = 9;                     // volume 9
    Bytes colours = report(3, 2);
    // One byte carries the state of both colours: 0x41 has to come out as red on and white
    // blinking.
    colours[2] = 0x41;
    Bytes eeprom = report(4, 51);
    // The count claims 60 bytes, but after the count and the two offset bytes the report has room
    // for 51 - 3 = 48. The offset is stored low byte first, so 0x34, 0x12 is shown as 0x1234.
    eeprom[1] = 60;
    eeprom[2] = 0x34;
    eeprom[3] = 0x12;
    eeprom[4] = 0xAB;
    Bytes headsets = report(5, 60);
    // Four state bytes come first, then four serial fields of 14 bytes, 4 + 4 * 14 = 60. Headset 2
    // is the second of each, so its state is data byte 1 and its serial starts at data offset 4 +
    // 14 = 18.
    headsets[2] = 2;
    put_text(headsets, 4 + 14, "HS-SERIAL-2");
    Bytes versions = report(7, 30);
    put_text(versions, 15, "HS-9");
    Bytes versions_bt = versions;
    put_text(versions_bt, 0, "BT-1");
    Bytes dsp = report(8, 6);
    // The field is read as a signed byte, so 0xFF must be printed as -1 and not as 255.
    dsp[3] = 0xFF;
    Bytes subscriptions = report(9, 25);
    // The region byte is followed by four 5-byte ipui values and then four state bytes, 1 + 20 + 4
    // = 25. Slot 1's ipui starts at data offset 6 and its state is data byte 22. State 9 has no
    // name, so slot 2 must read "unknown".
    subscriptions[1] = 7;
    subscriptions[1 + 1 + 5] = 0xAA;
    subscriptions[1 + 21 + 1] = 1;
    subscriptions[1 + 21 + 2] = 9;

    const std::vector<Row> rows = {
        {"status", status, {"\nHeadset status: Range In\nDock status: Upgrading\nDock version: 1-2-3\nFW HS version: 4-5-6"},
         {"FW BT version"}},
        {"status with BT version", status_bt, {"\nFW BT version: 7-8"}, {}},
        {"unterminated field", unterminated, {"Dock version: " + std::string(15, 'A') + "\nFW HS version: B"}, {}},
        {"ports", ports,
         {"\n[USB2]\n Attached:  False\n Active: True\n Call Status: RING", "\n Speaker Volume: 9\n Sidetone: High",
          "[AUX]"},
         {"[USB1]", "[BT]"}},
        {"LEDs", report(2, 14), {"\nBATTERY_LED1: Steady off", "\nALL_BATTERY_LED: Steady off"}, {}},
        {"LED colours", colours, {"\nRed: On\nWhite: Blinking"}, {}},
        {"EEPROM", eeprom, {"\n EEPROM DATA at 0x1234:\n   0xAB  0x00"}, {}},
        {"headsets", headsets, {"\nHeadset 2 status: Range Out\nHeadset 2 sn: HS-SERIAL-2", "\nHeadset 4 sn: "}, {}},
        {"headset settings", report(6, 9), {"\n Mute: 0\n Speaker Volume: 0\n Sidetone: Off\n Microphone Gain: Softer\n Equalizer: Warmest\n"}, {}},
        {"versions without BT", versions, {"\nHeadset version: HS-9"}, {"BT version"}},
        {"versions with BT", versions_bt, {"\nBT version: BT-1\nHeadset version: HS-9"}, {}},
        {"signal processor", dsp, {"CurActiveAudioSrc: -1", "CurActiveCallType: 0", "TDMAudioMode: 0"}, {}},
        {"subscriptions", subscriptions,
         {"\n region: 7", "\n slot 1:\n    reg_status: subscribed\n    ipui: aa:00:00:00:00",
          "\n slot 2:\n    reg_status: unknown\n    ipui:", "\n slot 0:\n    reg_status: idle\n slot 1"},
         {}},
    };
    for (const auto& row : rows) {
        int code = 1;
        const std::string text = format(row.bytes, &code);
        EXPECT_EQ(code, 0) << row.what;
        EXPECT_THAT(text, StartsWith("\n")) << row.what;
        for (const auto& piece : row.shown) {
            EXPECT_THAT(text, HasSubstr(piece)) << row.what;
        }
        for (const auto& piece : row.hidden) {
            EXPECT_THAT(text, Not(HasSubstr(piece))) << row.what;
        }
    }
}

TEST(PxTestReports, EepromShowsAtMostFortyEightBytesInLinesOfEight)
{
    Bytes eeprom = report(4, 51);
    eeprom[1] = 60;
    const std::string text = format(eeprom);
    int shown = 0;
    // Two spaces stand before each data byte's 0x, while the offset in the heading has one, so the
    // heading is not counted.
    for (auto at = text.find("  0x"); at != std::string::npos; at = text.find("  0x", at + 1)) {
        ++shown;
    }
    EXPECT_EQ(shown, 48);
    // One newline leads the heading and one precedes each of the 48 / 8 = 6 data lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 6);
}

TEST(PxTestReports, ATextTooLongForTheBufferIsCutTerminatedAndReported)
{
    Bytes versions = report(7, 30);
    put_text(versions, 15, "HS-VERSION");
    int code = 0;
    // Room for 10 leaves 9 characters and the terminator. The newline, "Headset" and the space
    // make exactly 9, so the cut falls just before "version".
    const std::string text = format(versions, &code, 10);
    EXPECT_EQ(code, -2);
    EXPECT_EQ(text, std::string("\nHeadset ").substr(0, 9));
}

TEST(PxTestReports, ResultTextsNameEveryCode)
{
    // The last row uses a code without a name of its own, which must fall back to the general
    // text.
    const std::vector<std::pair<int, std::string>> rows = {{0, "Success"},
                                                           {-1, "Bad argument"},
                                                           {-2, "Output buffer overflow"},
                                                           {-3, "Message parse failed"},
                                                           {-4, "Unsupported message type"},
                                                           {-9, "Error"}};
    for (const auto& [code, text] : rows) {
        EXPECT_EQ(headset_plugin::test_result_text(code), text);
    }
}

TEST(PxTestCommands, CommandTextsNameTheCommandAndItsParameters)
{
    // Bytes left out of a row are zero. The offset is printed in hexadecimal without a prefix, low
    // byte first, whereas the length is decimal.
    const std::vector<std::pair<std::array<std::uint8_t, 7>, std::string>> rows = {
        {{0}, "GET_INFO"},
        {{3, 4, 5}, "SET_BUTTONS, key = 4, ev = 5"},
        {{5, 1, 3, 2}, "SET_HS_BUTTONS, headset_index = 1 key = 3, ev = 2"},
        {{6, 16, 0x34, 0x12}, "GET_EEPROM_DATA, offset = 1234, len = 16"},
        {{9}, "GET_VERSION"},
        {{10, 2}, "SUBSCRIBE_REQ, headset_index = 2"},
        {{12}, "GET_SUB_DATA"},
        {{13}, "Unknown cmd"},
    };
    for (const auto& [command, text] : rows) {
        EXPECT_EQ(headset_plugin::test_command_text(command.data()), text);
    }
}

TEST(PxTestCommands, CommandTextsOfConcurrentCallersStayTheirOwn)
{
    // Texts kept in storage shared between calls would let one thread overwrite the other's
    // result. Keys 1 and 200 give texts of different content and length, so a mix shows up. Each
    // flag is written by one thread and read after the joins.
    auto run = [](std::uint8_t key, bool& same) {
        const std::array<std::uint8_t, 7> command = {3, key, key};
        const std::string expected = "SET_BUTTONS, key = " + std::to_string(key) + ", ev = " + std::to_string(key);
        same = true;
        for (int i = 0; i < 2000; ++i) {
            same = same && headset_plugin::test_command_text(command.data()) == expected;
        }
    };
    bool first = false;
    bool second = false;
    std::thread a(run, 1, std::ref(first));
    std::thread b(run, 200, std::ref(second));
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

TEST(PxTestCommands, BuildCopiesTheParametersEachCodeNeeds)
{
    struct Row {
        Bytes source;
        int result;
        std::array<std::uint8_t, 7> command;
    };
    // Code 3 takes two parameters, so a third is dropped, and with one missing the result is -1. A
    // failed row still has its code in the first byte, but its parameters are zero rather than
    // partly copied. Code 10 needs all six.
    const std::vector<Row> rows = {
        {{9}, 0, {9, 0, 0, 0, 0, 0, 0}},
        {{0, 7, 7}, 0, {0, 0, 0, 0, 0, 0, 0}},
        {{3, 1, 2, 9}, 0, {3, 1, 2, 0, 0, 0, 0}},
        {{3, 1}, -1, {3, 0, 0, 0, 0, 0, 0}},
        {{4, 2}, 0, {4, 2, 0, 0, 0, 0, 0}},
        {{8}, -1, {8, 0, 0, 0, 0, 0, 0}},
        {{5, 1, 3, 2}, 0, {5, 1, 3, 2, 0, 0, 0}},
        {{6, 16, 0x34}, -1, {6, 0, 0, 0, 0, 0, 0}},
        {{6, 16, 0x34, 0x12}, 0, {6, 16, 0x34, 0x12, 0, 0, 0}},
        {{10, 1, 2, 3, 4, 5, 6}, 0, {10, 1, 2, 3, 4, 5, 6}},
        {{10, 1, 2, 3, 4, 5}, -1, {10, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        std::array<std::uint8_t, 7> command;
        // The filler differs from the expected bytes, so a position the function leaves unwritten
        // fails the comparison, including the zeros behind the parameters.
        command.fill(0xEE);
        EXPECT_EQ(build_test_command(row.source.data(), row.source.size(), command.data()), row.result)
            << int(row.source[0]);
        EXPECT_EQ(command, row.command) << int(row.source[0]);
    }
    std::array<std::uint8_t, 7> command{};
    EXPECT_EQ(build_test_command(nullptr, 1, command.data()), -1);
    EXPECT_EQ(build_test_command(rows[0].source.data(), 0, command.data()), -1);
}

TEST(PxTestCommands, KnownTextsBecomeCommandBytesAndOthersPassThrough)
{
    struct Row {
        std::string text;
        int length;
        Bytes bytes;
    };
    // A press becomes command 5 for headset 1 with a key (call 3, mute 0) and an event (single 0,
    // double 1, long 2). The reboot text becomes the character '6', byte 54, not the number 6.
    // Text that is not known keeps its own bytes.
    const std::vector<Row> rows = {
        {"enable:button call:single press", 4, {5, 1, 3, 0}},
        {"enable:button call:double press", 4, {5, 1, 3, 1}},
        {"enable:button call:long press", 4, {5, 1, 3, 2}},
        {"enable:button mute:single press", 4, {5, 1, 0, 0}},
        {"enable:reboot", 1, {'6'}},
        {std::string("\x09", 1), 1, {9}},
    };
    for (const auto& row : rows) {
        std::array<std::uint8_t, 64> buffer{};
        // The length goes in as the size of the text and comes back as the number of command
        // bytes, so only that much of the buffer is compared.
        int length = static_cast<int>(row.text.size());
        headset_plugin::parse_test_command_text(row.text.c_str(), length, buffer.data(), buffer.size());
        EXPECT_EQ(length, row.length) << row.text;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), row.bytes) << row.text;
    }
}

} // namespace
