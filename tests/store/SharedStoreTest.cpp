// The shared results database against a real PostgreSQL server the tests start for
// themselves: stations writing at once, a server that goes away mid-run, passwords.
#include "SharedStoreFixture.h"
#include "StoredRuns.h"
#include "sim/SimulatorHost.h"
#include "store/ResultsDatabase.h"
#include "store/ResultsFile.h"
#include "store/ResultsUrl.h"
#include "store/SharedResults.h"
#include "support/EventLoop.h"
#include "support/RecordingBoxes.h"
#include "ui/main.h"

#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

TEST(ResultsUrlTest, AddressesReadAsLibpqWouldAndPasswordsAreRefused)
{
    const struct
    {
        const char* url;
        const char* user;
        const char* host;
        int port;
        const char* settings;
    } read[] = {
        { "postgresql://lab@db1:5432/results?sslmode=require", "lab", "db1", 5432, "sslmode=require" },
        { "postgresql://lab@/results?host=/run/postgresql", "lab", "/run/postgresql", -1, "" },
        { "postgres://lab@:5433/results?host=/tmp/s", "lab", "/tmp/s", 5433, "" },
        { "postgresql://lab@[::1]/results?port=6000&sslrootcert=/etc/ca%20lab.pem", "lab", "::1", 6000,
            "sslrootcert='/etc/ca lab.pem'" },
    };
    for (const auto& c : read) {
        SCOPED_TRACE(c.url);
        const SharedResultsLocation at = ParseResultsUrl(QString::fromLatin1(c.url));
        EXPECT_EQ(at.user, QLatin1String(c.user));
        EXPECT_EQ(at.host, QLatin1String(c.host));
        EXPECT_EQ(at.port, c.port);
        EXPECT_EQ(at.database, u"results");
        EXPECT_EQ(at.settings.join(u' '), QLatin1String(c.settings));
        EXPECT_TRUE(ConnectOptions(at).contains(u"connect_timeout=2"));
        EXPECT_TRUE(ConnectOptions(at).endsWith(QLatin1String(c.settings)));
        EXPECT_EQ(ParseResultsUrl(at.Display()).host, at.host) << "what is shown reads back the same";
    }

    const struct
    {
        const char* url;
        const char* says;
    } refused[] = {
        { "postgresql://lab:Tr0ub4dor@db1/results", "~/.pgpass" },
        { "postgresql://lab@db1/results?password=Tr0ub4dor", "~/.pgpass" },
        { "postgresql://db1/results", "needs a user" },
        { "postgresql://lab@db1/", "database name" },
        { "postgresql://lab@db1/results?sslmode=maybe", "sslmode must be one of" },
        { "postgresql://lab@db1/results?options=-c%20x", "unknown setting \"options\"" },
        { "db.sqlite", "postgresql://" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.url);
        try {
            ParseResultsUrl(QString::fromLatin1(c.url));
            ADD_FAILURE() << "accepted";
        } catch (const EResultsUrl& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("Tr0ub4dor"), std::string::npos) << e.what();
        }
    }
}

// A listener on the loopback that answers every encryption request "no", as a server
// without SSL does.
class ServerWithoutSsl
{
public:
    ServerWithoutSsl()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(FListener, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(FListener, 4);
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] {
            for (int client; (client = ::accept(FListener, nullptr, nullptr)) >= 0; ::close(client)) {
                char request[8];
                while (::recv(client, request, sizeof request, MSG_WAITALL) == sizeof request)
                    ::send(client, "N", 1, MSG_NOSIGNAL);
            }
        });
    }
    ~ServerWithoutSsl()
    {
        ::shutdown(FListener, SHUT_RDWR); // wakes accept()
        FThread.join();
        ::close(FListener);
    }
    int Port() const { return FPort; }

private:
    int FListener = -1;
    int FPort = 0;
    std::thread FThread;
};

TEST(SharedStoreSslTest, SslTheServerRefusesIsSaidWithTheServersReason)
{
    ServerWithoutSsl server;
    ResultsFile store(std::make_unique<SharedResults>(
        ParseResultsUrl(
            QStringLiteral("postgresql://lab@127.0.0.1:%1/results?sslmode=require").arg(server.Port())),
        QStringLiteral("alpha")));
    QStringList failures;
    QObject::connect(&store, &ResultsFile::Failed, [&](const QString& m) { failures << m; });
    store.StartSession();
    ASSERT_TRUE(WaitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_TRUE(failures[0].contains(u"refused a secure (SSL) connection")
        && failures[0].contains(u"server does not support SSL, but SSL was required"))
        << failures[0].toStdString();
}


// A row of `table` told apart by its first value.
QStringList Marked(ResultsTable table, const QString& mark)
{
    QStringList values(TableShape(table).Columns.size() - 1, QStringLiteral("0"));
    values[0] = mark;
    return values;
}

TEST_F(SharedStoreTest, TablesAreMadeOnceAndKeepEveryStationsHistoryMarkedByRun)
{
    {
        Store alpha(server->Url(), QStringLiteral("alpha"));
        ASSERT_TRUE(WaitUntil([&] { return alpha.file.Emptied(); }))
            << alpha.failures.join(u'\n').toStdString();
        // In table order, so the resistance rows follow the profile run begun just before.
        for (const ResultsTable table : kAllResultsTables) {
            alpha.file.Insert(table, Marked(table, "a1"), {});
            alpha.file.Insert(table, Marked(table, "a2"), {});
            alpha.file.BeginRun(table);
            alpha.file.Insert(table, Marked(table, "a3"), {});
        }
        // Written in batches, a quarter of a second apart at most.
        ASSERT_TRUE(WaitUntil([&] { return alpha.file.Waiting() == 0; }));
    }
    Store beta(server->Url(), QStringLiteral("beta"));
    ASSERT_TRUE(WaitUntil([&] { return beta.file.Emptied(); }));
    for (const ResultsTable table : kAllResultsTables)
        beta.file.Insert(table, Marked(table, "b1"), {});
    ASSERT_TRUE(WaitUntil([&] { return beta.file.Waiting() == 0; }));

    const struct
    {
        ResultsTable table;
        const char* alphaRuns; // BeginRun(Resistance) starts nothing: its rows are the profile run's
    } cases[] = {
        { ResultsTable::Battery, "2" },
        { ResultsTable::ListS, "2" },
        { ResultsTable::Profile, "2" },
        { ResultsTable::Resistance, "1" },
    };
    for (const auto& c : cases) {
        const ResultsTableShape& shape = TableShape(c.table);
        SCOPED_TRACE(shape.Name.toStdString());
        const QString first = shape.Columns[1].toLower();
        EXPECT_EQ(
            Rows(QStringLiteral("select string_agg(%1, ',' order by id) from %2 where station = 'alpha'")
                     .arg(first, shape.Name)),
            u"a1,a2,a3");
        EXPECT_EQ(Rows(QStringLiteral("select string_agg(%1, ',') from %2 where station = 'beta'")
                           .arg(first, shape.Name)),
            u"b1");
        EXPECT_EQ(Rows(QStringLiteral("select count(distinct run_id) from %1 where station = 'alpha'")
                           .arg(shape.Name)),
            QLatin1String(c.alphaRuns));
        EXPECT_EQ(Rows(QStringLiteral("select string_agg(column_name, ',' order by ordinal_position) from "
                                      "information_schema.columns where table_name = '%1'")
                           .arg(shape.Name.toLower())),
            (shape.Columns.join(u',') + QStringLiteral(",station,run_id,seq")).toLower());
    }
    EXPECT_EQ(Rows("select count(*) from resistance r where not exists (select 1 from profile p where "
                   "p.run_id = r.run_id and p.station = r.station)"),
        u"0")
        << "a profile run's resistance rows carry its run id";
    EXPECT_EQ(Rows("select count(*) from pg_indexes where indexdef like '%(station, run_id)%' and tablename "
                   "<> 'runs'"),
        u"4");
    EXPECT_TRUE(beta.failures.isEmpty()) << beta.failures.join(u'\n').toStdString();
}

// The tables of this version are added to a database an older one made, under the same lock.
TEST_F(SharedStoreTest, ADatabaseMadeByAnOlderVersionGetsTheNewerTables)
{
    {
        Store first(server->Url(), QStringLiteral("alpha"));
        ASSERT_TRUE(WaitUntil([&] { return first.file.Emptied(); }));
    }
    server->Psql(QStringLiteral("drop table profile, resistance"));
    Store store(server->Url(), QStringLiteral("alpha"));
    ASSERT_TRUE(WaitUntil([&] { return store.file.Emptied(); })) << store.failures.join(u'\n').toStdString();
    store.file.Insert(ResultsTable::Resistance, Marked(ResultsTable::Resistance, "r1"), {});
    ASSERT_TRUE(WaitUntil([&] { return store.file.Waiting() == 0; }));
    EXPECT_EQ(Rows("select run from resistance"), u"r1");
    EXPECT_EQ(Rows("select count(*) from pg_indexes where indexdef like '%(station, run_id)%' and tablename "
                   "<> 'runs'"),
        u"4");
}

// A run's record reaches the runs table under the station and the run its rows carry.
TEST_F(SharedStoreTest, ARunsRecordIsStoredUnderItsStationAndRun)
{
    Store store(server->Url(), QStringLiteral("recorder"));
    ASSERT_TRUE(WaitUntil([&] { return store.file.Emptied(); }));
    RunRecord record;
    record.kind = QStringLiteral("battery");
    record.started = QDateTime(QDate(2026, 12, 9), QTime(4, 0), Qt::UTC);
    store.file.RecordRun(ResultsTable::Battery, record);
    std::vector<RunRecord> stored;
    ASSERT_TRUE(WaitUntil([&] {
        stored = store.file.RunRecords({ QStringLiteral("recorder"), {} });
        return !stored.empty();
    }));
    EXPECT_EQ(stored[0].runId, store.file.RunId(ResultsTable::Battery));
    EXPECT_EQ(stored[0].started, record.started);
    EXPECT_TRUE(store.failures.isEmpty()) << store.failures.join(u'\n').toStdString();
}

// Runs read back by run id, every station's, newest first; a profile run's resistance rows
// under the profile run's id.
TEST_F(SharedStoreTest, RunsAreReadBackByRunIdNewestFirstWithTheirRows)
{
    const StoredRunsScenario scenario;
    {
        Store alpha(server->Url(), QStringLiteral("alpha"));
        ASSERT_TRUE(WaitUntil([&] { return alpha.file.Emptied(); }));
        scenario.StoreInto(alpha.file);
        ASSERT_TRUE(WaitUntil([&] { return alpha.file.Waiting() == 0; }));
    }
    Store beta(server->Url(), QStringLiteral("beta"));
    // Three hours after the first: the newest.
    beta.file.Insert(ResultsTable::Battery, scenario.Battery(3 * 3600), {});
    ASSERT_TRUE(WaitUntil([&] { return beta.file.Waiting() == 0; }));

    const std::vector<StoredRun> runs = beta.file.Runs();
    ASSERT_EQ(runs.size(), 4u);
    const struct
    {
        ResultsTable table;
        const char* station;
        int readings;
        QDateTime started;
    } expected[] = {
        { ResultsTable::Battery, "beta", 1, scenario.t0.addSecs(3 * 3600) },
        { ResultsTable::Profile, "alpha", 1, scenario.t0.addSecs(2 * 3600) },
        { ResultsTable::Profile, "alpha", 3, scenario.t0.addSecs(3600) },
        { ResultsTable::Battery, "alpha", 2, scenario.t0 },
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].table, expected[i].table);
        EXPECT_EQ(runs[i].station, QLatin1String(expected[i].station));
        EXPECT_EQ(runs[i].readings, expected[i].readings);
        EXPECT_EQ(runs[i].started, expected[i].started);
        EXPECT_FALSE(QUuid::fromString(runs[i].key).isNull()) << runs[i].key.toStdString();
    }
    const StoredRun& profile = runs[2];
    EXPECT_EQ(profile.ended, scenario.t0.addSecs(3600 + 2));
    EXPECT_EQ(beta.file.RunRows(ResultsTable::Profile, profile.key), scenario.ProfileRun1());
    EXPECT_EQ(beta.file.RunRows(ResultsTable::Resistance, profile.key), scenario.ResistanceRun1());
    const std::vector<StoredRun> resistance = beta.file.Runs(ResultsTable::Resistance);
    ASSERT_EQ(resistance.size(), 1u);
    EXPECT_EQ(resistance[0].key, profile.key);
    EXPECT_EQ(resistance[0].ended, scenario.t0.addSecs(3600 + 2));
    EXPECT_EQ(beta.file.RunRows(ResultsTable::Battery, runs[3].key),
        (std::vector { scenario.Battery(0), scenario.Battery(10) }));
    EXPECT_TRUE(beta.file.RunRows(ResultsTable::Battery, QStringLiteral("battery")).empty());
}

// Not there at the start, then back: said at once, the readings wait in order meanwhile.
TEST_F(SharedStoreTest, AServerThatCannotBeReachedIsSaidAndReadingsWaitUntilItIsBack)
{
    ASSERT_TRUE(server->Stop());
    Store store(server->Url(), QStringLiteral("alpha"));
    for (int t = 1; t <= 3; ++t)
        store.Reading(t);
    ASSERT_TRUE(WaitUntil([&] { return !store.failures.isEmpty(); }));
    EXPECT_TRUE(store.failures[0].startsWith(u"Cannot reach the results database postgresql://dcload@"))
        << store.failures[0].toStdString();
    EXPECT_TRUE(
        store.statuses.contains(QStringLiteral("The results database %1 cannot be reached; 3 readings "
                                               "waiting to be stored")
                                    .arg(ParseResultsUrl(server->Url()).Display())))
        << store.statuses.join(u'\n').toStdString();

    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(WaitUntil([&] { return store.file.Waiting() == 0; }, std::chrono::seconds(15)));
    store.Reading(4);
    ASSERT_TRUE(WaitUntil([&] { return store.file.Waiting() == 0; }));
    EXPECT_EQ(Rows("select string_agg(dischargetime, ',' order by id) from battery"), u"1,2,3,4");
    EXPECT_EQ(store.statuses.last(), QString());
}

// A server that goes away while the store is connected: the failed statement tells the
// store it cannot be reached, and the status line says so from then until it is back,
// never that the server only holds the readings up or that it is still connecting.
TEST_F(SharedStoreTest, AServerLostMidSessionIsSaidUnreachableUntilItIsBack)
{
    Store store(server->Url(), QStringLiteral("alpha"));
    store.Reading(1);
    ASSERT_TRUE(WaitUntil([&] { return store.file.Waiting() == 0; }));
    ASSERT_TRUE(server->Stop());
    store.statuses.clear();
    store.Reading(2);
    store.Reading(3);
    const QString unreachable = QStringLiteral("The results database %1 cannot be reached")
                                    .arg(ParseResultsUrl(server->Url()).Display());
    ASSERT_TRUE(WaitUntil([&] { return !store.failures.isEmpty(); }))
        << store.statuses.join(u'\n').toStdString();
    ASSERT_TRUE(WaitUntil([&] {
        return store.statuses.contains(unreachable + "; 2 readings waiting to be stored");
    })) << store.statuses.join(u'\n').toStdString();
    for (const QString& status : store.statuses)
        EXPECT_TRUE(status.isEmpty() || status.startsWith(unreachable)) << status.toStdString();

    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(WaitUntil([&] { return store.file.Waiting() == 0; }, std::chrono::seconds(15)));
    EXPECT_EQ(Rows("select string_agg(dischargetime, ',' order by id) from battery"), u"1,2,3");
    EXPECT_EQ(store.statuses.last(), QString());
}

// A role that must give its password: none found, a wrong one, then the right one from a
// password file; no text the operator sees holds a password.
TEST_F(SharedStoreTest, PasswordsComeFromThePasswordFileOrTheOperatorAndAreNeverShown)
{
    const QString wrong = QStringLiteral("not-") + server->Password();
    {
        qputenv("PGPASSFILE", "/nonexistent/pgpass");
        Store store(server->Url(QStringLiteral("pwuser")), QStringLiteral("alpha"));
        store.Reading(1);
        ASSERT_TRUE(WaitUntil([&] { return !store.asked.isEmpty(); }));
        EXPECT_TRUE(store.asked[0].contains(u"none was found in ~/.pgpass")) << store.asked[0].toStdString();
        store.file.SetPassword(wrong);
        ASSERT_TRUE(WaitUntil([&] { return store.asked.size() == 2; }));
        EXPECT_TRUE(store.asked[1].contains(u"refused the password of user \"pwuser\""))
            << store.asked[1].toStdString();
        EXPECT_EQ(store.file.Waiting(), 1);
        store.file.SetPassword(server->Password());
        ASSERT_TRUE(WaitUntil([&] { return store.file.Waiting() == 0; }));
        for (const QString& text : store.asked + store.failures + store.statuses) {
            EXPECT_FALSE(text.contains(server->Password())) << text.toStdString();
            EXPECT_FALSE(text.contains(wrong)) << text.toStdString();
        }
    }
    QTemporaryDir home;
    QFile pgpass(home.filePath(QStringLiteral("pgpass")));
    ASSERT_TRUE(pgpass.open(QIODevice::WriteOnly));
    pgpass.write(QStringLiteral("*:*:results:pwuser:%1\n").arg(server->Password()).toUtf8());
    pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    pgpass.close();
    qputenv("PGPASSFILE", pgpass.fileName().toLocal8Bit());
    Store store(server->Url(QStringLiteral("pwuser")), QStringLiteral("beta"));
    store.Reading(2);
    ASSERT_TRUE(WaitUntil([&] { return store.file.Waiting() == 0; }))
        << store.asked.join(u'\n').toStdString();
    EXPECT_TRUE(store.asked.isEmpty());
    qunsetenv("PGPASSFILE");
    EXPECT_EQ(Rows("select string_agg(station, ',' order by id) from battery"), u"alpha,beta");
}

// The window on a shared store: it asks for the password without holding up the
// readings, and its grid shows its own run, not the lab's history.
TEST_F(SharedStoreTest, TheWindowAsksForThePasswordWhileReadingsWaitAndShowsOnlyItsOwnRows)
{
    {
        Store other(server->Url(), QStringLiteral("other"));
        other.Reading(7);
        ASSERT_TRUE(WaitUntil([&] { return other.file.Emptied() && other.file.Waiting() == 0; }));
    }
    // The lab's tables, made by another role: this station may only add rows.
    server->Psql(
        QStringLiteral("grant select, insert on battery, lists to pwuser; grant usage on all sequences in "
                       "schema public to pwuser; revoke create on schema public from pwuser"));
    qputenv("PGPASSFILE", "/nonexistent/pgpass");
    TForm1 form(nullptr,
        std::make_unique<SharedResults>(
            ParseResultsUrl(server->Url(QStringLiteral("pwuser"))), QStringLiteral("bench-9")));
    form.BuildAllPages();
    RecordingBoxes* boxes = RecordingBoxes::InstallOn(form);
    form.Session().Pause = [](int) {};
    form.CoTimer->stop();
    // Set up and Start need a port; a quiet one, whose pacing never sends.
    SimulatorHost host;
    host.Start();
    form.Session().Open(host.SlavePath(), 9600);
    form.show();
    QInputDialog* asked = nullptr;
    ASSERT_TRUE(
        WaitUntil([&] { return (asked = form.findChild<QInputDialog*>("ResultsPassword")) != nullptr; }));
    EXPECT_EQ(asked->textEchoMode(), QLineEdit::Password);

    form.Session().Maxima() = { 5, 20, 100 };
    form.BSetButton->click();
    form.startButtonB->click();
    form.startButtonB->click();
    form.fetchTimer->stop();
    form.Session().SetMode(TestMode::Battery);
    for (int t = 1; t <= 2; ++t)
        form.RunGuarded(
            [&] { form.Session().HandleMeasurement(QStringLiteral("12.00 V,0.300 A,%1s,0.001Ah").arg(t)); });
    EXPECT_EQ(form.StatusStore->text(),
        QStringLiteral("The results database %1 waits for a password; 2 readings waiting to be stored")
            .arg(ParseResultsUrl(server->Url(QStringLiteral("pwuser"))).Display()));

    boxes->answers = { QStringLiteral(
        "Leave the input on and close") }; // leave the input on: the quiet simulator draws nothing
    EXPECT_FALSE(form.close()) << "closing now would lose them";
    EXPECT_TRUE(boxes->messages.value(0).startsWith(u"2 readings are not stored yet"))
        << boxes->messages.join(u'\n').toStdString();

    asked->setTextValue(server->Password());
    asked->accept();
    ASSERT_TRUE(WaitUntil([&] { return form.StatusStore->text().isEmpty(); }))
        << form.StatusStore->text().toStdString();
    qunsetenv("PGPASSFILE");
    EXPECT_EQ(form.DBGrid2->model()->rowCount(), 2);
    EXPECT_FALSE(form.DBGrid2->model()->index(1, 0).data().toString().isEmpty())
        << "the Id comes once stored";
    EXPECT_EQ(Rows("select string_agg(station || ':' || dischargetime, ',' order by id) from battery"),
        u"other:7,bench-9:1,bench-9:2");
    EXPECT_TRUE(boxes->errors.isEmpty()) << boxes->errors.join(u'\n').toStdString();
}

} // namespace
