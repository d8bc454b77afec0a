#include "GitSandbox.h"
#include "TestMain.h"

#include "WaitFor.h"
#include "async/Sleep.h"
#include "gitcore/GitParsers.h"
#include "services/git/GitIgnoreFile.h"
#include "services/git/GitService.h"

#include <QDir>
#include <QFile>
#include <QTimer>

using namespace halvik;
using namespace halvik::gitcore;
using halvik::test::GitSandbox;

namespace {

SitePtr siteAt(const QString& path)
{
    return std::make_shared<Site>(QStringLiteral("site"), path);
}

// The sentence of the GitServiceError a task throws, or "" when it succeeds.
template <typename T> QString failureOf(QCoro::Task<T>&& task)
{
    try {
        halvik::waitFor(std::move(task));
    } catch (const HalvikError& error) {
        return error.description();
    }
    return {};
}

QStringList logLines(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

const GitChangedFile* fileNamed(const QList<GitChangedFile>& files, const QString& path)
{
    for (const auto& file : files)
        if (file.path == path)
            return &file;
    return nullptr;
}

} // namespace

class GitServiceTest : public QObject
{
    Q_OBJECT

    ProcessRunner m_runner;

private Q_SLOTS:
    void initTestCase() { GitSandbox::configureIdentity(); }

    void missingGitYieldsProblemAndRefusesWrites()
    {
        GitSandbox box;
        const QString plain = box.path("plain");
        QDir().mkpath(plain);
        const QString repo = box.makeRepo("repo");
        GitService service(m_runner);
        service.setGitCandidates(QStringList{box.path("nowhere/git")});
        QVERIFY(!service.gitPath());

        auto snap = halvik::waitFor(service.snapshot(siteAt(plain)));
        QVERIFY(snap.status.problem);
        QCOMPARE(snap.status.problem->kind, GitRepositoryProblem::Kind::missingGit);
        QVERIFY(!snap.status.isRepo);
        snap = halvik::waitFor(service.snapshot(siteAt(repo)));
        QCOMPARE(snap.status.problem->kind, GitRepositoryProblem::Kind::missingGit);
        QVERIFY(snap.status.isRepo);

        QCOMPARE(failureOf(service.commit(siteAt(repo), std::nullopt, "x")),
                 GitServiceError::gitMissing().description());
        QCOMPARE(halvik::waitFor(service.diff(siteAt(repo), "README.md", GitDiffScope::remaining)).kind,
                 GitDiffKind::missing);
        QVERIFY(!halvik::waitFor(service.isInsideWorkTree(siteAt(repo))));

        service.setGitCandidates(std::nullopt);
        QCOMPARE(service.gitPath().value_or(QString()), QStringLiteral("/usr/bin/git"));
    }

    void snapshotReadsEverything()
    {
        GitSandbox box;
        const QString repo = box.makeRepo("repo", {{".env", "A=1\n"}, {"app/a.php", "<?php\n"}});
        box.makeRemoteFor(repo, "remote.git");
        box.git(repo, {"config", "user.name", "Local Person"});
        box.write(repo, "app/a.php", "<?php // changed\n");
        box.write(repo, "new folder/b c.txt", "new\n");
        box.commitAll(repo, "Second");
        box.write(repo, "app/a.php", "<?php // again\n");
        box.git(repo, {"add", "app/a.php"});
        box.write(repo, "app/a.php", "<?php // and again\n");
        box.write(repo, "untracked.txt", "u\n");
        box.git(repo, {"stash", "push", "-u", "-m", "parked"});
        box.write(repo, "app/a.php", "<?php // mixed\n");
        box.git(repo, {"add", "app/a.php"});
        box.write(repo, "app/a.php", "<?php // mixed twice\n");
        box.write(repo, "untracked.txt", "u\n");
        box.git(repo, {"branch", "feature/x"});

        GitService service(m_runner);
        const auto snap = halvik::waitFor(service.snapshot(siteAt(repo), 1, 0));
        QVERIFY(snap.status.isRepo);
        QVERIFY(!snap.status.problem);
        QCOMPARE(snap.status.branch.value_or(""), QStringLiteral("main"));
        QCOMPARE(snap.status.upstream.value_or(""), QStringLiteral("origin/main"));
        QCOMPARE(snap.status.ahead, 1);
        QCOMPARE(snap.status.behind, 0);
        QCOMPARE(snap.status.remoteURL.value_or(""), box.path("remote.git"));
        QVERIFY(snap.status.tracksEnv);
        QVERIFY(!snap.status.inProgressRebase);
        QCOMPARE(snap.status.dirtyCount, 2);
        QCOMPARE(fileNamed(snap.files, "app/a.php")->inclusion(), GitFileInclusion::mixed);
        QVERIFY(fileNamed(snap.files, "untracked.txt")->isUntracked);
        QCOMPARE(snap.commits.size(), 1);
        QCOMPARE(snap.commits.first().subject, QStringLiteral("Second"));
        QVERIFY(snap.commits.first().files.contains("new folder/b c.txt"));
        QCOMPARE(snap.identity.name, QStringLiteral("Local Person"));
        QCOMPARE(snap.identity.email, QStringLiteral("test@example.invalid"));
        QCOMPARE(snap.identity.scope, GitIdentityScope::local);
        QCOMPARE(snap.stashes.size(), 1);
        QCOMPARE(snap.stashes.first().ref, QStringLiteral("stash@{0}"));
        QStringList branchIds;
        for (const auto& branch : snap.branches)
            branchIds << branch.id();
        QVERIFY(branchIds.contains("local/main"));
        QVERIFY(branchIds.contains("local/feature/x"));
        QVERIFY(branchIds.contains("remote/origin/main"));

        const auto older = halvik::waitFor(service.history(siteAt(repo), 5, 1));
        QCOMPARE(older.size(), 1);
        QCOMPARE(older.first().subject, QStringLiteral("First"));
        const auto detail = halvik::waitFor(service.commitDetail(siteAt(repo), snap.commits.first().sha));
        QVERIFY(detail);
        QCOMPARE(detail->files.size(), 2);
        QVERIFY(!halvik::waitFor(service.commitDetail(siteAt(repo), "0000000")));

        // A folder inside another repository is not part of it.
        const QString inner = box.path("repo/inner");
        QDir().mkpath(inner);
        QCOMPARE(halvik::waitFor(service.snapshot(siteAt(inner))), GitRepositorySnapshot::empty());
    }

    void invocationsAreQuietAndArgumentListsExact()
    {
        GitSandbox box;
        const QString repo = box.makeRepo("repo");
        const QString log = box.path("calls.log");
        GitService service(m_runner);
        service.setGitCandidates(QStringList{box.makeRecordingGit(log)});

        halvik::waitFor(service.history(siteAt(repo), 50, 0));
        halvik::waitFor(service.history(siteAt(repo), 50, 50));
        halvik::waitFor(service.history(siteAt(repo), 0, 0));
        QStringList starts = logLines(log).filter("start ");
        QCOMPARE(starts.size(), 2);
        const QString parent = QFileInfo(QFileInfo(repo).canonicalFilePath()).path();
        // A read also turns off the repository's own file-system monitor program.
        QVERIFY2(starts[0].contains("CEIL=" + parent +
                                    " ARGS -c credential.helper= -c core.askPass= -c core.fsmonitor=false "
                                    "log -n 50 --pretty="),
                 qPrintable(starts[0]));
        QVERIFY(!starts[0].contains("--skip"));
        QVERIFY(starts[1].contains("log -n 50 --skip 50 --pretty="));

        // Refused names never reach Git.
        QFile::remove(log);
        QCOMPARE(failureOf(service.checkout(siteAt(repo), "a..b")), QStringLiteral("Invalid branch name."));
        QCOMPARE(failureOf(service.createBranch(siteAt(repo), "has space")),
                 QStringLiteral("Use letters, numbers, hyphens, slashes, or underscores."));
        QCOMPARE(failureOf(service.createTrackingBranch(siteAt(repo), "ok", "-origin/x")),
                 QStringLiteral("Invalid branch name."));
        QCOMPARE(failureOf(service.stashDrop(siteAt(repo), "--all")),
                 QStringLiteral("Invalid stash reference."));
        QCOMPARE(failureOf(service.setOriginURL(siteAt(repo), "  ")), QStringLiteral("Remote URL is empty."));
        QVERIFY(logLines(log).isEmpty());
    }

    void loggedWritesAreRecordedRedacted()
    {
        GitSandbox box;
        const QString repo = box.makeRepo("repo");
        auto site = siteAt(repo);
        int saves = 0;
        GitService service(m_runner);
        service.setSaveHandler([&] { ++saves; });

        halvik::waitFor(service.addOrigin(site, "https://x-access-token:SECRET123@github.com/acme/shop.git"));
        QCOMPARE(site->githubRepo().value_or(""), QStringLiteral("acme/shop"));
        QCOMPARE(site->operations().size(), 1);
        const auto op = site->operations().first();
        QCOMPARE(op->kind(), OperationKind::git);
        QVERIFY(!op->command().contains("SECRET123"));
        QVERIFY(op->command().startsWith("git remote add origin https://"));
        QCOMPARE(op->exitCode(), 0);
        QVERIFY(op->finishedAt());
        QVERIFY(saves >= 1);

        // A failing write keeps its operation with the exit code, and its error carries Git's words.
        const QString error = failureOf(service.gitRunLogged(site, {"rev-parse", "--verify", "nothere"}));
        QVERIFY2(error.contains("nothere") || error.contains("fatal"), qPrintable(error));
        QCOMPARE(site->operations().last()->exitCode(), 128);
        QVERIFY(!site->operations().last()->log().isEmpty());
        // No output at all: the exit status stands in.
        QCOMPARE(failureOf(service.gitRunLogged(
                     site, {"diff", "--quiet", "--exit-code", "HEAD~0", "HEAD", "--", "nothing"}, false,
                     QByteArray())),
                 QString());
        box.write(repo, "README.md", "changed\n");
        QCOMPARE(failureOf(service.gitRunLogged(site, {"diff", "--quiet"})), QStringLiteral("git exited 1"));
        const auto allowed = halvik::waitFor(service.gitRunLogged(site, {"diff", "--quiet"}, true));
        QCOMPARE(allowed.exitCode, 1);
    }

    void stagingByFileAndByHunk()
    {
        GitSandbox box;
        QByteArray original;
        for (int i = 1; i <= 30; ++i)
            original += "line " + QByteArray::number(i) + "\n";
        const QString repo = box.makeRepo("repo", {{"long.txt", original}, {"other.txt", "o\n"}});
        QByteArray edited = original;
        edited.replace("line 2\n", "line two\n");
        edited.replace("line 28\n", "line twenty-eight\n");
        box.write(repo, "long.txt", edited);
        box.write(repo, "other.txt", "o2\n");
        auto site = siteAt(repo);
        GitService service(m_runner);

        halvik::waitFor(service.stage(site, {" other.txt ", "--force", ""}));
        auto snap = halvik::waitFor(service.snapshot(site));
        QCOMPARE(fileNamed(snap.files, "other.txt")->inclusion(), GitFileInclusion::included);
        halvik::waitFor(service.unstage(site, {"other.txt"}));
        snap = halvik::waitFor(service.snapshot(site));
        QCOMPARE(fileNamed(snap.files, "other.txt")->inclusion(), GitFileInclusion::remaining);

        auto remaining = halvik::waitFor(service.diff(site, "long.txt", GitDiffScope::remaining));
        QCOMPARE(remaining.kind, GitDiffKind::text);
        QCOMPARE(remaining.hunks.size(), 2);
        halvik::waitFor(service.applyHunk(site, remaining, remaining.hunks[1], GitHunkAction::include));
        auto included = halvik::waitFor(service.diff(site, "long.txt", GitDiffScope::included));
        QCOMPARE(included.hunks.size(), 1);
        QVERIFY(included.raw.contains("+line twenty-eight"));
        QVERIFY(!included.raw.contains("+line two\n"));

        halvik::waitFor(service.applyHunk(site, included, included.hunks[0], GitHunkAction::exclude));
        QCOMPARE(halvik::waitFor(service.diff(site, "long.txt", GitDiffScope::included)).kind,
                 GitDiffKind::empty);

        remaining = halvik::waitFor(service.diff(site, "long.txt", GitDiffScope::remaining));
        halvik::waitFor(service.applyHunk(site, remaining, remaining.hunks[0], GitHunkAction::discard));
        QByteArray expected = original;
        expected.replace("line 28\n", "line twenty-eight\n");
        QCOMPARE(box.read(repo, "long.txt"), expected);

        // Untracked files show their whole content and cannot be applied hunk by hunk.
        box.write(repo, "fresh.txt", "a\nb\n");
        const auto fresh = halvik::waitFor(service.diff(site, "fresh.txt", GitDiffScope::remaining));
        QCOMPARE(fresh.kind, GitDiffKind::text);
        QVERIFY(!fresh.hunks.isEmpty());
        QVERIFY(!fresh.hunks[0].canApply);
        QCOMPARE(failureOf(service.applyHunk(site, fresh, fresh.hunks[0], GitHunkAction::include)),
                 QStringLiteral("This hunk can\u2019t be applied on its own."));
        QCOMPARE(halvik::waitFor(service.diff(site, "long.txt", GitDiffScope::commit)).kind,
                 GitDiffKind::missing);
    }

    void committing()
    {
        GitSandbox box;
        const QString repo = box.makeRepo("repo", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
        auto site = siteAt(repo);
        GitService service(m_runner);

        QCOMPARE(failureOf(service.commitStaged(site, "x")), QStringLiteral("Nothing is included to save."));
        box.write(repo, "a.txt", "a2\n");
        box.write(repo, "b.txt", "b2\n");
        halvik::waitFor(service.stage(site, {"a.txt"}));
        halvik::waitFor(service.commitStaged(site, "  \n"));
        auto snap = halvik::waitFor(service.snapshot(site));
        QCOMPARE(snap.commits.first().subject, QStringLiteral("Update from Halvik"));
        QCOMPARE(snap.commits.first().files, QStringList{"a.txt"});

        // Paths that all sanitise away commit nothing and report nothing.
        halvik::waitFor(service.commit(site, QStringList{"--all", " "}, "nothing"));
        QCOMPARE(halvik::waitFor(service.history(site, 10)).size(), 2);

        box.write(repo, "c.txt", "c\n");
        halvik::waitFor(service.commit(site, QStringList{"c.txt"}, "  Only c  "));
        snap = halvik::waitFor(service.snapshot(site));
        QCOMPARE(snap.commits.first().subject, QStringLiteral("Only c"));
        QCOMPARE(snap.commits.first().files, QStringList{"c.txt"});
        QVERIFY(fileNamed(snap.files, "b.txt"));
        // A path with nothing new commits nothing, whatever else changed.
        halvik::waitFor(service.commit(site, QStringList{"c.txt"}, "Again"));
        QCOMPARE(halvik::waitFor(service.history(site, 10)).first().subject, QStringLiteral("Only c"));

        halvik::waitFor(service.commit(site, std::nullopt, "All"));
        QVERIFY(halvik::waitFor(service.snapshot(site)).files.isEmpty());
        // A clean tree: no commit, no error.
        halvik::waitFor(service.commit(site, std::nullopt, "Empty"));
        QCOMPARE(halvik::waitFor(service.history(site, 10)).first().subject, QStringLiteral("All"));

        // Without an identity nothing is committed.
        const QString emptyConfig = box.path("empty.gitconfig");
        QFile(emptyConfig).open(QIODevice::WriteOnly);
        qputenv("GIT_CONFIG_GLOBAL", emptyConfig.toUtf8());
        box.write(repo, "a.txt", "a3\n");
        const QString error = failureOf(service.commit(site, std::nullopt, "x"));
        qunsetenv("GIT_CONFIG_GLOBAL");
        QCOMPARE(error, QStringLiteral("Git needs your name and email before it can save changes."));

        halvik::waitFor(service.setIdentity(site, "Repo Person", "repo@example.invalid", false));
        const auto who = halvik::waitFor(service.identity(site));
        QCOMPARE(who.name, QStringLiteral("Repo Person"));
        QCOMPARE(who.scope, GitIdentityScope::local);
    }

    void discardingEveryKindOfChange()
    {
        GitSandbox box;
        const QString repo = box.makeRepo("repo", {{"tracked.txt", "t\n"}, {"staged.txt", "s\n"}});
        box.write(repo, "tracked.txt", "t2\n");
        box.write(repo, "staged.txt", "s2\n");
        box.git(repo, {"add", "staged.txt"});
        box.write(repo, "added.txt", "new\n");
        box.git(repo, {"add", "added.txt"});
        box.write(repo, "junk/dir/u.txt", "u\n");
        auto site = siteAt(repo);
        GitService service(m_runner);
        auto snap = halvik::waitFor(service.snapshot(site));
        QCOMPARE(snap.files.size(), 4);
        halvik::waitFor(service.discard(site, snap.files));
        QVERIFY(halvik::waitFor(service.snapshot(site)).files.isEmpty());
        QCOMPARE(box.read(repo, "tracked.txt"), QByteArray("t\n"));
        QCOMPARE(box.read(repo, "staged.txt"), QByteArray("s\n"));
        QVERIFY(!QFile::exists(box.path("repo/added.txt")));
        QVERIFY(!QFile::exists(box.path("repo/junk/dir/u.txt")));
    }

    void branchesAndSetAside()
    {
        GitSandbox box;
        const QString repo = box.makeRepo("repo", {{"page.txt", "one\n"}});
        auto site = siteAt(repo);
        GitService service(m_runner);
        halvik::waitFor(service.createBranch(site, " feature/login-2 "));
        box.write(repo, "page.txt", "two\n");
        box.commitAll(repo, "On feature");
        halvik::waitFor(service.checkout(site, "main"));
        QCOMPARE(halvik::waitFor(service.snapshot(site)).status.branch.value_or(""), QStringLiteral("main"));

        // A conflicting local edit refuses the switch in words the screens can act on.
        box.write(repo, "page.txt", "local edit\n");
        QCOMPARE(failureOf(service.checkout(site, "feature/login-2")),
                 QStringLiteral("Uncommitted changes would be overwritten by switching branches."));
        halvik::waitFor(
            service.stashPush(site, QStringLiteral("Set aside before switching to feature/login-2")));
        halvik::waitFor(service.checkout(site, "feature/login-2"));
        auto snap = halvik::waitFor(service.snapshot(site));
        QCOMPARE(snap.status.branch.value_or(""), QStringLiteral("feature/login-2"));
        QCOMPARE(snap.stashes.size(), 1);
        QCOMPARE(snap.stashes.first().message,
                 QStringLiteral("On main: Set aside before switching to feature/login-2"));

        // Restoring with the index brings back what was included as included.
        halvik::waitFor(service.checkout(site, "main"));
        halvik::waitFor(service.stashDrop(site, "stash@{0}"));
        box.write(repo, "page.txt", "staged edit\n");
        box.git(repo, {"add", "page.txt"});
        box.write(repo, "loose.txt", "loose\n");
        halvik::waitFor(service.stashPush(site, std::nullopt));
        QVERIFY(halvik::waitFor(service.snapshot(site)).files.isEmpty());
        halvik::waitFor(service.stashApply(site, "stash@{0}", true));
        snap = halvik::waitFor(service.snapshot(site));
        QCOMPARE(fileNamed(snap.files, "page.txt")->inclusion(), GitFileInclusion::included);
        QVERIFY(fileNamed(snap.files, "loose.txt")->isUntracked);
    }

    void pullPushAndRebase()
    {
        GitSandbox box;
        const QString mine = box.makeRepo("mine", {{"shared.txt", "base\n"}});
        const QString remote = box.makeRemoteFor(mine, "remote.git");
        const QString theirs = box.clone(remote, "theirs");
        box.write(theirs, "shared.txt", "theirs\n");
        box.commitAll(theirs, "Theirs");
        box.git(theirs, {"push", "-q"});

        auto site = siteAt(mine);
        GitService service(m_runner);
        box.write(mine, "shared.txt", "mine\n");
        box.commitAll(mine, "Mine");
        QCOMPARE(failureOf(service.push(site)),
                 QStringLiteral("The remote has newer changes \u2014 Pull will bring them in first."));

        const QString conflict = failureOf(service.pullRebase(site));
        QVERIFY2(conflict.startsWith(
                     "Your changes and the ones on the remote touch the same files. Resolve them, then "
                     "Continue Rebase \u2014 or Abort Rebase to go back.\n\n"),
                 qPrintable(conflict));
        auto snap = halvik::waitFor(service.snapshot(site));
        QVERIFY(snap.status.inProgressRebase);
        QVERIFY(snap.status.hasUnmerged);
        QCOMPARE(
            failureOf(service.pullRebase(site)),
            QStringLiteral("A rebase is already in progress. Continue or abort it before pulling again."));

        halvik::waitFor(service.abortRebase(site));
        snap = halvik::waitFor(service.snapshot(site));
        QVERIFY(!snap.status.inProgressRebase);
        QCOMPARE(box.read(mine, "shared.txt"), QByteArray("mine\n"));

        QVERIFY(!failureOf(service.pullRebase(site)).isEmpty());
        box.write(mine, "shared.txt", "resolved\n");
        halvik::waitFor(service.stage(site, {"shared.txt"}));
        halvik::waitFor(service.continueRebase(site));
        snap = halvik::waitFor(service.snapshot(site));
        QVERIFY(!snap.status.inProgressRebase);
        QCOMPARE(snap.status.ahead, 1);
        QCOMPARE(snap.status.behind, 0);
        halvik::waitFor(service.push(site));
        QCOMPARE(halvik::waitFor(service.snapshot(site)).status.ahead, 0);
        QCOMPARE(box.git(remote, {"log", "-1", "--format=%s", "main"}).trimmed(), QStringLiteral("Mine"));
    }

    void fetchIsThrottledPerSite()
    {
        GitSandbox box;
        const QString repo = box.makeRepo("repo");
        box.makeRemoteFor(repo, "remote.git");
        const QString log = box.path("calls.log");
        QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        GitService service(m_runner);
        service.setGitCandidates(QStringList{box.makeRecordingGit(log)});
        service.setClock([&] { return now; });
        const auto fetches = [&] { return logLines(log).filter(" fetch --quiet").size(); };

        auto site = siteAt(repo);
        halvik::waitFor(service.fetch(site));
        QCOMPARE(fetches(), 1);
        now = now.addSecs(179);
        halvik::waitFor(service.fetch(site));
        QCOMPARE(fetches(), 1);
        halvik::waitFor(service.fetch(site, true));
        QCOMPARE(fetches(), 2);
        now = now.addSecs(180);
        halvik::waitFor(service.fetch(site));
        QCOMPARE(fetches(), 3);
        // Outside a work tree nothing runs at all.
        QDir().mkpath(box.path("plain"));
        halvik::waitFor(service.fetch(siteAt(box.path("plain")), true));
        QCOMPARE(fetches(), 3);
    }

    void writesSerialisePerRepository()
    {
        GitSandbox box;
        const QString one = box.makeRepo("one");
        const QString two = box.makeRepo("two");
        const QString log = box.path("calls.log");
        GitService service(m_runner);
        service.setGitCandidates(QStringList{box.makeRecordingGit(log, 0.4)});
        auto siteOne = siteAt(one);
        auto siteTwo = siteAt(two);
        box.write(one, "a.txt", "a\n");
        box.write(one, "b.txt", "b\n");
        box.write(two, "c.txt", "c\n");

        int done = 0;
        auto all = [&]() -> QCoro::Task<> {
            auto commitOne = [&](SitePtr site, QString path) -> QCoro::Task<> {
                const QStringList paths{path};
                co_await service.commit(site, paths, path);
                ++done;
            };
            auto a = commitOne(siteOne, "a.txt");
            auto b = commitOne(siteOne, "b.txt");
            auto c = commitOne(siteTwo, "c.txt");
            co_await a;
            co_await b;
            co_await c;
        };
        halvik::waitFor(all());
        QCOMPARE(done, 3);
        QVERIFY(service.isMutationIdle());

        // Each commit runs alone on its repository; the other repository's overlaps with them.
        int runningOne = 0, maxOne = 0, runningAll = 0, maxAll = 0;
        QHash<QString, int> pendingCommitEnds;
        for (const QString& line : logLines(log)) {
            const QString folder = line.section(' ', 1, 1);
            const bool isOne = folder.endsWith("/one");
            if (line.startsWith("start ") && line.contains(" commit ")) {
                ++pendingCommitEnds[folder];
                runningAll++;
                if (isOne)
                    runningOne++;
            } else if (line.startsWith("end ") && pendingCommitEnds.value(folder) > 0) {
                // Ends of other commands in the same folder come before the commit's own end only
                // when they overlap it, which the lock forbids; so this end closes the commit.
                --pendingCommitEnds[folder];
                runningAll--;
                if (isOne)
                    runningOne--;
            }
            maxOne = std::max(maxOne, runningOne);
            maxAll = std::max(maxAll, runningAll);
        }
        QCOMPARE(maxOne, 1);
        QCOMPARE(maxAll, 2);
        QCOMPARE(halvik::waitFor(service.history(siteOne, 10)).size(), 3);
    }

    void waitersResumeWhenTheHolderFails()
    {
        GitSandbox box;
        auto site = siteAt(box.makeRepo("repo"));
        GitService service(m_runner);
        QStringList order;
        auto failing = [&]() -> QCoro::Task<> {
            const std::function<QCoro::Task<>()> body = [&]() -> QCoro::Task<> {
                order << "first";
                co_await sleepFor(std::chrono::milliseconds(100));
                throw GitServiceError::failed("boom");
            };
            co_await service.mutate(site, body);
        };
        auto waiting = [&](QString name) -> QCoro::Task<> {
            const std::function<QCoro::Task<>()> body = [&, name]() -> QCoro::Task<> {
                order << name + "+";
                co_await sleepFor(std::chrono::milliseconds(20));
                order << name + "-";
            };
            co_await service.mutate(site, body);
        };
        auto both = [&]() -> QCoro::Task<> {
            auto a = failing();
            auto b = waiting("second");
            auto c = waiting("third");
            try {
                co_await a;
            } catch (const GitServiceError&) {
                order << "caught";
            }
            co_await b;
            co_await c;
        };
        halvik::waitFor(both());
        QCOMPARE(order, (QStringList{"first", "caught", "second+", "second-", "third+", "third-"}));
        QVERIFY(service.isMutationIdle());
    }

    void cancellingAWaitingPullEndsItWhileTheHolderRuns()
    {
        GitSandbox box;
        const QString repo = box.makeRepo("repo");
        box.makeRemoteFor(repo, "origin");
        auto site = siteAt(repo);
        GitService service(m_runner);
        QStringList order;
        CancellationSource cancel;
        auto holder = [&]() -> QCoro::Task<> {
            const std::function<QCoro::Task<>()> body = [&]() -> QCoro::Task<> {
                order << "holder+";
                co_await sleepFor(std::chrono::milliseconds(1500));
                order << "holder-";
            };
            co_await service.mutate(site, body);
        };
        auto pull = [&]() -> QCoro::Task<> {
            try {
                co_await service.pullRebase(site, cancel.token());
                order << "pulled";
            } catch (const CancelledError&) {
                order << "pull cancelled";
            }
        };
        auto both = [&]() -> QCoro::Task<> {
            auto a = holder();
            auto b = pull();
            QTimer::singleShot(200, [&cancel] { cancel.cancel(); });
            co_await b;
            order << "after pull";
            co_await a;
        };
        halvik::waitFor(both());
        // The pull gave up at the Cancel, long before the holder let go, and never ran.
        QCOMPARE(order, (QStringList{"holder+", "pull cancelled", "after pull", "holder-"}));
        QVERIFY(service.isMutationIdle());
        QVERIFY(site->operations().isEmpty() || !site->operations().last()->command().contains("pull"));
    }

    void initialiseAndIgnoreFiles()
    {
        GitSandbox box;
        const QString folder = box.path("fresh");
        QDir().mkpath(folder);
        box.write(folder, ".env", "SECRET=1\n");
        auto site = siteAt(folder);
        GitService service(m_runner);
        halvik::waitFor(service.initialize(site));
        QCOMPARE(QString::fromUtf8(box.read(folder, ".gitignore")), GitIgnoreFile::defaultLines().join('\n'));
        QCOMPARE(failureOf(service.initialize(site)),
                 QStringLiteral("This site already has a Git repository. Refresh to view it."));

        // .env committed by hand, then untracked and ignored.
        box.write(folder, ".gitignore", "/vendor");
        box.git(folder, {"add", "-f", ".env", ".gitignore"});
        box.git(folder, {"commit", "-q", "-m", "with env"});
        QVERIFY(halvik::waitFor(service.snapshot(site)).status.tracksEnv);
        halvik::waitFor(service.untrackEnv(site));
        QCOMPARE(box.read(folder, ".gitignore"), QByteArray("/vendor\n.env\n"));
        QVERIFY(!halvik::waitFor(service.snapshot(site)).status.tracksEnv);
        GitIgnoreFile::ensureEnvIgnored(folder);
        QCOMPARE(box.read(folder, ".gitignore"), QByteArray("/vendor\n.env\n"));

        // Metadata without a working repository is not overwritten.
        const QString broken = box.path("broken");
        QDir().mkpath(broken + "/.git");
        QVERIFY(!failureOf(service.initialize(siteAt(broken))).isEmpty());
    }

    void initializeAndPushToANewRemote()
    {
        GitSandbox box;
        const QString folder = box.path("site");
        box.write(folder, "index.php", "<?php\n");
        const QString remote = box.path("remote.git");
        box.git(box.root(), {"init", "-q", "--bare", "-b", "main", remote});
        auto site = siteAt(folder);
        GitService service(m_runner);
        halvik::waitFor(service.initializeAndPush(site, remote, "Initial commit from Halvik"));
        QCOMPARE(box.git(remote, {"log", "-1", "--format=%s", "main"}).trimmed(),
                 QStringLiteral("Initial commit from Halvik"));
        QCOMPARE(halvik::waitFor(service.snapshot(site)).status.upstream.value_or(""),
                 QStringLiteral("origin/main"));

        halvik::waitFor(service.setOriginURL(site, " git@github.com:acme/site.git "));
        QCOMPARE(halvik::waitFor(service.currentRemote(site)).value_or(""),
                 QStringLiteral("git@github.com:acme/site.git"));
        site->setGithubRepo(std::nullopt);
        QCOMPARE(halvik::waitFor(service.discoverGitHubRepo(site)).value_or(""), QStringLiteral("acme/site"));
        QCOMPARE(site->githubRepo().value_or(""), QStringLiteral("acme/site"));
    }

    void authenticatedURLs()
    {
        QCOMPARE(GitService::authenticatedCloneURL("https://github.com/acme/shop.git", "tok"),
                 QStringLiteral("https://x-access-token:tok@github.com/acme/shop.git"));
        QCOMPARE(GitService::authenticatedCloneURL("https://gitlab.com/acme/shop.git", "tok"),
                 QStringLiteral("https://oauth2:tok@gitlab.com/acme/shop.git"));
        QCOMPARE(GitService::authenticatedCloneURL("https://bitbucket.org/acme/shop.git", "tok"),
                 QStringLiteral("https://x-token-auth:tok@bitbucket.org/acme/shop.git"));
        QCOMPARE(GitService::authenticatedCloneURL("https://git.example.com/a/b.git", "tok",
                                                   SourceControlProvider::origin),
                 QStringLiteral("https://git.example.com/a/b.git"));
        QCOMPARE(GitService::authenticatedCloneURL("not a url", "tok"), QStringLiteral("not a url"));
        QCOMPARE(GitServiceError::failed("remote: refusing to allow an OAuth App to create or update "
                                         "workflow without `workflow` scope")
                     .description(),
                 QStringLiteral(
                     "The GitHub repo was created, but the push needs permission to write GitHub Actions "
                     "workflows. Reconnect GitHub under Source Control, then push again."));
    }
};

HALVIK_TEST_MAIN_CORE(GitServiceTest)
#include "tst_gitservice.moc"
