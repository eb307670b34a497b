/*
 * Checks BaseListModel, a list whose rows pair a string id with a map from role to value, through
 * the small subclass NamesModel. Tests fill a model, run an operation and compare the signals it
 * sent, in exact order, using a Recorder or a QSignalSpy. They then read back the rows and the id
 * lookup, because the two have to agree after rows move, appear or go. Captured log messages are
 * checked as well, since a skipped row or refused role is reported there. One test binds the model
 * to a QML ListView to show that the signals are enough for a real view.
 */
#include "ToolkitTestSupport.h"

#include "BaseListModel.h"

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace {

// Roles start one above Qt::UserRole (256), because the model gives no answer for Qt::UserRole
// itself. That makes kName 257 and kValue 258; one test uses kValue + 1 as a further role that
// roleNames does not list.
constexpr int kName = Qt::UserRole + 1;
constexpr int kValue = Qt::UserRole + 2;

// Opens up what the tests need: setData becomes callable from outside, and staleIndex reaches the
// protected createIndex, which makes an index without checking that the row exists.
class NamesModel : public BaseListModel {
public:
    using BaseListModel::BaseListModel;
    using BaseListModel::setData;
    QHash<int, QByteArray> roleNames() const override { return {{kName, "name"}, {kValue, "value"}}; }
    // An index the list does not have, as a view holding on to a stale one would pass it.
    QModelIndex staleIndex(int row) const { return createIndex(row, 0); }
};

// The row holds kName and nothing else, so tests can count on kValue being absent until something
// adds it.
BaseListModel::Row row(const std::string& id, const QString& name)
{
    return {id, {{kName, name}}};
}

// Each id doubles as the name, so a test can tell an untouched row from a replaced one by its
// name. Repeated ids are passed on as they are, which the duplicate test depends on.
std::vector<BaseListModel::Row> rows(std::initializer_list<std::string> ids)
{
    std::vector<BaseListModel::Row> out;
    for (const auto& id : ids) {
        out.push_back(row(id, QString::fromStdString(id)));
    }
    return out;
}

// Covers the ids from first to first + count - 1: numbered(9999, 2) gives "9999" and "10000". In a
// model filled from 0 the id equals the row index, which keeps expected positions easy to read.
std::vector<BaseListModel::Row> numbered(int first, int count)
{
    std::vector<BaseListModel::Row> out;
    for (int i = first; i < first + count; ++i) {
        out.push_back(row(std::to_string(i), QString::number(i)));
    }
    return out;
}

// Reads the ids from the rows themselves and not through getRowIndex, so the row order and the id
// lookup can be checked separately.
std::vector<std::string> ids(const BaseListModel& model)
{
    std::vector<std::string> out;
    for (const auto& r : model.getRows()) {
        out.push_back(r.first);
    }
    return out;
}

// Every signal the model sends, as (name, first, last) in order.
class Recorder {
public:
    // Recording starts with construction: a Recorder made after the setup leaves the setup signals
    // out, and one made before it needs events.clear() first.
    explicit Recorder(BaseListModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &mContext, [this](const QModelIndex& a, const QModelIndex& b) {
            events.push_back("changed " + std::to_string(a.row()) + "-" + std::to_string(b.row()));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &mContext, [this](const QModelIndex&, int a, int b) {
            events.push_back("inserted " + std::to_string(a) + "-" + std::to_string(b));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &mContext, [this](const QModelIndex&, int a, int b) {
            events.push_back("removed " + std::to_string(a) + "-" + std::to_string(b));
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &mContext, [this] { events.push_back("reset"); });
        QObject::connect(&model, &BaseListModel::countChanged, &mContext,
                         [this](int count) { events.push_back("count " + std::to_string(count)); });
    }
    std::vector<std::string> events;

private:
    // Context object of all the connections: its destruction cuts them, so no lambda runs with a
    // dead this. It is declared after events and therefore destroyed before it.
    QObject mContext;
};

using Events = std::vector<std::string>;

class ListModel : public ::testing::Test {
protected:
    // Announcing row 0 on an empty list is part of appendOrUpdate, so the tester only warns.
    void check(BaseListModel& model) { mTesters.push_back(std::make_unique<QAbstractItemModelTester>(&model, QAbstractItemModelTester::FailureReportingMode::Warning)); }
    // Held by the fixture, so a tester watches its model until the model goes out of scope in the
    // test body.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> mTesters;
};

// A batch is taken or refused as a whole when it meets the limit of 10000 rows. With 9999 rows
// present, two more would make 10001, so neither is added and no signal is sent; a single one fits
// exactly and lands at index 9999.
TEST_F(ListModel, AppendRowsKeepsTheLimitAndSkipsDuplicates)
{
    NamesModel model;
    Recorder recorder(model);
    MessageCapture messages;

    model.appendRows({});
    EXPECT_TRUE(recorder.events.empty());

    model.appendRows(numbered(0, 9999));
    // Drops the insert and count signals of the big fill, so that the next check sees the refused
    // batch alone.
    recorder.events.clear();
    model.appendRows(numbered(9999, 2));
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(messages.countWarnings(QStringLiteral("Too many rows!")), 1u);
    EXPECT_EQ(model.getCount(), 9999);

    model.appendRows(numbered(9999, 1));
    EXPECT_EQ(recorder.events, (Events{"inserted 9999-9999", "count 10000"}));
    EXPECT_EQ(model.getRowIndex("9999"), 9999);
}

// Duplicates are caught both within one batch and against rows already present. From a, b, a the
// second a is dropped and rows 0-1 are inserted.
TEST_F(ListModel, DuplicateIdsAreSkippedWithOneWarningEachAndCountStillSent)
{
    NamesModel model;
    check(model);
    Recorder recorder(model);
    MessageCapture messages;

    model.appendRows(rows({"a", "b", "a"}));
    EXPECT_EQ(recorder.events, (Events{"inserted 0-1", "count 2"}));
    EXPECT_EQ(messages.countWarnings(QStringLiteral("Row id: a is not unique! Skipping row")), 1u);

    recorder.events.clear();
    model.appendRows(rows({"b", "a"}));
    // Nothing was inserted, so there is no rowsInserted, yet the unchanged count is still
    // announced.
    EXPECT_EQ(recorder.events, (Events{"count 2"}));
    EXPECT_EQ(ids(model), (std::vector<std::string>{"a", "b"}));
}

// Row 0 is announced in every case, even when it was not updated, and neighbouring replaced rows
// are merged into one range. Updating 1 and 2 therefore extends the range that began at 0 to 0-2,
// while 5 and 7 stay apart because row 6 is untouched. New ids follow at the end, after the change
// signals.
TEST_F(ListModel, AppendOrUpdateSignalsRunsOfReplacedRowsThenAppends)
{
    struct Case {
        const char* what;
        std::vector<std::string> update;
        Events expected;
    };
    const std::vector<Case> cases = {
        {"one row at 3", {"3"}, {"changed 0-0", "changed 3-3"}},
        {"rows 1 and 2", {"1", "2"}, {"changed 0-2"}},
        {"rows 5 and 7", {"5", "7"}, {"changed 0-0", "changed 5-5", "changed 7-7"}},
        {"only new ids", {"x", "y"}, {"changed 0-0", "inserted 10-11", "count 12"}},
        {"old and new", {"4", "x"}, {"changed 0-0", "changed 4-4", "inserted 10-10", "count 11"}},
    };
    for (const Case& c : cases) {
        NamesModel model;
        model.appendRows(numbered(0, 10));
        // A fresh model and recorder per case keep one case's rows and signals from leaking into
        // the next.
        Recorder recorder(model);
        std::vector<BaseListModel::Row> update;
        for (const auto& id : c.update) {
            update.push_back(row(id, QStringLiteral("new")));
        }
        model.appendOrUpdate(update);
        EXPECT_EQ(recorder.events, c.expected) << c.what;
        // Runs over replaced and newly appended ids alike: both must end up with the new name.
        for (const auto& id : c.update) {
            EXPECT_EQ(model.getRowById(id).second.at(kName).toString(), QStringLiteral("new")) << c.what;
        }
    }
}

// Updating a row is no merge: the new map has no kValue, so the old value 1 is gone. Reading that
// role afterwards gives an invalid QVariant and a warning.
TEST_F(ListModel, AppendOrUpdateReplacesTheWholeRoleMap)
{
    NamesModel model;
    model.appendRows({{"a", {{kName, QStringLiteral("A")}, {kValue, 1}}}});
    model.appendOrUpdate({{"a", {{kName, QStringLiteral("B")}}}});
    MessageCapture messages;
    EXPECT_EQ(model.data(model.index(0), kName).toString(), QStringLiteral("B"));
    EXPECT_FALSE(model.data(model.index(0), kValue).isValid());
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("Role is undefined! Row:")));
}

// A position equal to the row count appends, so inserting at 2 in a list of two gives row 2.
// Inserting two rows at the front moves a from 0 to 2 and c from 2 to 4, and the id lookup has to
// follow.
TEST_F(ListModel, InsertRowsAtTheEndAppendsAndAtTheFrontShiftsEveryId)
{
    NamesModel model;
    check(model);
    model.appendRows(rows({"a", "b"}));
    Recorder recorder(model);

    model.insertRows(2, rows({"c"}));
    EXPECT_EQ(recorder.events, (Events{"inserted 2-2", "count 3"}));

    recorder.events.clear();
    model.insertRows(0, rows({"x", "y"}));
    EXPECT_EQ(recorder.events, (Events{"inserted 0-1", "count 5"}));
    EXPECT_EQ(ids(model), (std::vector<std::string>{"x", "y", "a", "b", "c"}));
    EXPECT_EQ(model.getRowIndex("a"), 2);
    EXPECT_EQ(model.getRowIndex("c"), 4);

    // A negative position puts the rows first.
    model.insertRows(-3, rows({"z"}));
    EXPECT_EQ(model.getRowIndex("z"), 0);
    EXPECT_EQ(model.getRowIndex("c"), 5);
}

// With three rows the refused ranges are, in order, an empty one, a negative start, one that runs
// past the end (2 + 2 = 4) and one that starts at the end. Each leaves the list alone and logs one
// warning.
TEST_F(ListModel, RemoveRowsRefusesBadRangesAndRebuildsTheIdMap)
{
    NamesModel model;
    check(model);
    model.appendRows(rows({"a", "b", "c"}));
    Recorder recorder(model);
    MessageCapture messages;
    for (auto [first, count] : std::vector<std::pair<int, int>>{{0, 0}, {-1, 1}, {2, 2}, {3, 1}}) {
        EXPECT_FALSE(model.removeRows(first, count)) << first << "," << count;
    }
    EXPECT_TRUE(recorder.events.empty());
    ASSERT_EQ(messages.countWarnings(QStringLiteral("BaseListModel::removeRows - invalid row!")), 4u);
    // Index 2 is the warning for the third range, {2, 2}, as the warnings are kept in the order
    // they were logged.
    EXPECT_EQ(messages.warnings()[2], QStringLiteral("BaseListModel::removeRows - invalid row! row: 2 count: 2 size: 3"));

    EXPECT_TRUE(model.removeRows(0, 2));
    EXPECT_EQ(recorder.events, (Events{"removed 0-1", "count 1"}));
    EXPECT_EQ(model.getRowIndex("a"), -1);
    EXPECT_EQ(model.getRowIndex("b"), -1);
    // Row c was at 2 and two rows before it are gone, so its lookup must now say 0.
    EXPECT_EQ(model.getRowIndex("c"), 0);
}

// Clearing an already empty list sends nothing at all. On a filled one the reset comes before the
// count, and the header survives because it is not part of the rows.
TEST_F(ListModel, ClearResetsOnceAndKeepsTheHeader)
{
    NamesModel model;
    Recorder recorder(model);
    model.clear();
    EXPECT_TRUE(recorder.events.empty());

    QSignalSpy header(&model, &BaseListModel::headerChanged);
    model.setHeader(QStringLiteral("Devices"));
    model.setHeader(QStringLiteral("Devices"));
    // Setting the same text a second time is not a change, hence one signal for two calls.
    EXPECT_EQ(header.count(), 1);

    model.appendRows(rows({"a", "b"}));
    recorder.events.clear();
    model.clear();
    EXPECT_EQ(recorder.events, (Events{"reset", "count 0"}));
    EXPECT_EQ(model.header(), QStringLiteral("Devices"));
    EXPECT_FALSE(model.hasRow("a"));
}

// Rows are compared by position, not matched by id. The length is settled first: going from a, b,
// c, d to a, c removes rows 2-3 from the tail, and then row 1 is reported as changed because it
// turned from b into c. Identical input sends nothing, and empty input acts like clear.
TEST_F(ListModel, ReplaceReportsOnlyWhatChanged)
{
    struct Case {
        const char* what;
        std::vector<BaseListModel::Row> input;
        Events expected;
    };
    const std::vector<Case> cases = {
        {"same rows", rows({"a", "b", "c", "d"}), {}},
        {"one changed row", {row("a", "a"), row("b", "B"), row("c", "c"), row("d", "d")}, {"changed 1-1"}},
        {"two runs", {row("a", "A"), row("b", "b"), row("c", "C"), row("d", "D")}, {"changed 0-0", "changed 2-3"}},
        {"shorter", {row("a", "a"), row("c", "c")}, {"removed 2-3", "count 2", "changed 1-1"}},
        {"longer", {row("a", "a"), row("b", "b"), row("x", "x"), row("d", "d"), row("e", "e")},
         {"inserted 4-4", "count 5", "changed 2-2"}},
        {"empty", {}, {"reset", "count 0"}},
    };
    for (const Case& c : cases) {
        NamesModel model;
        check(model);
        model.appendRows(rows({"a", "b", "c", "d"}));
        Recorder recorder(model);
        model.replace(c.input);
        EXPECT_EQ(recorder.events, c.expected) << c.what;
        EXPECT_EQ(model.getRows(), c.input) << c.what;
        // A changed row may carry another id, so the lookup is checked for each position and not
        // just the row contents.
        for (size_t i = 0; i < c.input.size(); ++i) {
            EXPECT_EQ(model.getRowIndex(c.input[i].first), int(i)) << c.what;
        }
    }
}

// Reading with a role outside the user roles, or with an invalid or stale index, quietly gives an
// invalid QVariant. Writing is stricter: setData changes only a role the row already holds and
// never adds one.
TEST_F(ListModel, DataAndSetDataAnswerOnlyUserRolesTheRowHolds)
{
    NamesModel model;
    model.appendRows(rows({"a"}));
    MessageCapture messages;

    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), kName).isValid());
    // Row 1 does not exist in a list of one row, yet the index itself counts as valid, so the
    // model has to compare the row with its own size.
    EXPECT_FALSE(model.data(model.staleIndex(1), kName).isValid());
    EXPECT_TRUE(messages.warnings().empty());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_FALSE(model.setData(model.index(0), QVariant(), kName));
    EXPECT_TRUE(messages.warnings().empty());
    EXPECT_FALSE(model.setData(model.index(0), 5, kValue));
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("Role is undefined! Row:")));
    EXPECT_FALSE(model.getRowById("a").second.count(kValue));
    // A list has a single column, so column 1 gives no usable index.
    EXPECT_FALSE(model.setData(model.index(0, 1), QStringLiteral("x"), kName));
    EXPECT_EQ(changed.count(), 0);

    // An equal value is still stored and signalled.
    EXPECT_TRUE(model.setData(model.index(0), QStringLiteral("a"), kName));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{kName});
}

// Unlike setData, this call can add a role the row lacks. Bad entries are skipped one by one
// without spoiling the good ones: 100 and 256 are not above Qt::UserRole, and 259 carries an
// invalid value, so only kValue is stored and named in the single dataChanged.
TEST_F(ListModel, SetRoleValueForRowAddsGoodRolesAndWarnsAboutTheRest)
{
    NamesModel model;
    model.appendRows(rows({"a", "b"}));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    MessageCapture messages;

    model.setRoleValueForRow("b", {{100, 1}, {Qt::UserRole, 2}, {kValue, 300}, {kValue + 1, QVariant()}});
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("Role is less than Qt::UserRole! Role: 100")));
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("Role is less than Qt::UserRole! Role: 256")));
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("Role value is invalid! Row: 1")));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{kValue});
    EXPECT_EQ(model.data(model.index(1), kValue).toInt(), 300);

    // Neither an unknown id nor an index past the end adds a signal, so the count stays at 1.
    model.setRoleValueForRow("missing", {{kValue, 1}});
    model.setRoleValueForRow(model.index(5), {{kValue, 1}});
    EXPECT_EQ(changed.count(), 1);
}

// Two paths are watched: the view's own count follows the row signals, while shown is bound to
// model.count and updates through countChanged. No event loop runs between a change and its check,
// so both have to follow at once.
TEST_F(ListModel, QmlListViewFollowsCount)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    NamesModel model;
    model.appendRows(rows({"a", "b"}));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nListView { width: 100; height: 100; property int shown: model.count\n"
                      "delegate: Item { height: 10; width: 10 } }",
                      QUrl());
    // Declared last, so the view is destroyed before the component, engine and model it uses.
    std::unique_ptr<QObject> view(component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}}));
    ASSERT_TRUE(view) << component.errorString().toStdString();
    EXPECT_EQ(view->property("count").toInt(), 2);
    EXPECT_EQ(view->property("shown").toInt(), 2);
    model.appendRows(rows({"c"}));
    EXPECT_EQ(view->property("count").toInt(), 3);
    EXPECT_EQ(view->property("shown").toInt(), 3);
    model.clear();
    EXPECT_EQ(view->property("shown").toInt(), 0);
}

// Appending a known id returns true, so true does not mean that a row was added; the existing row
// keeps its name.
TEST_F(ListModel, SingleRowOperationsFindTheirRowByIdAndLeaveUnknownIdsAlone)
{
    NamesModel model;
    check(model);
    model.appendRows(rows({"a", "b", "c"}));
    Recorder recorder(model);

    EXPECT_TRUE(model.appendRow(row("d", "D")));
    EXPECT_TRUE(model.appendRow(row("b", "again"))); // a known id adds nothing
    EXPECT_EQ(ids(model), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(model.data(model.index(1), kName).toString(), "b");

    EXPECT_FALSE(model.removeRowById("x"));
    EXPECT_FALSE(model.updateRowById(row("x", "X")));
    // The second count comes from the repeated b. The failed removal and update sent nothing.
    EXPECT_EQ(recorder.events, (Events{"inserted 3-3", "count 4", "count 4"}));

    recorder.events.clear();
    EXPECT_TRUE(model.removeRowById("b"));
    EXPECT_EQ(recorder.events, (Events{"removed 1-1", "count 3"}));
    // The id index follows the removal: the row after it is found at its new place.
    EXPECT_EQ(model.getRowIndex("c"), 1);
    EXPECT_FALSE(model.hasRow("b"));

    recorder.events.clear();
    EXPECT_TRUE(model.updateRowById({"c", {{kValue, 7}}}));
    EXPECT_EQ(recorder.events, (Events{"changed 1-1"}));
    // Replaced whole: the role the new row lacks is gone.
    EXPECT_EQ(model.data(model.index(1), kValue).toInt(), 7);
    EXPECT_FALSE(model.data(model.index(1), kName).isValid());
    EXPECT_EQ(ids(model), (std::vector<std::string>{"a", "c", "d"}));
}

TEST_F(ListModel, UpdateRowByIdAnnouncesEveryRoleOfTheRow)
{
    NamesModel model;
    model.appendRows(rows({"a", "b"}));
    // Recorder keeps only the row numbers, so a QSignalSpy is needed to look at the role list, the
    // third argument.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(model.updateRowById(row("b", "B")));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
    // An empty role list tells a bound view to read every role again.
    EXPECT_TRUE(changed[0][2].value<QList<int>>().isEmpty());
}

// At the limit the extra row is dropped with a warning although the call returns true. Callers who
// need to know have to look at getCount.
TEST_F(ListModel, AppendRowKeepsTheRowLimit)
{
    NamesModel model;
    model.appendRows(numbered(0, BaseListModel::kMaxRows));
    MessageCapture messages;
    EXPECT_TRUE(model.appendRow(row("extra", "extra")));
    EXPECT_EQ(model.getCount(), BaseListModel::kMaxRows);
    EXPECT_EQ(messages.countWarnings(QStringLiteral("Too many rows!")), 1u);
}

} // namespace
