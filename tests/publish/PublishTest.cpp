// Live readings over MQTT end to end: dcload-cli against its built-in simulator publishing to
// a mosquitto of the test's own, mosquitto_sub listening. Skipped where mosquitto is missing.
#include "publish/MosquittoLibrary.h"
#include "publish/PublishUrl.h"
#include "support/EventLoop.h"
#include "support/MqttTestBroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;

const QString kStation = QStringLiteral("bench7");

struct Finished
{
    int exit = -1;
    QStringList lines; // standard output
    QString errors;
};

std::unique_ptr<QProcess> StartCli(const QStringList& args)
{
    auto cli = std::make_unique<QProcess>();
    cli->start(QStringLiteral(DCLOAD_CLI_EXE), args);
    EXPECT_TRUE(cli->waitForStarted(5000));
    return cli;
}

Finished Wait(QProcess& cli)
{
    Finished f;
    EXPECT_TRUE(WaitUntil([&] { return cli.state() == QProcess::NotRunning; }, 120s))
        << "dcload-cli did not end";
    f.exit = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    f.lines = QString::fromUtf8(cli.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    f.errors = QString::fromUtf8(cli.readAllStandardError());
    return f;
}

QStringList PublishArgs(const MqttTestBroker& broker, const QString& user = {})
{
    const QString login = user.isEmpty() ? QString() : user + u'@';
    return { "--port", "sim", "--station", kStation, "--publish",
        QStringLiteral("mqtt://") + login + QStringLiteral("127.0.0.1:%1/lab/hall-2").arg(broker.Port()) };
}

QString Topic(const char* leaf)
{
    return QStringLiteral("lab/hall-2/%1/%2").arg(kStation, QLatin1String(leaf));
}

QJsonObject Json(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A battery discharge of the simulator's 12 V block, a few seconds long.
const QStringList kBattery { "--time-scale", "1000", "battery", "--current", "2", "--cutoff", "11" };

// The same, long enough for the broker to go and come back meanwhile.
const QStringList kSlowBattery { "--time-scale", "150", "battery", "--current", "2", "--cutoff", "11" };

// Whether dcload-cli has said `text` on standard error (within 30 s); `errors` gathers it all.
bool Told(QProcess& cli, QString& errors, const char* text)
{
    return WaitUntil(
        [&] {
            errors += QString::fromUtf8(cli.readAllStandardError());
            return errors.contains(QLatin1String(text));
        },
        30s);
}

class PublishTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!FBroker.Problem().isEmpty())
            GTEST_SKIP() << FBroker.Problem().toStdString();
    }
    MqttTestBroker FBroker;
};

} // namespace

// Every reading of the run arrives once and in order, between the run's start and end; the
// station is "online" while it runs and says "offline" itself as it leaves.
TEST_F(PublishTest, BatteryRunArrivesWhole)
{
    MqttListener listener(FBroker.Port(), QStringLiteral("lab/hall-2/#"));
    ASSERT_TRUE(listener.Subscribed());
    auto cli = StartCli(PublishArgs(FBroker) + kBattery);
    const Finished f = Wait(*cli);
    ASSERT_EQ(f.exit, 0) << f.errors.toStdString();
    ASSERT_TRUE(WaitUntil([&] {
        return listener.On(Topic("run")).size() == 2 && listener.On(Topic("status")).size() == 2;
    })) << listener.On(Topic("run")).join(u'\n').toStdString();
    EXPECT_EQ(listener.On(Topic("status")), QStringList({ "online", "offline" }));

    // Standard output: the header, a row per reading, the summary.
    const QStringList rows = f.lines.mid(1).filter(QRegularExpression(QStringLiteral("^\\d")));
    const QStringList readings = listener.On(Topic("reading"));
    ASSERT_EQ(readings.size(), rows.size()) << readings.join(u'\n').toStdString();
    const QJsonObject start = Json(listener.On(Topic("run")).at(0));
    const QJsonObject end = Json(listener.On(Topic("run")).at(1));
    EXPECT_EQ(start.value("event").toString(), "start");
    EXPECT_EQ(start.value("kind").toString(), "battery");
    EXPECT_EQ(start.value("parameters").toObject().value("current_A").toDouble(), 2.0);
    EXPECT_EQ(end.value("event").toString(), "end");
    EXPECT_EQ(end.value("outcome").toString(), "cut-off");
    EXPECT_EQ(end.value("run"), start.value("run"));
    EXPECT_GT(end.value("summary").toObject().value("capacity_Ah").toDouble(), 0);
    const QRegularExpression isoWithOffset(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    for (int i = 0; i < rows.size(); ++i) {
        // time_s, voltage_V, current_A, capacity_Ah
        const QStringList row = rows[i].split(u',');
        const QJsonObject reading = Json(readings[i]);
        EXPECT_EQ(reading.value("seconds").toDouble(), row[0].toDouble()) << i;
        EXPECT_EQ(reading.value("voltage").toDouble(), row[1].toDouble()) << i;
        EXPECT_EQ(reading.value("current").toDouble(), row[2].toDouble()) << i;
        EXPECT_EQ(reading.value("capacity_Ah").toDouble(), row[3].toDouble()) << i;
        EXPECT_DOUBLE_EQ(reading.value("power").toDouble(), row[1].toDouble() * row[2].toDouble()) << i;
        EXPECT_EQ(reading.value("run"), start.value("run")) << i;
        EXPECT_EQ(reading.value("kind").toString(), "battery") << i;
        EXPECT_TRUE(isoWithOffset.match(reading.value("time").toString()).hasMatch())
            << readings[i].toStdString();
    }
}

// A station that vanishes (kill -9) is declared "offline" by the broker's last will, retained
// for whoever looks later.
TEST_F(PublishTest, VanishedStationIsOfflineByLastWill)
{
    auto cli = StartCli(PublishArgs(FBroker) + QStringList { "measure" });
    {
        MqttListener listener(FBroker.Port(), Topic("status"));
        ASSERT_TRUE(WaitUntil([&] { return listener.On(Topic("status")) == QStringList { "online" }; }))
            << listener.On(Topic("status")).join(u',').toStdString();
        ASSERT_TRUE(WaitUntil([&] { return cli->bytesAvailable() > 0 || cli->canReadLine(); }));
        cli->kill();
        cli->waitForFinished(5000);
        ASSERT_TRUE(WaitUntil([&] { return listener.On(Topic("status")).size() == 2; }));
        EXPECT_EQ(listener.On(Topic("status")).last(), "offline");
    }
    MqttListener later(FBroker.Port(), Topic("status"));
    ASSERT_TRUE(WaitUntil([&] { return !later.On(Topic("status")).isEmpty(); }));
    EXPECT_EQ(later.On(Topic("status")), QStringList { "offline" });
}

// The broker goes away mid-run: the run goes on, standard error says so once, and publishing
// resumes when the broker is back on its port.
TEST_F(PublishTest, BrokerAwayMidRun)
{
    auto cli = StartCli(PublishArgs(FBroker) + kSlowBattery);
    QString errors;
    {
        MqttListener listener(FBroker.Port(), Topic("reading"));
        ASSERT_TRUE(WaitUntil([&] { return !listener.On(Topic("reading")).isEmpty(); }, 30s));
    }
    FBroker.Stop();
    ASSERT_TRUE(Told(
        *cli, errors, "the broker cannot be reached; readings are stored and not published until it is back"))
        << errors.toStdString();
    ASSERT_TRUE(FBroker.Start()) << FBroker.Problem().toStdString();
    MqttListener listener(FBroker.Port(), QStringLiteral("lab/hall-2/#"));
    ASSERT_TRUE(Told(*cli, errors, ": publishing again")) << errors.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !listener.On(Topic("reading")).isEmpty(); }, 30s));
    const Finished f = Wait(*cli);
    errors += f.errors;
    EXPECT_EQ(f.exit, 0) << errors.toStdString();
    EXPECT_TRUE(f.lines.filter(QStringLiteral("# summary")).size() == 1) << f.lines.join(u'\n').toStdString();
    EXPECT_EQ(errors.count(QStringLiteral("cannot be reached;")), 1) << errors.toStdString();
    EXPECT_EQ(errors.count(QStringLiteral("publishing again")), 1) << errors.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !listener.On(Topic("run")).isEmpty(); }));
    EXPECT_EQ(Json(listener.On(Topic("run")).last()).value("event").toString(), "end");
}

// A broker down at the start: the program keeps trying, and the run's start, published while
// nothing could take it, arrives once the broker is there.
TEST_F(PublishTest, BrokerDownAtStartGetsTheRunStartLater)
{
    FBroker.Stop();
    auto cli = StartCli(PublishArgs(FBroker) + kSlowBattery);
    QString errors;
    ASSERT_TRUE(Told(*cli, errors, "the broker cannot be reached")) << errors.toStdString();
    ASSERT_TRUE(FBroker.Start()) << FBroker.Problem().toStdString();
    MqttListener listener(FBroker.Port(), QStringLiteral("lab/hall-2/#"));
    ASSERT_TRUE(Told(*cli, errors, ": publishing again")) << errors.toStdString();
    const Finished f = Wait(*cli);
    EXPECT_EQ(f.exit, 0) << f.errors.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return listener.On(Topic("run")).size() == 2; }))
        << listener.On(Topic("run")).join(u'\n').toStdString();
    EXPECT_EQ(Json(listener.On(Topic("run")).first()).value("event").toString(), "start");
    EXPECT_EQ(Json(listener.On(Topic("run")).last()).value("event").toString(), "end");
}

// A password comes from the first line of a file and never shows; a wrong one is told as the
// broker's refusal, and the readings are taken all the same.
TEST(PublishPasswordTest, PasswordFromFile)
{
    const QString password = QStringLiteral("s3cret-Ampere");
    MqttTestBroker broker(QStringLiteral("lab"), password);
    if (!broker.Problem().isEmpty())
        GTEST_SKIP() << broker.Problem().toStdString();
    struct Case
    {
        const char* name;
        QString fileText;
        bool accepted;
    };
    const Case cases[] = {
        { "right", password + QStringLiteral("\nsecond line\n"), true },
        { "wrong", QStringLiteral("not-it\n"), false },
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString file = dir.filePath(QLatin1String(c.name));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(c.fileText.toUtf8());
        out.close();
        MqttListener listener(broker.Port(), Topic("reading"), { "-u", "lab", "-P", password });
        ASSERT_TRUE(listener.Subscribed());
        auto cli = StartCli(PublishArgs(broker, QStringLiteral("lab"))
            + QStringList { "--publish-password-file", file, "measure", "--count", "4", "--period", "0.5" });
        const Finished f = Wait(*cli);
        EXPECT_EQ(f.exit, 0) << c.name << f.errors.toStdString();
        EXPECT_EQ(f.lines.size(), 5) << c.name; // the header and four readings
        const QString everything = f.lines.join(u'\n') + f.errors;
        EXPECT_FALSE(everything.contains(password)) << c.name;
        EXPECT_FALSE(everything.contains(QStringLiteral("not-it"))) << c.name;
        if (c.accepted) {
            EXPECT_TRUE(WaitUntil([&] { return listener.On(Topic("reading")).size() == 4; })) << c.name;
        } else {
            EXPECT_TRUE(f.errors.contains(QStringLiteral("the broker refused the connection")))
                << f.errors.toStdString();
            EXPECT_TRUE(f.errors.contains(QStringLiteral("4 readings were not published")))
                << f.errors.toStdString();
        }
    }
}

// libmosquitto is loaded on the first publish, so a machine without it (or with something
// else under its name) says so when publishing starts instead of refusing to start at all.
TEST(MosquittoLibraryTest, LoadsTheLibraryOrSaysWhatIsMissing)
{
    struct Case
    {
        const char* library;
        bool loads;
        const char* said; // in the message when it does not
    };
    const Case cases[] = {
        { kMosquittoLibrary, true, "" },
        { "libdcload-no-such-library.so.1", false, "cannot be loaded: libdcload-no-such-library.so.1" },
        { "libm.so.6", false, "libm.so.6 lacks mosquitto_lib_init, mosquitto_new," },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        MosquittoCalls calls;
        QString error;
        EXPECT_EQ(LoadMosquitto(c.library, calls, error), c.loads);
        EXPECT_EQ(calls.mosquitto_publish != nullptr, c.loads) << "a failed load leaves no calls";
        EXPECT_TRUE(error.contains(QLatin1String(c.said))) << error.toStdString();
        EXPECT_EQ(error.isEmpty(), c.loads);
    }
}

// What --publish takes, and what it refuses before anything is opened (exit 3).
TEST(PublishUrlTest, Addresses)
{
    struct Case
    {
        const char* url;
        bool tls;
        const char* user;
        const char* host;
        int port;
        const char* prefix;
        const char* refusal; // part of the message; empty when taken
    };
    const Case cases[] = {
        { "mqtt://broker/lab", false, "", "broker", 1883, "lab", "" },
        { "mqtt://ops@broker.lan:1999/lab/hall-2/", false, "ops", "broker.lan", 1999, "lab/hall-2", "" },
        { "mqtts://broker/lab", true, "", "broker", 8883, "lab", "" },
        { "MQTTS://ops@[::1]:9000/a/b/c", true, "ops", "::1", 9000, "a/b/c", "" },
        { "mqtt://ops:hunter2@broker/lab", false, "", "", 0, "", "must not hold a password" },
        { "mqtt://ops:@broker/lab", false, "", "", 0, "", "must not hold a password" },
        { "http://broker/lab", false, "", "", 0, "", "mqtt:// or mqtts://" },
        { "mqtt://broker", false, "", "", 0, "", "needs a topic prefix" },
        { "mqtt://broker/", false, "", "", 0, "", "needs a topic prefix" },
        { "mqtt:///lab", false, "", "", 0, "", "needs a broker" },
        { "mqtt://broker:70000/lab", false, "", "", 0, "", "needs a broker" },
        { "mqtt://broker/lab/+/x", false, "", "", 0, "", "must not hold +, #" },
        { "mqtt://broker/lab//x", false, "", "", 0, "", "empty level" },
        { "mqtt://broker/lab%23", false, "", "", 0, "", "must not hold +, #" },
        { "mqtt://broker/lab?qos=1", false, "", "", 0, "", "no ?query" },
    };
    for (const Case& c : cases) {
        const QString url = QString::fromUtf8(c.url);
        if (*c.refusal) {
            try {
                ParsePublishUrl(url);
                ADD_FAILURE() << c.url << " was taken";
            } catch (const EPublishSetup& e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos)
                    << c.url << ": " << e.what();
                EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << c.url;
            }
            continue;
        }
        const PublishLocation l = ParsePublishUrl(url);
        EXPECT_EQ(l.tls, c.tls) << c.url;
        EXPECT_EQ(l.user, QString::fromUtf8(c.user)) << c.url;
        EXPECT_EQ(l.host, QString::fromUtf8(c.host)) << c.url;
        EXPECT_EQ(l.port, c.port) << c.url;
        EXPECT_EQ(l.prefix, QString::fromUtf8(c.prefix)) << c.url;
    }

    // The programs refuse as arguments: exit 3, the reason said, the password never repeated.
    struct Refused
    {
        QStringList args;
        const char* said;
    };
    QTemporaryDir dir;
    const Refused refused[] = {
        { { "--publish", "mqtt://ops:hunter2@broker/lab", "measure" }, "must not hold a password" },
        { { "--publish", "mqtt://broker/lab", "--publish-password-file", dir.filePath("none"), "measure" },
            "needs a user in the address" },
        { { "--publish", "mqtt://ops@broker/lab", "--publish-password-file", dir.filePath("none"),
              "measure" },
            "cannot be read" },
        { { "--publish-password-file", dir.filePath("none"), "measure" }, "add it" },
        { { "--publish", "mqtt://broker/lab", "--station", "a/b", "measure" }, "cannot be a topic level" },
    };
    for (const Refused& r : refused) {
        auto cli = StartCli(QStringList { "--port", "sim" } + r.args);
        const Finished f = Wait(*cli);
        EXPECT_EQ(f.exit, 3) << r.said;
        EXPECT_TRUE(f.errors.contains(QLatin1String(r.said))) << f.errors.toStdString();
        EXPECT_FALSE(f.errors.contains(QStringLiteral("hunter2"))) << f.errors.toStdString();
    }
}
