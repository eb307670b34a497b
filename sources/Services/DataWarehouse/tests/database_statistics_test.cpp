/*
 * Measures row counts, column sizes and rows whose parent is missing on a small database, first
 * through the single functions and then through the combined list. The fixture fills the tables;
 * the last test also replaces the system clock so that durations become predictable.
 */
#include "Services/DataWarehouse/DatabaseStatistics.h"
#include "Services/DataWarehouse/tests/WrapperTestSupport.h"

#include "Utilities/Time.h"

#include <thread>

using namespace DatabaseWrapper;

namespace {

class DatabaseStatisticsTest : public wrapper_test::WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        db = makeWrapper();
        // Only c1 has a parent row. The messages of c2 and c3 are orphans, and one of them has a
        // NULL body.
        db->execute("CREATE TABLE Conversation(CONVERSATION_ID TEXT);"
                    "CREATE TABLE Message(CONVERSATION_ID TEXT, BODY TEXT, SENT INTEGER);"
                    "CREATE TABLE Empty(NOTE TEXT);"
                    "INSERT INTO Conversation VALUES('c1');"
                    "INSERT INTO Message VALUES('c1', 'hello', 10), ('c2', 'abc', 20), ('c2', NULL, 30),"
                    "  ('c3', 'x', 5);",
                    true);
    }
    void TearDown() override
    {
        // Drops the clock a test may have set, so that neither the base teardown nor later tests
        // run on it.
        dovra::time::systemTimeSource.reset();
        WrapperTest::TearDown();
    }

    std::shared_ptr<DBWrapper> db;
};

TEST_F(DatabaseStatisticsTest, MeasuresRowsColumnSizesAndOrphans)
{
    EXPECT_EQ(db->countRows("Empty"), 0);
    EXPECT_EQ(db->countRows("Message"), 4);
    EXPECT_EQ(db->countRows("Nowhere"), 0) << "a query that cannot run gives 0";

    const auto size = tableSizeStatistics(*db, "Message", "BODY");
    EXPECT_EQ(size.count, 4);
    // 5 + 3 + 1 characters; the NULL body adds nothing, though its row is counted above.
    EXPECT_EQ(size.size, 9);
    const auto nulls = tableSizeStatistics(*db, "Empty", "NOTE");
    EXPECT_EQ(nulls.count, 0);
    EXPECT_EQ(nulls.size, 0) << "the sum of nothing is NULL, read as 0";

    const auto orphans = missingParentStatistics(*db, {"Message", "CONVERSATION_ID", "Conversation", "SENT"});
    // Counts distinct missing parents, while the size of 3 matches the orphaned rows: two for c2,
    // one for c3.
    EXPECT_EQ(orphans.count, 2) << "c2 and c3";
    EXPECT_EQ(orphans.size, 3);
    EXPECT_EQ(orphans.minimumDate, 5);
    EXPECT_EQ(orphans.maximumDate, 30);
    // Without a date column both dates stay 0 and the other figures are unaffected.
    const auto undated = missingParentStatistics(*db, {"Message", "CONVERSATION_ID", "Conversation", ""});
    EXPECT_EQ(undated.size, 3);
    EXPECT_EQ(undated.minimumDate, 0);
    EXPECT_EQ(undated.maximumDate, 0);
}

TEST_F(DatabaseStatisticsTest, StatisticsListNamesEachMeasurementInRequestOrder)
{
    EXPECT_TRUE(db->getDatabaseStatistics({}, {}, {}).empty());

    // Only this thread's readings advance the clock (the logger reads it too): every measurement
    // takes 7 ms.
    const auto testThread = std::this_thread::get_id();
    std::atomic<int64_t> now{0};
    // Each reading returns the old value and moves the clock by 7, so a duration of 7 means
    // exactly two readings per measurement, one at each end. An extra reading in between would
    // make it 14.
    dovra::time::systemTimeSource.set(
        [&] { return std::this_thread::get_id() == testThread ? now.fetch_add(7) : now.load(); });
    const auto statistics = db->getDatabaseStatistics(
        {"Message"}, {{"Message", "BODY"}}, {{"Message", "CONVERSATION_ID", "Conversation", "SENT"}});
    // The row count appears twice because the first request asks for it and the size measurement
    // reports its own.
    const DatabaseStatistics expected = {
        {"count_Message", 4},
        {"count_Message", 4},
        {"size_Message_BODY", 9},
        {"duration_Message_BODY", 7},
        {"missingParentCount_Message", 2},
        {"missingParentSize_Message", 3},
        {"missingParentDuration_Message", 7},
        {"missingParentMinDate_Message", 5},
        {"missingParentMaxDate_Message", 30},
    };
    EXPECT_EQ(statistics, expected);
}

} // namespace
