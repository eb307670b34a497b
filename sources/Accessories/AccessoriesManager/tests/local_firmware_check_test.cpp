// The check of a firmware file the user picks, the version shapes per model family, the manifest
// document as the service answers it, and the built-in settings schemas.

#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "testing/TempDataFolder.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ReadCase {
    const char* name;
    std::string bytes;
    VersionValidationResult expected;
    std::string version; // "untouched" when the reader never got to it
};

// The fixture keeps the last check's outputs in version and locale, so each expectation on them
// refers to the call to check just before it. Googletest builds a new fixture for every test,
// which gives each one its own folder and manager.
class LocalFirmwareCheckTest : public ::testing::Test {
protected:
    // The same file name is rewritten for every row. The locale comes from that name and not from
    // the bytes, so a single expected locale holds for all rows, including those whose content is
    // rejected.
    void expectReads(const std::vector<ReadCase>& cases, const std::string& fileName, const std::string& model,
                     const std::string& expectedLocale)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // This call has to come first, because it resets and refills the version and locale
            // compared below.
            EXPECT_EQ(check(writeFile(fileName, c.bytes), model), c.expected);
            EXPECT_EQ(version, c.version);
            EXPECT_EQ(locale, expectedLocale);
        }
    }

    std::string writeFile(const std::string& name, const std::string& bytes)
    {
        const auto path = folder.path() / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to the code under test. Binary mode keeps CRLF and zero bytes
        // as given, and truncation stops a shorter row from keeping the tail of a longer one.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path.string();
    }

    VersionValidationResult check(const std::string& path, const std::string& model)
    {
        // The marker tells a version that was never written from one written as empty. The adapter
        // rows with an unusable length expect an empty string, while unreadable files leave the
        // marker in place.
        version = "untouched";
        // Clearing keeps a locale found by an earlier call from satisfying the next expectation.
        locale.clear();
        return manager->validateLocalFirmwareFile(path, model, version, locale);
    }

    // Upper case: a generated folder name must not itself read as a language tag.
    testing_support::TempDataFolder folder{"LOCALFW"};
    // Only validateLocalFirmwareFile is called on this instance; the other tests in the document
    // use static functions and need no manager.
    std::shared_ptr<HeadsetUpgradeManager> manager =
        std::make_shared<HeadsetUpgradeManager>(dovra::handle<ICoreFramework>(), nullptr);
    std::string version;
    std::string locale;
};

std::string lineFamilyFile(const std::string& newline, const std::string& fourthLine)
{
    return "header one" + newline + "header two" + newline + "header three" + newline + fourthLine + newline;
}

TEST_F(LocalFirmwareCheckTest, LineFamilyReadsTheVersionFromTheFourthLine)
{
    // The text up to and including the colon is 16 characters, and the six digits after it fill
    // positions 16 to 21. They are split into pairs, so 123456 becomes 12-34-56 and the tail is
    // ignored. A line therefore needs at least 22 characters, and cutting it to 21 loses the last
    // digit.
    const std::string versionLine = "QARO-FIRMWARE-V:123456-tail";
    // A carriage return must not make up for a missing character, hence the 21-character row with
    // both line ends. In the row without a final line end only two lines precede the version line,
    // and it must still be read.
    const std::vector<ReadCase> cases = {
        {"LF", lineFamilyFile("\n", versionLine), VersionValidationResult::Valid, "12-34-56"},
        {"CRLF", lineFamilyFile("\r\n", versionLine), VersionValidationResult::Valid, "12-34-56"},
        {"version line is the last, without line end", "a\nb\n" + versionLine, VersionValidationResult::Valid,
         "12-34-56"},
        {"fourth line of 21 characters", lineFamilyFile("\n", versionLine.substr(0, 21)),
         VersionValidationResult::FileUnreadable, "untouched"},
        {"CRLF does not count towards the length", lineFamilyFile("\r\n", versionLine.substr(0, 21)),
         VersionValidationResult::FileUnreadable, "untouched"},
        {"only three lines", "a\nb\nc\n", VersionValidationResult::FileUnreadable, "untouched"},
        {"two lines", "a\nb", VersionValidationResult::FileUnreadable, "untouched"},
        {"empty", "", VersionValidationResult::FileUnreadable, "untouched"},
    };
    // The tag in the file name is reported exactly as written, with its hyphen, even for the rows
    // that end as FileUnreadable.
    expectReads(cases, "hs_fr-FR_v2.bin", "Varen 260", "fr-FR");
}

TEST_F(LocalFirmwareCheckTest, AdapterHeaderTakesItsLengthAndDropsTheZibPrefix)
{
    // Fills the header with zero bytes up to 32, so the text ends at the first zero unless the
    // length cuts it earlier. The last two rows skip this helper to test a file that ends early
    // and a header with no zero at all.
    const auto padded = [](std::string text) {
        text.resize(32, '\0');
        return text;
    };
    // The first two bytes are the length in decimal and the text starts right after them. For
    // 08ab-1-0-1-21 that gives the eight characters ab-1-0-1, and with 10 it gives ab-1-0-1-2,
    // which fails the shape. For 16zib-1-0-1-21 the four characters zib- are dropped and 1-0-1-21
    // is left. A length of 25 is still accepted and 26 is not. A rejected version may still be
    // handed back, as the FormatMismatch row and the row of 25 x characters show.
    const std::vector<ReadCase> cases = {
        {"zib prefix", padded("16zib-1-0-1-21"), VersionValidationResult::Valid, "1-0-1-21"},
        {"plain", padded("08ab-1-0-1-21"), VersionValidationResult::Valid, "ab-1-0-1"},
        {"cut to the length", padded("10ab-1-0-1-21"), VersionValidationResult::FormatMismatch, "ab-1-0-1-2"},
        {"length zero", padded("00zib-1-0-1-21"), VersionValidationResult::InvalidLength, ""},
        {"length 26", padded("26zib-1-0-1-21"), VersionValidationResult::InvalidLength, ""},
        // The prefix takes n below 1: nothing is left to read.
        {"prefix longer than the length", padded("03zib-1-0-1-21"), VersionValidationResult::InvalidLength, ""},
        {"no number", padded("zz1-0-1-21"), VersionValidationResult::InvalidLength, ""},
        // The text stops at the bytes read, whatever n says.
        {"short file", "25zib-1-0-1-21", VersionValidationResult::Valid, "1-0-1-21"},
        {"32 bytes without zero", std::string("25") + std::string(30, 'x'), VersionValidationResult::InvalidLength,
         std::string(25, 'x')},
    };
    // The name holds no language tag, so the fallback en_US is expected, spelled with an
    // underscore.
    expectReads(cases, "adapter.bin", "Varen USB HD Adapter", "en_US");
}

TEST_F(LocalFirmwareCheckTest, PlainHeaderReadsFromByteFour)
{
    // The version field runs from byte 4 up to byte 20. Here 3.3.31 takes six of those 16 bytes
    // and zeros fill the others, so reading must stop at the first zero and never reach the image
    // text that follows.
    std::string header = "HDR:3.3.31";
    header.resize(20, '\0');
    EXPECT_EQ(check(writeFile("de_DE.bin", header + "rest of the image"), "Q&L Varen 640"),
              VersionValidationResult::Valid);
    EXPECT_EQ(version, "3.3.31");
    EXPECT_EQ(locale, "de_DE");

    // With no zero byte the field is cut after 16 characters, which leaves out XYZ. Sixteen
    // characters are already too long for a version, yet the text that was read is still returned.
    EXPECT_EQ(check(writeFile("long.bin", "HDR:0123456789abcdefXYZ"), "Q&L Varen 640"),
              VersionValidationResult::InvalidLength);
    EXPECT_EQ(version, "0123456789abcdef");
}

TEST_F(LocalFirmwareCheckTest, ShortFilesNeverReadPastTheirBytes)
{
    // Every length below a whole header, for each reading family: ASan sees any read past the data.
    const std::string bytes = "16zib-1-0-1-21\n\n\nQARO";
    for (size_t length = 0; length < 20; ++length) {
        const auto path = writeFile("short.bin", bytes.substr(0, length));
        for (const char* model : {"Varen 270", "Varen USB HD Adapter", "Varen 470"}) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + model);
            // Unreadable files are left out because version then still holds the nine-character
            // marker, which would break the bound below for files shorter than nine bytes.
            if (check(path, model) != VersionValidationResult::FileUnreadable) {
                EXPECT_LE(version.size(), length);
            }
        }
    }
}

TEST_F(LocalFirmwareCheckTest, FilesThatCannotBeOpenedForWritingAreUnreadable)
{
    // A missing file must give an error without being created by the attempt to open it, which the
    // exists check below confirms. The locale is still set, since it needs only the name.
    EXPECT_EQ(check((folder.path() / "missing.bin").string(), "Varen 470"), VersionValidationResult::FileUnreadable);
    EXPECT_EQ(locale, "en_US");
    EXPECT_FALSE(fs::exists(folder.path() / "missing.bin"));
    // A folder passed as the file is refused in the same way.
    EXPECT_EQ(check(folder.path().string(), "Varen 470"), VersionValidationResult::FileUnreadable);

    std::string readOnly;
    // Permission bits do not stop root from writing, so a file with its write bit removed proves
    // the point only for other users.
    if (::geteuid() != 0) {
        readOnly = writeFile("ro.bin", "HDR:1-0-b12-154");
        // The default mode of fs::permissions replaces all bits, so owner read is the only one
        // left.
        fs::permissions(readOnly, fs::perms::owner_read);
    } else {
        // Root writes any file it owns; a sysfs attribute without write access refuses even root.
        for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "/sys/kernel/notes"}) {
            if (fs::exists(candidate)) {
                readOnly = candidate;
                break;
            }
        }
    }
    // Skipping returns from the test at this point, after the checks for the missing file and the
    // folder have already run.
    if (readOnly.empty()) {
        GTEST_SKIP() << "no read-only file for this user";
    }
    EXPECT_EQ(check(readOnly, "Varen 470"), VersionValidationResult::FileUnreadable);
}

// A folder named after a language says nothing about the file in it.
TEST(LocaleFromFileNameTest, FindsTheFirstLanguageTagInTheFileNameOnly)
{
    // Hyphen and underscore both work as separators in a tag, and the result keeps the one found
    // in the name.
    EXPECT_EQ(HeadsetUpgradeManager::getLocaleFromFileName("/fw/hs_fr-FR_v2.bin"), "fr-FR");
    EXPECT_EQ(HeadsetUpgradeManager::getLocaleFromFileName("/fw/ja_JP/hs_de-DE.bin"), "de-DE");
    EXPECT_EQ(HeadsetUpgradeManager::getLocaleFromFileName("/fw/ja_JP/hs.bin"), "en_US");
    // Case matters: the language must be lower case and the region upper case, so FR-fr is no tag
    // and the fallback applies.
    EXPECT_EQ(HeadsetUpgradeManager::getLocaleFromFileName("/fw/FR-fr.bin"), "en_US");
    EXPECT_EQ(HeadsetUpgradeManager::getLocaleFromFileName(""), "en_US");
}

TEST(VersionFormatTest, ChecksLengthCharactersAndTheFamilyShape)
{
    using R = VersionValidationResult;
    // The 17 characters of 1.2.3.4.5.6.7.8.9 fail on length, while the 15 of 1-2-3-4-5-6-7-8 pass
    // it and fail on shape. A separator at either end counts as an invalid character. For Varen
    // 470 the third part needs three characters, so b12 and 012 pass and 12 does not. Dots are
    // invalid characters for Varen Room Bar, whereas hyphens for Varen 640 get as far as the shape
    // check.
    const struct {
        const char* version;
        const char* model;
        R expected;
    } cases[] = {
        {"1.2", "Varen 640", R::InvalidLength},
        {"1.2.3.4.5.6.7.8.9", "Varen 640", R::InvalidLength},
        {"1-2-3-4-5-6-7-8", "Varen 140", R::FormatMismatch},
        {"-1.2.3", "Varen 640", R::InvalidCharacters},
        {"1.2.3-", "Varen 640", R::InvalidCharacters},
        {"1_2_3_4", "Varen 640", R::InvalidCharacters},
        {"1-0-b12-154", "Varen 470", R::Valid},
        {"1-0-m12-154", "Varen 461", R::Valid},
        {"1-0-012-154", "Varen 462 MS", R::Valid},
        {"1-0-12-154", "Varen 470", R::FormatMismatch},
        {"1-2--3", "Varen 470", R::FormatMismatch},
        {"3.3.31", "Varen 640", R::Valid},
        {"5.1.7.2", "Q&L Varen 610", R::Valid},
        {"3-3-31", "Varen 640", R::FormatMismatch},
        {"12-34-56", "Varen 260", R::Valid},
        {"12-34-56-78", "Varen 270", R::FormatMismatch},
        {"1-0-1-21", "Varen USB HD Adapter", R::Valid},
        {"1-0-1-21", "Varen USB-C HD Adapter", R::Valid},
        {"2-5-0101-12", "Varen Vistora 4K", R::Valid},
        {"2-4-0001-6", "Varen 281 Davuvevud", R::Valid},
        {"2-4-0001", "Varen 281 Davuvevud", R::FormatMismatch},
        {"1.0.0.1", "Varen Room Bar", R::InvalidCharacters},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " / " + c.model);
        EXPECT_EQ(HeadsetUpgradeManager::validateVersionFormat(c.version, c.model), c.expected);
    }
}

// Runs a document through the same two steps for every manifest test: parse, then extract for the
// normalised model. The result code comes back through the reference and the extracted data as the
// return value.
ManifestInfo extract(const std::string& document, const std::string& model, FirmwareUpgradeCallbackErrorCode& code)
{
    std::error_code error;
    const auto json = web::json::value::parse(document, error);
    ManifestInfo info;
    // Text that is not JSON is passed on as a null value, which must give ParseFailed. The model
    // is normalised first, so Q&L Varen 640 matches a manifest written for Varen 640.
    code = HeadsetUpgradeManager::extractManifestInfo(error ? web::json::value::null() : json,
                                                      HeadsetUpgradeManager::normaliseModel(model), info);
    return info;
}

TEST(ManifestDocumentTest, ResultCodesOfManifestDocuments)
{
    using C = FirmwareUpgradeCallbackErrorCode;
    // This is the tail of a single-package manifest. It starts inside the manifest object, so each
    // row using it has to supply the comma before it and the two closing braces after it.
    const std::string single = R"("packageLocation":"https://h/f/base-fw.2.4.6.bin","checksum":"ab")";
    // ParseFailed covers documents with no manifest for this model, and multi-language ones with
    // no component list, an empty one or one without English. InvalidUpdateInfo covers a matching
    // manifest whose required members are missing, empty or of the wrong type.
    const struct {
        const char* name;
        const char* model;
        std::string document;
        C expected;
    } cases[] = {
        {"not JSON", "Varen 140", "<html>", C::ParseFailed},
        {"no manifest", "Varen 140", R"({"other":{}})", C::ParseFailed},
        {"another model", "Varen 140", R"({"manifest":{"version":"1-1-0001-9","model":"Varen 141",)" + single + "}}",
         C::ParseFailed},
        {"model compared case-sensitively", "Varen 140",
         R"({"manifest":{"version":"1-1-0001-9","model":"varen 140",)" + single + "}}", C::ParseFailed},
        {"co-branded model asks for the plain one", "Q&L Varen 640",
         R"({"manifest":{"version":"3.3.31","model":"Varen 640","components":[{"name":"fw_en_US","location":"https://h/a.bin","checksum":"c"}]}})",
         C::Success},
        {"camera model normalised", "Varen Vistora 4K",
         R"({"manifest":{"version":"2-5-0101-12","model":"Varen Halvo Vistora",)" + single + "}}", C::Success},
        {"no checksum", "Varen 140",
         R"({"manifest":{"version":"1-1-0001-9","model":"Varen 140","packageLocation":"https://h/p.bin"}})",
         C::InvalidUpdateInfo},
        {"checksum of the wrong type", "Varen 140",
         R"({"manifest":{"version":"1-1-0001-9","model":"Varen 140","packageLocation":"https://h/p.bin","checksum":5}})",
         C::InvalidUpdateInfo},
        {"empty version", "Varen 140", R"({"manifest":{"version":"","model":"Varen 140",)" + single + "}}",
         C::InvalidUpdateInfo},
        {"no package location", "Varen 140",
         R"({"manifest":{"version":"1-1-0001-9","model":"Varen 140","checksum":"ab"}})", C::InvalidUpdateInfo},
        {"multi-language without components", "Varen 470",
         R"({"manifest":{"version":"1-0-b12-154","model":"Varen 470"}})", C::ParseFailed},
        {"multi-language with an empty list", "Varen 470",
         R"({"manifest":{"version":"1-0-b12-154","model":"Varen 470","components":[]}})", C::ParseFailed},
        {"multi-language without English", "Varen 470",
         R"({"manifest":{"version":"1","model":"Varen 470","components":[{"name":"fw_de_DE","location":"https://h/d","checksum":"c"},{"name":"fw_fr_FR","location":"https://h/f","checksum":"c"}]}})",
         C::ParseFailed},
        {"components that are not a list", "Varen 470",
         R"({"manifest":{"version":"1-0-b12-154","model":"Varen 470","components":{"a":1}}})", C::InvalidUpdateInfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareUpgradeCallbackErrorCode code{};
        extract(c.document, c.model, code);
        EXPECT_EQ(code, c.expected);
    }
}

TEST(ManifestDocumentTest, ReadsOptionalMembersOnlyWithTheirOwnTypes)
{
    FirmwareUpgradeCallbackErrorCode code{};
    // The extra text must begin with its own comma, because it is appended straight after the
    // checksum. The version carries the model name in front on purpose: only 1-1-0001-9 may
    // remain.
    const auto base = [](const std::string& extra) {
        return R"({"manifest":{"version":"Varen 140 1-1-0001-9","model":"Varen 140","packageLocation":"https://h/f/base-fw.2.4.6.bin","checksum":"ab")" +
               extra + "}}";
    };
    // The number 4294967296 is one more than 32 unsigned bits can hold, so a narrower field or
    // conversion on the way would turn it into 0.
    auto info = extract(base(R"(,"urgent":true,"compatibilityVersion":4294967296)"), "Varen 140", code);
    ASSERT_EQ(code, FirmwareUpgradeCallbackErrorCode::Success);
    EXPECT_EQ(info.version, "1-1-0001-9");
    EXPECT_TRUE(info.urgent);
    EXPECT_EQ(info.compatibilityVersion, 4294967296u);
    // The manifest names no schema, so its location is derived from the package: the dotted number
    // and the extension are replaced by .schema.json.
    EXPECT_EQ(info.schemaUrl, "https://h/f/base-fw.schema.json");

    // Values of the wrong kind are neither converted nor rounded. The string "true" does not count
    // as true, and -1, 2.5 and the string "3" all leave the compatibility version at 0.
    for (const char* extra : {R"(,"urgent":"true","compatibilityVersion":-1)", R"(,"compatibilityVersion":2.5)",
                              R"(,"compatibilityVersion":"3")"}) {
        SCOPED_TRACE(extra);
        info = extract(base(extra), "Varen 140", code);
        EXPECT_FALSE(info.urgent);
        EXPECT_EQ(info.compatibilityVersion, 0u);
    }
}

TEST(ManifestDocumentTest, SortsComponentsOfAMultiLanguageFirmware)
{
    FirmwareUpgradeCallbackErrorCode code{};
    // The fw_version entry overrides the manifest's own version, and again only the part after the
    // space counts. Duplicates follow two rules: the last English entry supplies the url and
    // checksum, while a repeated fw_fr_FR keeps its first data.
    const auto info = extract(R"({"manifest":{"version":"old","model":"Varen 470","components":[
        {"name":"fw_version","version":"build 1-0-b12-154"},
        {"name":"fw_en_US","version":"1","checksum":"first","location":"https://h/en1.bin"},
        {"name":"fw_fr_FR","version":"2","checksum":"fr","location":"https://h/fr.bin"},
        {"name":"fw_fr_FR","version":"3","checksum":"fr-again","location":"https://h/fr2.bin"},
        {"name":"fw_en-US","version":"1","checksum":"last","location":"https://h/en2.bin"},
        {"name":"fw_schema","location":"https://h/s.json"}]}})",
                              "Varen 470", code);
    ASSERT_EQ(code, FirmwareUpgradeCallbackErrorCode::Success);
    EXPECT_EQ(info.version, "1-0-b12-154");
    EXPECT_EQ(info.url, "https://h/en2.bin");
    EXPECT_EQ(info.checksum, "last");
    EXPECT_EQ(info.schemaUrl, "https://h/s.json");
    // Six entries shrink to three: fw_version and fw_schema are taken out, and the second fw_fr_FR
    // is dropped. The two spellings fw_en_US and fw_en-US stay as separate keys.
    ASSERT_EQ(info.components.size(), 3u);
    EXPECT_EQ(info.components.at("fw_fr_FR").checksum, "fr");
    EXPECT_EQ(info.components.count("fw_version"), 0u);
    EXPECT_EQ(info.components.count("fw_schema"), 0u);
}

TEST(ManifestDocumentTest, DerivesTheSchemaLocationFromThePackage)
{
    // The model decides what goes before .schema.json: multi for one Varen 281 base, standard for
    // the other, and nothing for Varen 140.
    EXPECT_EQ(HeadsetUpgradeManager::getSchemaLocation("Varen 281 Davuvevud", "https://h/f/base-fw.2.4.6.bin"),
              "https://h/f/base-fw.multi.schema.json");
    EXPECT_EQ(HeadsetUpgradeManager::getSchemaLocation("Varen 281 Standard Base", "https://h/f/b.bin"),
              "https://h/f/b.standard.schema.json");
    EXPECT_EQ(HeadsetUpgradeManager::getSchemaLocation("Varen 140", "https://h/f/b.bin"), "https://h/f/b.schema.json");
    // An empty result means that no location can be derived, here because the folder, the file
    // name or the extension is missing.
    for (const char* url : {"", "nofolder.bin", "https://h/f/", "https://h/f/noextension"}) {
        EXPECT_EQ(HeadsetUpgradeManager::getSchemaLocation("Varen 140", url), "") << url;
    }
}

TEST(DefaultConfigurationTest, ChoosesTheBuiltInSchemaByModel)
{
    // The choice follows no single matching rule, so near misses are listed too. Varen 260 and 270
    // share a schema but 261 has none, and Varen 470 Office does not fall back to Varen 470. Varen
    // 640 needs its Q&L prefix, while Varen 610 MS gets the Q&L schema without it.
    const struct {
        const char* model;
        const char* productDisplayName; // nullptr: no built-in schema
    } rows[] = {
        {"Varen 141 MS", "Varen 14x"},
        {"Varen 141", "Varen 140"},
        {"Varen 260", "Varen 26x/27x"},
        {"Varen 270", "Varen 26x/27x"},
        {"Varen 261", nullptr},
        {"Varen 281 Standard Base", "Varen 280 Standard Base"},
        {"Varen 281 Davuvevud", "Varen 280 Davuvevud"},
        {"Varen 462 MS", "Varen 461 MS/462 MS"},
        {"Varen 461", "Varen 461/462"},
        {"Varen 470", "Varen 470"},
        {"Varen 470 Office", nullptr},
        {"Q&L Varen 640", "Q&L Varen 640"},
        {"Varen 640", nullptr},
        {"Varen Vistora 1080p", "Varen Vistora 1080p"},
        {"Varen Vistora 4K", "Varen Vistora 4K"},
        {"Varen 610 MS", "Q&L Varen 610"},
        {"Q&L Varen 610", "Q&L Varen 610"},
        {"Varen USB-C HD Adapter", "Varen USB-C HD Adapter"},
        {"Varen Vistora Admin", "Varen Vistora Admin"},
        {"Varen Vistora User", "Varen Vistora User"},
        {"Varen Halvo Vistora", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.model);
        const std::string text = HeadsetUpgradeManager::getDefaultConfiguration(row.model);
        if (!row.productDisplayName) {
            // A model without a schema yields empty text and not an empty JSON object, so there is
            // nothing to parse and the row ends here.
            EXPECT_EQ(text, "");
            continue;
        }
        std::error_code error;
        const auto json = web::json::value::parse(text, error);
        // The assertion stops the test on bad text, since the member lookups below would throw on
        // a value that is not an object.
        ASSERT_FALSE(error) << text;
        ASSERT_TRUE(json.is_object());
        EXPECT_EQ(json.as_object().size(), 3u);
        EXPECT_EQ(json.at("productDisplayName").as_string(), row.productDisplayName);
        EXPECT_TRUE(json.at("version").is_string());
        EXPECT_TRUE(json.at("configurations").is_object());
    }
}

TEST(DefaultConfigurationTest, TextsHoldTheirSettingsAndKnownDeviceNumbersOnly)
{
    size_t entries = 0;
    int withZrp = 0;
    // Models that share a schema appear once, such as Varen 260 without Varen 270. Listing both
    // would count the same entries twice and upset the totals below.
    for (const char* model : {"Varen 141 MS", "Varen 141", "Varen 260", "Varen 281 Standard Base",
                              "Varen 281 Davuvevud", "Varen 461 MS", "Varen 461", "Varen 470", "Q&L Varen 640",
                              "Varen Vistora 1080p", "Varen Vistora 4K", "Varen 610", "Varen USB-C HD Adapter",
                              "Varen Vistora Admin", "Varen Vistora User"}) {
        // This overload throws on text that is not JSON, so a broken schema fails the test here.
        // The value needs a name because the loop below walks a reference into it.
        const auto json = web::json::value::parse(HeadsetUpgradeManager::getDefaultConfiguration(model));
        for (const auto& [key, entry] : json.at("configurations").as_object()) {
            ++entries;
            EXPECT_EQ(entry.at("schema").at("access").as_string(), "public-api") << model << " " << key;
            withZrp += entry.at("schema").has_field("zrp") ? 1 : 0;
        }
    }
    // The totals span all the texts together, so adding or removing a setting in any one of them
    // means updating this number, and the next one if the entry has a zrp member.
    EXPECT_EQ(entries, 202u);
    // Only the entries whose device numbers are known carry them.
    EXPECT_EQ(withZrp, 4);

    // The parsed document must outlive reset, which only refers to a part of it.
    const auto admin = web::json::value::parse(HeadsetUpgradeManager::getDefaultConfiguration("Varen Vistora Admin"));
    const auto& reset = admin.at("configurations").at("Admin.Reset");
    EXPECT_EQ(reset.at("schema").at("zrp").at("id").as_integer(), 107);
    EXPECT_EQ(reset.at("schema").at("zrp").at("targetId").as_integer(), 255);
    // The setting's name appears a second time as the key of its own display value.
    EXPECT_EQ(reset.at("renderingHints").at("displayValues").at("Admin.Reset").at("value").as_string(),
              "Admin Factory reset");
    const auto a = web::json::value::parse(HeadsetUpgradeManager::getDefaultConfiguration("Varen 141 MS"));
    const auto& sidetone = a.at("configurations").at("Audio.Sidetone").at("schema");
    // This entry and Admin.Reset above are two of the four counted as having zrp; their numbers
    // are checked one by one because the count alone would not notice a wrong value.
    EXPECT_EQ(sidetone.at("zrp").at("id").as_integer(), 34);
    EXPECT_EQ(sidetone.at("enumHid").size(), 4u);
}

} // namespace
