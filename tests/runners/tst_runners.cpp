#include "FakeApiServer.h"
#include "IsolatedHome.h"
#include "TestMain.h"
#include "TestPaths.h"
#include "WaitFor.h"
#include "composer/ComposerFixture.h"

#include "app/NotificationService.h"
#include "app/PackageUpdateCoordinator.h"
#include "gitcore/Redactor.h"
#include "models/SecretStore.h"
#include "models/SiteStore.h"
#include "services/accounts/SourceControlService.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

using namespace halvik;
using namespace halvik::test;
using gitcore::Redactor;

namespace {

const QString mask = QString::fromLatin1(Redactor::mask);

void writeFile(const QString& path, const QByteArray& text, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(text);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QString& value) : m_name(name), m_old(qgetenv(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~ScopedEnv() { m_old.isNull() ? qunsetenv(m_name) : qputenv(m_name, m_old); }

private:
    const char* m_name;
    QByteArray m_old;
};

struct CliRun
{
    int exitCode = -1;
    QString output; // standard output, then standard error
};

CliRun runHalvik(const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    process.start(halvikBinary(), args);
    process.write(input);
    process.closeWriteChannel();
    // The fake servers answer from this thread's event loop while the command runs.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

// A Composer service whose search finds the test's own `php` and `composer` first.
struct ToolsFixture
{
    QTemporaryDir dir;
    QString tools = dir.path() + "/tools";
    ProcessRunner runner;
    RuntimeRoots roots = [this] {
        RuntimeRoots r;
        r.support = dir.path() + "/support";
        r.home = dir.path() + "/home";
        r.fixedSearch = {tools, QStringLiteral("/usr/bin")};
        r.inheritedPath = QStringLiteral("/usr/bin:/bin");
        return r;
    }();
    RuntimeManager runtime{runner, roots};
    ComposerService composer{runner, runtime, nullptr};
    SitePtr site = [this] {
        QDir().mkpath(dir.path() + "/site");
        return std::make_shared<Site>(QStringLiteral("tools"), dir.path() + "/site");
    }();

    ToolsFixture()
    {
        // The site's PHP: says that it ran, and with what.
        writeFile(tools + "/php", "#!/bin/sh\necho \"site php ran: $*\"\n", true);
    }
};

template <typename T> QString failureOf(QCoro::Task<T>&& task)
{
    try {
        halvik::waitFor(std::move(task));
    } catch (const HalvikError& error) {
        return error.description();
    }
    return {};
}

} // namespace

class RunnersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redactorTakesOutEverySecretShape()
    {
        const QString gitHub = "ghp_" + QString(36, 'a');
        const QString fineGrained = "github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstu";
        const QString gitLab = "glpat-Zx9_yW8-vU7tS6rQ5pO4";
        const QString bitbucket = "ATBB" + QString(28, 'K');
        const QString jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlLXZhbHVl";
        const QString netlify = "nfp_" + QString(30, 'Q');
        for (const QString& token : {gitHub, fineGrained, gitLab, bitbucket, jwt, netlify})
            QCOMPARE(Redactor::redact("using " + token + ", then"), "using " + mask + ", then");

        QCOMPARE(Redactor::redact("fetch https://ann:s3cret@example.com/r.git failed"),
                 QString("fetch https://example.com/r.git failed"));
        QCOMPARE(Redactor::redact("http://x-access-token:abc@host/r"), QString("https://host/r"));
        QCOMPARE(Redactor::redact("ssh x-token-auth:abc@bitbucket.org"), QString("ssh bitbucket.org"));
        QCOMPARE(Redactor::redact("make:user a@b.c --password=hunter22 --super"),
                 "make:user a@b.c --password=" + mask + " --super");
        QCOMPARE(Redactor::redact("--password='correct horse' --db-password=\"a b\" --api-token=x1"),
                 "--password=" + mask + " --db-password=" + mask + " --api-token=" + mask);
        QCOMPARE(Redactor::redact("curl -H 'Authorization: Bearer abc.def' -H \"authorization: token z\""),
                 "curl -H 'Authorization: Bearer " + mask + "' -H \"authorization: token " + mask + "\"");
        QCOMPARE(Redactor::redact("Password is: correct horse 42.", {"correct horse 42", QString()}),
                 "Password is: " + mask + ".");

        // Taking one secret out can leave the shape of another: nothing is left either way.
        const QString joined = Redactor::redact("https://u:p--password=\"a b\"@host/r");
        QCOMPARE(Redactor::redact(joined), joined);
        QVERIFY2(!joined.contains("u:") && !joined.contains("a b"), qPrintable(joined));

        // Found by fuzzing: however long a chain of credentials, none is left.
        QString chain = "https://";
        for (int i = 0; i < 12; ++i)
            chain += QString("u%1:p%1@").arg(i);
        QCOMPARE(Redactor::redact(chain + "host/r.git"), QString("https://host/r.git"));

        // What only looks close stays as it was.
        for (const QString& plain :
             {QString("Updating dependencies"), QString("ghost_town glpat-short"),
              QString("--password-file=/etc/pw"), QString("git@github.com:owner/repo.git"),
              QString("mail ann@example.com, see https://getcomposer.org/doc"),
              QString("Authorization required")})
            QCOMPARE(Redactor::redact(plain), plain);
    }

    void composerThatIsAPHPScriptRunsUnderTheSitesPHP()
    {
        ToolsFixture fx;
        const QString composer = fx.tools + "/composer";
        // Debian's way: a PHP script that names the system's PHP on its first line.
        writeFile(composer, "#!/usr/bin/php\n<?php echo 'composer ran under ', PHP_BINARY, \"\\n\";\n", true);
        ProcessResult result = halvik::waitFor(fx.composer.run(fx.site, {"about"}));
        QCOMPARE(result.stdout.text().trimmed(), "site php ran: " + composer + " about --no-interaction");
        QCOMPARE(fx.site->operations().last()->command(),
                 fx.tools + "/php " + composer + " about --no-interaction");

        writeFile(composer, "#!/usr/bin/env -S php -d memory_limit=-1\n<?php echo 'env';\n", true);
        result = halvik::waitFor(fx.composer.runDetached(fx.site, {"outdated"}));
        QCOMPARE(result.stdout.text().trimmed(), "site php ran: " + composer + " outdated --no-interaction");

        // A Composer that is a program of its own runs as it is.
        writeFile(composer, "#!/bin/sh\necho \"own composer: $*\"\n", true);
        result = halvik::waitFor(fx.composer.run(fx.site, {"about"}));
        QCOMPARE(result.stdout.text().trimmed(), QString("own composer: about --no-interaction"));
    }

    void failuresAreRedactedWhereverTheyAreShown()
    {
        ToolsFixture fx;
        writeFile(fx.tools + "/composer",
                  "#!/bin/sh\necho 'Failed to clone https://ann:tok3n@host.invalid/r.git' >&2; exit 1\n",
                  true);
        const QString expected = "Failed to clone https://host.invalid/r.git";
        QCOMPARE(failureOf(fx.composer.outdated(fx.site, true)), expected);
        QCOMPARE(failureOf(fx.composer.run(fx.site, {"install"})), expected);
        QCOMPARE(fx.site->operations().last()->log(), expected);
        QCOMPARE(failureOf(fx.composer.runShell(fx.site, "echo --password=hunter22 >&2; exit 4")),
                 "--password=" + mask);
    }

    void shellCommandsKeepHalvikPathAfterTheProfile()
    {
        ToolsFixture fx;
        // A login profile that sets PATH from scratch, as Debian's /etc/profile does.
        const QString profile = QDir::homePath() + "/.bash_profile";
        writeFile(profile, "PATH=/opt/from-profile:/usr/bin:/bin\nexport PATH\n");
        const auto removeProfile = qScopeGuard([&] { QFile::remove(profile); });
        fx.composer.setShellCandidates({QStringLiteral("/bin/bash")});

        halvik::waitFor(fx.composer.runShell(fx.site, "php -v"));
        QCOMPARE(fx.site->operations().last()->log(), QString("site php ran: -v"));
        QCOMPARE(fx.site->operations().last()->command(), QString("/bin/bash -lc php -v"));

        const ProcessResult path = halvik::waitFor(fx.composer.runShell(fx.site, "echo \"$PATH\""));
        const QStringList entries = path.stdout.text().trimmed().split(':');
        QCOMPARE(entries.value(0), fx.roots.bin());
        QVERIFY(entries.indexOf(fx.tools) <
                entries.indexOf("/opt/from-profile")); // the profile's stay, after
        QVERIFY(entries.contains("/opt/from-profile"));
    }

    void oneComposerAtATimeInAFolder()
    {
        ToolsFixture fx;
        // The first run waits until cancelled; a clean-up it started outlives it by two seconds.
        writeFile(fx.tools + "/composer",
                  "#!/bin/sh\n"
                  "if [ -e first-run ]; then echo 'second start' >> runs.log; exit 0; fi\n"
                  "touch first-run; echo 'first start' >> runs.log\n"
                  "trap 'exit 143' TERM\n"
                  "( trap '' TERM; sleep 2; echo 'first cleanup done' >> runs.log ) >/dev/null 2>&1 &\n"
                  "echo Waiting; sleep 30 & wait\n",
                  true);
        SecretStore secrets(fx.dir.path() + "/secrets.json");
        SiteStore store(secrets, fx.dir.path());
        NotificationService notifications;
        PackageUpdateCoordinator updates(fx.composer, store, notifications);

        updates.start(fx.site);
        QTRY_VERIFY_WITH_TIMEOUT(updates.job(fx.site->id())->log().contains("Waiting"), 30000);
        updates.cancel(fx.site->id());
        updates.start(fx.site);
        PackageUpdateJob* second = updates.job(fx.site->id());
        QTRY_VERIFY_WITH_TIMEOUT(second->isFinished(), 30000);
        QVERIFY(second->succeeded());
        QCOMPARE(ComposerFixture::readText(fx.site->path() + "/runs.log"),
                 QString("first start\nfirst cleanup done\nsecond start\n"));
    }

    void makeUserPasswordIsNeverAProcessArgument()
    {
        ComposerFixture fx;
        const SitePtr site = fx.laravelSite("user-secret");
        // A console that notes what it was given and what any account could read of it.
        writeFile(
            site->path() + "/keffin",
            "#!/usr/bin/env php\n<?php\n"
            "file_put_contents(__DIR__.'/cmdline.txt', str_replace(\"\\0\", ' ', "
            "file_get_contents('/proc/self/cmdline')));\n"
            "file_put_contents(__DIR__.'/argv.txt', implode(' ', $argv));\n"
            "file_put_contents(__DIR__.'/env.txt', getenv('HALVIK_SECRET_ARGUMENT') === false ? 'gone' : "
            "'left');\n"
            "echo \"Made {$argv[2]}\\n\";\n",
            true);
        const QString password = "correct horse 42";
        halvik::waitFor(fx.composer.createUser(site, "ann@example.com", password, true));

        QCOMPARE(ComposerFixture::readText(site->path() + "/argv.txt"),
                 "keffin make:user ann@example.com --super --password=" + password + " --no-interaction");
        const QString cmdline = ComposerFixture::readText(site->path() + "/cmdline.txt");
        QVERIFY2(cmdline.contains("make:user ann@example.com --super --password="), qPrintable(cmdline));
        QVERIFY2(!cmdline.contains(password), qPrintable(cmdline));
        QCOMPARE(ComposerFixture::readText(site->path() + "/env.txt"), QString("gone"));
        QCOMPARE(site->operations().last()->command(),
                 "/usr/bin/php keffin make:user ann@example.com --super --password=" + mask +
                     " --no-interaction");
        QCOMPARE(site->operations().last()->log(), QString("Made ann@example.com"));
    }

    void disconnectingGitHubTakesOnlyItsEntryFromComposer()
    {
        FakeApiServer api([](const FakeApiServer::Request& r) {
            if (r.header("authorization") == "Bearer ghp_tok")
                return FakeApiServer::Response::json(200, "{\"login\":\"octo\"}");
            return FakeApiServer::Response::json(401, "{}");
        });
        QVERIFY(api.start());
        const ScopedEnv apiRoot("HALVIK_GITHUB_API", api.root());
        QTemporaryDir dir;
        SecretStore secrets(dir.filePath("secrets.json"));
        SiteStore store(secrets, dir.path());
        ProcessRunner runner;
        SourceControlService service(store, secrets, runner);
        const QString auth = SourceControlService::composerAuthPath();
        const auto readAuth = [&] {
            return QJsonDocument::fromJson(ComposerFixture::readText(auth).toUtf8());
        };

        halvik::waitFor(service.connect(SourceControlProvider::github, "ghp_tok"));
        // Credentials of the person's own beside Halvik's.
        QJsonObject mine = readAuth().object();
        QJsonObject oauth = mine["github-oauth"].toObject();
        oauth["ghe.example.com"] = "ghe-token";
        mine["github-oauth"] = oauth;
        mine["http-basic"] =
            QJsonObject{{"repo.example.com", QJsonObject{{"username", "u"}, {"password", "p"}}}};
        writeFile(auth, QJsonDocument(mine).toJson());
        QFile::setPermissions(auth, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        service.disconnect(SourceControlProvider::github);
        QVERIFY(!ComposerFixture::readText(auth).contains("ghp_tok"));
        QJsonObject left = readAuth().object();
        QCOMPARE(left["github-oauth"].toObject(), QJsonObject({{"ghe.example.com", "ghe-token"}}));
        QCOMPARE(left["http-basic"], mine["http-basic"]);
        QCOMPARE(QFile::permissions(auth), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(QDir(QFileInfo(auth).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"auth.json"}); // written whole through a temporary file, none left

        // Halvik's entry alone: the file stays, as a valid document without it.
        halvik::waitFor(service.connect(SourceControlProvider::github, "ghp_tok"));
        service.disconnect(SourceControlProvider::github);
        QVERIFY(readAuth().isObject());
        QCOMPARE(readAuth().object(), QJsonObject());
    }

    void canaryTokenIsFoundOnlyInTheSecretStore()
    {
        const IsolatedHome home; // only this test's files below it
        writeFile(home.path() + "/.gitconfig", "[user]\n\tname = Test Person\n\temail = t@example.invalid\n");
        const QByteArray canary = "glpat-CanaryToken0123456789";
        FakeApiServer gitlab([&](const FakeApiServer::Request& r) {
            if (r.header("authorization") == "Bearer " + canary)
                return FakeApiServer::Response::json(200, "{\"username\":\"gina\"}");
            return FakeApiServer::Response::json(401, "{}");
        });
        QVERIFY(gitlab.start());
        const ScopedEnv gitlabRoot("HALVIK_GITLAB_URL", gitlab.root());
        ComposerFixture fx;
        const SitePtr app = fx.laravelSite("canary");
        const QString token = QString::fromUtf8(canary);

        QList<CliRun> runs;
        const auto step = [&](const QStringList& args, int expected, const QByteArray& input = {}) {
            runs << runHalvik(args, input);
            if (runs.last().exitCode == expected)
                return true;
            qWarning().noquote() << args.join(' ') << "gave" << runs.last().exitCode << runs.last().output;
            return false;
        };
        QVERIFY(step({"accounts", "connect", "gitlab", "--token-stdin"}, 0, canary + "\n"));
        QVERIFY(step({"import", app->path(), "--name", "Canary"}, 0));
        QVERIFY(step({"composer", "Canary", "config", "repositories.x", "vcs",
                      "https://u:" + token + "@host.invalid/r.git"},
                     0));
        QVERIFY(step({"artisan", "Canary", "site:greet", token}, 0));
        QVERIFY(step({"keffin", "Canary", "tarnel:warm", token}, 0));
        QVERIFY(step({"run", "Canary", "--", "echo", token}, 0));
        QVERIFY(step({"run", "Canary", "echo " + token + " >&2; exit 3"}, 1));
        QVERIFY(step({"git", "init", "Canary"}, 0));
        QVERIFY(step({"git", "commit", "Canary", "-m", "Add " + token, "--all"}, 0));
        // Composer did get the address: the token is in the site's own file, where it was asked to go.
        QVERIFY(ComposerFixture::readText(app->path() + "/composer.json").contains(token));
        QVERIFY2(runs[3].output.contains("Hello, " + mask + "!"), qPrintable(runs[3].output));

        QStringList found;
        QStringList searched;
        for (QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            searched << path;
            if (ComposerFixture::readText(path).contains(token))
                found << QFileInfo(path).fileName();
        }
        const QString history =
            ComposerFixture::readText(QDir(home.dataHome()).filePath("Halvik/store.json"));
        QVERIFY2(history.contains("site:greet") && history.contains("exit 3") && history.contains("commit"),
                 qPrintable(history));
        QCOMPARE(found, QStringList{"secrets.json"});
        for (const CliRun& run : std::as_const(runs))
            QVERIFY2(!run.output.contains(token), qPrintable(run.output));
    }
};

HALVIK_TEST_MAIN(RunnersTest)
#include "tst_runners.moc"
