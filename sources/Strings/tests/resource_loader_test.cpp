// The resource texts: the table of ids, the failure reports of unknown ids, translation at every
// lookup through real compiled catalogues, and parameter filling.

#include "Strings/ResourceLoader.h"

#include "Utilities/StringTemplate.h"
#include "testing/AssertionRecorder.h"
#include "testing/TestPaths.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testing_support::AssertionRecorder;

namespace {

// Both prefixes must match the loader's own wording byte for byte, including the space at the end,
// because the tests append only the id to them.
const std::string kMissingLocalized = "No translation found for LocalizedString with resourceId ";
const std::string kMissingTemplate = "No translation found for LocalizedStringWithParams with resourceId ";

// installTranslator needs an application object; one lives for the test that asks for it.
class TranslatedTest : public ::testing::Test {
protected:
    // Loads the catalogue "strings_<language>.qm" compiled from tests/catalogues.
    std::unique_ptr<QTranslator> catalogue(const char* language)
    {
        // The caller must own the returned translator for as long as it is installed:
        // installTranslator keeps a bare pointer and takes no ownership.
        auto translator = std::make_unique<QTranslator>();
        // EXPECT is needed here because googletest's fatal ASSERT macros work only in functions
        // that return void. A failed load is recorded and the test goes on with an empty
        // translator.
        EXPECT_TRUE(translator->load(QString("strings_") + language, QString::fromUtf8(testing_support::testPath("STRINGS_TEST_CATALOGUES")))) << language;
        return translator;
    }

    // QCoreApplication keeps referring to argc and argv, so they must outlive it. Members are
    // built in declaration order and destroyed in reverse, so these three have to stay above
    // application. The name takes 7 letters plus the terminating zero, which fills the 8 bytes.
    int argc = 1;
    char name[8] = "strings";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
};

} // namespace

TEST(ResourceTexts, HoldIdsZeroToFourHundredSixtyWithEmptyBounds)
{
    AssertionRecorder recorder;
    ResourceLoader loader;

    // Ids 0 to 460 make 461 texts and the own texts 461 to 463 add 3, giving 464. A new own text
    // has to raise both this number and kLastOwnId.
    EXPECT_EQ(loader.localizedStringCount(), 464u);
    EXPECT_EQ(loader.getLocalizedString(0), "");
    EXPECT_EQ(loader.getLocalizedString(460), "");
    for (int id = 1; id <= 459; ++id) {
        EXPECT_FALSE(loader.getLocalizedString(id).empty()) << id;
    }
    // The program's own texts past the bound.
    for (int id = 461; id <= ResourceLoader::kLastOwnId; ++id) {
        EXPECT_FALSE(loader.getLocalizedString(id).empty()) << id;
    }
    // An unknown id also answers with an empty text, so only the lack of reports proves that 0 and
    // 460 are present and deliberately empty.
    EXPECT_TRUE(recorder.reports.empty());
}

TEST(ResourceTexts, MatchAGoldenSampleByteForByte)
{
    // Outer spaces and quote characters belong to the expected texts: 427 has a space on both
    // sides, 216 one at its end, and 126 mixes curly and straight apostrophes. Qt finds a
    // translation by its English source, so changing one character here and in the loader also
    // cuts the text off from its catalogue entries.
    const std::vector<std::pair<int, std::string>> golden = {
        {1, "English"},
        {15, "Mandarin"},
        {67, "Myanmar (Burmese)"},
        {110, "Zulu"},
        {111, "Accessories"},
        {126, "Beta testing lets you test drive and experience the latest headset features and settings before they "
              "get released to all Varen Headsets users. As a beta tester, you’ll receive our latest headset "
              "firmware updates and will have the opportunity to provide valuable feedback to our developers. "
              "Please understand that these firmware updates aren't fully tested and may contain open issues that "
              "we are working to resolve."},
        {139, "Bluetooth"},
        {150, "{{0}} hours left"},
        {152, "<1 hour left"},
        {154, "Charging...({{0}}%)"},
        {215, "Invoke the device’s voice assistant"},
        {216, "Voice Assistant: "},
        {257, "Off"},
        {319, "Bluetooth"},
        {341, "A new firmware {{0}} update is available and will take around {{1}} minutes to complete."},
        {364, "Select all"},
        {365, "Deselect all"},
        {368, "Firmware updates were installed automatically"},
        {369, "Firmware update was installed automatically"},
        {387, "Firmware update ({{0}}) is available"},
        {417, "Spekaer"},
        {427, " and "},
        {437, "A new version ({{0}}) of the application is now available. "},
        {441, "You're on the latest version ({{0}})."},
        {459, "Account not found or awaiting activation. Please contact your system administrator for assistance."},
    };
    // No application object or translator exists in this test, so each lookup gives back the
    // English source itself.
    ResourceLoader loader;
    for (const auto& [id, text] : golden) {
        EXPECT_EQ(loader.getLocalizedString(id), text) << id;
    }
}

// Callers pick one text of a pair by arithmetic on the id, so the pairs must sit exactly there.
TEST(ResourceTexts, PairsChosenByIdArithmeticSitWhereCallersComputeThem)
{
    ResourceLoader loader;
    EXPECT_EQ(loader.getLocalizedString(364 + 0), "Select all");
    EXPECT_EQ(loader.getLocalizedString(364 + 1), "Deselect all");
    // With an even base, "| 1" moves to the next id: 368 | 1 is 369. If the pair moved to 369 and
    // 370, then 369 | 1 would stay 369 and the second text could not be reached this way.
    EXPECT_EQ(loader.getLocalizedString(368 | 1), "Firmware update was installed automatically");
    EXPECT_EQ(loader.getLocalizedString(370 | 1), "Automatic firmware update failed");
    EXPECT_EQ(loader.getLocalizedString(372 | 1), "Update failed. Check accessory is connected before trying again.");
    EXPECT_EQ(loader.getLocalizedString(400 | 1),
              "To avoid update interruptions, make sure your accessories are connected and not in use.");
    EXPECT_EQ(loader.getLocalizedString(402 | 1), "All accessories are updated.");
    // The singular and plural texts are not neighbours: they sit three ids apart, at 395 and 398.
    EXPECT_EQ(loader.getLocalizedString(395), "1 minute to complete update.");
    EXPECT_EQ(loader.getLocalizedString(398), "{{0}} minutes to complete updates.");
}

TEST(ResourceTexts, ExactlyTheNineteenParameterisedTextsHoldPlaceholders)
{
    ResourceLoader loader;
    std::vector<int> withPlaceholders;
    for (int id = 0; id <= ResourceLoader::kLastOwnId; ++id) {
        if (loader.getLocalizedString(id).find("{{") != std::string::npos) {
            withPlaceholders.push_back(id);
        }
    }
    // The loop collects ids in ascending order, so this list must be kept sorted. A text that
    // gains or loses a placeholder has to be added or removed here.
    EXPECT_EQ(withPlaceholders, (std::vector<int>{150, 154, 331, 333, 335, 336, 341, 349, 366, 367, 387, 388, 397,
                                                  398, 411, 414, 415, 437, 441}));
}

TEST(ResourceTexts, UnknownIdsReportTheirIdAndAnswerEmpty)
{
    ResourceLoader loader;
    // These are the nearest ids outside the range, 464 and -1. Each gets a fresh recorder, so the
    // count of one report holds for that id alone.
    for (const int id : {ResourceLoader::kLastOwnId + 1, -1}) {
        AssertionRecorder recorder;
        EXPECT_EQ(loader.getLocalizedString(id), "");
        // This has to be an ASSERT: it leaves the test before reports[0] is read from an empty
        // list.
        ASSERT_EQ(recorder.reports.size(), 1u) << id;
        EXPECT_EQ(recorder.reports[0], "Assertion failed: false with message: " + kMissingLocalized + std::to_string(id));
    }
}

TEST(ResourceTexts, NonLocalizedTextsAreEmptyAndAnUnknownOneAnswersEmptyAfterItsReport)
{
    ResourceLoader loader;
    {
        // The block ends this recorder before the next one starts, so the report for id 2 is
        // checked by itself.
        AssertionRecorder recorder;
        EXPECT_EQ(loader.getNonLocalizedString(0), "");
        EXPECT_EQ(loader.getNonLocalizedString(1), "");
        EXPECT_TRUE(recorder.reports.empty());
    }
    AssertionRecorder recorder;
    EXPECT_EQ(loader.getNonLocalizedString(2), "");
    // The report holds the source text of the failed condition, with neither a message nor the id.
    // Renaming the map or the iterator inside the loader therefore changes this expected string.
    EXPECT_EQ(recorder.reports,
              std::vector<std::string>{"Assertion failed: it != mStringMaps.nonLocalizedStrings.end()"});
}

TEST(ResourceTexts, TemplatesOfThisSystemAreEmptyAndUnknownOnesAreReported)
{
    ResourceLoader loader;
    {
        AssertionRecorder recorder;
        EXPECT_EQ(loader.getLocalizedStringTemplate(0), "");
        // Id 1 is known but its template is empty, so there is no placeholder for "x" to fill, and
        // the spare parameter causes no report.
        EXPECT_EQ(loader.getLocalizedStringWithParams(1, {"x"}), "");
        EXPECT_TRUE(recorder.reports.empty());
    }
    AssertionRecorder recorder;
    // The missing template is reported just once, and filling the empty result adds no second
    // report.
    EXPECT_EQ(loader.getLocalizedStringWithParams(2, {"x"}), "");
    EXPECT_EQ(recorder.reports,
              std::vector<std::string>{"Assertion failed: false with message: " + kMissingTemplate + "2"});
}

namespace {

// A loader whose templates come from elsewhere: the parameter filling must use them.
class TemplateLoader : public ResourceLoader {
public:
    // The id is ignored, so the tests below may pass any number. The override takes effect only
    // while getLocalizedStringWithParams fetches its template through the virtual call.
    std::string getLocalizedStringTemplate(int) override { return "{{1}} of {{0}}, {{0}} again, {{2}} stays"; }
};

} // namespace

TEST(ResourceTexts, ParametersFillEveryPlaceholderOfTheirPositionAndLeaveOthers)
{
    TemplateLoader loader;
    // Position 0 turns both "{{0}}" into "10", then position 1 inserts "a{{0}}", whose braces must
    // survive. Filling in descending order would replace them too and give "a10 of 10".
    EXPECT_EQ(loader.getLocalizedStringWithParams(7, {"10", "a{{0}}"}), "a{{0}} of 10, 10 again, {{2}} stays");
    EXPECT_EQ(loader.getLocalizedStringWithParams(7, {}), "{{1}} of {{0}}, {{0}} again, {{2}} stays");
}

TEST(ResourceTexts, CallersFillTheirPlaceholderTextsThemselves)
{
    ResourceLoader loader;
    // The key is the bare position "0", without braces. getLocalizedString leaves the placeholder
    // in place, so the caller can fill it afterwards.
    EXPECT_EQ(StringTemplate::substitute(loader.getLocalizedString(387), "0", "2.1.0"),
              "Firmware update (2.1.0) is available");
    // Each call fills one key, so two values take two nested calls: the inner puts "1.4" for
    // "{{0}}", the outer turns the integer 10 into text for "{{1}}".
    const std::string twoValues =
        StringTemplate::substitute(StringTemplate::substitute(loader.getLocalizedString(341), "0", "1.4"), "1", 10);
    EXPECT_EQ(twoValues, "A new firmware 1.4 update is available and will take around 10 minutes to complete.");
    // A value holding the key text still leaves every placeholder filled.
    EXPECT_EQ(StringTemplate::substitute("{{0}} and {{0}}", "0", "10"), "10 and 10");
}

TEST_F(TranslatedTest, EachLookupTranslatesInContextQObjectWithTheTranslatorsInstalledNow)
{
    // The loader is built before any translator is installed, so the German texts below can only
    // come from translating at lookup.
    ResourceLoader loader;
    EXPECT_EQ(loader.getLocalizedString(139), "Bluetooth");

    const auto german = catalogue("de");
    ASSERT_TRUE(QCoreApplication::installTranslator(german.get()));
    EXPECT_EQ(loader.getLocalizedString(139), "Bluetooth-Funk");
    // Ids 139 and 319 share the source "Bluetooth". The catalogue is searched by context and
    // source, not by id, so both get the same translation.
    EXPECT_EQ(loader.getLocalizedString(319), "Bluetooth-Funk");
    EXPECT_EQ(StringTemplate::substitute(loader.getLocalizedString(387), "0", "2.1"),
              "Firmware-Update (2.1) ist verfügbar");
    // Translated in another context only: the English source comes back.
    EXPECT_EQ(loader.getLocalizedString(421), "Close");
    EXPECT_EQ(loader.getLocalizedString(128), "Brightness");

    const auto ukrainian = catalogue("uk");
    // Qt asks the newest translator first and then the older ones. Were German left installed, a
    // text lacking in the Ukrainian catalogue could come back in German.
    QCoreApplication::removeTranslator(german.get());
    ASSERT_TRUE(QCoreApplication::installTranslator(ukrainian.get()));
    EXPECT_EQ(loader.getLocalizedString(139), "Блютуз");

    QCoreApplication::removeTranslator(ukrainian.get());
    EXPECT_EQ(loader.getLocalizedString(139), "Bluetooth");
}

TEST_F(TranslatedTest, ALoaderMadeWhileALanguageIsInstalledStillFollowsTheNextOne)
{
    const auto german = catalogue("de");
    ASSERT_TRUE(QCoreApplication::installTranslator(german.get()));
    // Here the constructor runs with German active. A loader that stored "Bluetooth-Funk" as its
    // source would find no Ukrainian entry for it, and the lookup after the switch would fail.
    ResourceLoader loader;
    EXPECT_EQ(loader.getLocalizedString(139), "Bluetooth-Funk");

    const auto ukrainian = catalogue("uk");
    QCoreApplication::removeTranslator(german.get());
    ASSERT_TRUE(QCoreApplication::installTranslator(ukrainian.get()));
    EXPECT_EQ(loader.getLocalizedString(139), "Блютуз");
    QCoreApplication::removeTranslator(ukrainian.get());
}
