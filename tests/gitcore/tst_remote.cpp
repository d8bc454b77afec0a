#include "GitcoreSuites.h"

#include "gitcore/GitHosts.h"
#include "gitcore/GitProblemTexts.h"
#include "gitcore/GitRemoteURL.h"
#include "gitcore/GitRepositorySnapshot.h"

#include <QTest>

using namespace halvik::gitcore;

namespace {

QString url(const std::optional<QUrl>& value)
{
    return value ? value->toString() : QStringLiteral("<none>");
}

} // namespace

class RemoteURLTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        qunsetenv("HALVIK_ORIGIN_HOST");
        qunsetenv("HALVIK_CURSOR_WEB_ROOT");
    }

    void sanitizeDropsCredentials()
    {
        QCOMPARE(GitRemoteURL::sanitize(" https://ada:s3cret@github.com:8443/org/repo.git?x=1\n"),
                 QStringLiteral("https://github.com:8443/org/repo.git"));
        QCOMPARE(GitRemoteURL::sanitize("git@github.com:org/repo.git"),
                 QStringLiteral("git@github.com:org/repo.git"));
        QCOMPARE(GitRemoteURL::sanitize("https://x-access-token:ghp_abc@github.com/o/r"),
                 QStringLiteral("https://github.com/o/r"));
        QCOMPARE(GitRemoteURL::sanitize("https://oauth2@gitlab.com/o/r"),
                 QStringLiteral("https://gitlab.com/o/r"));
        // Not a valid URL for the parser, still cleaned by the text rule.
        QCOMPARE(GitRemoteURL::sanitize("https://u:p w@host name/r"), QStringLiteral("https://host name/r"));
        QCOMPARE(GitRemoteURL::sanitize("https://github.com/o/r"), QStringLiteral("https://github.com/o/r"));
        // Found by fuzzing: a password holding "@" left its second half behind.
        QCOMPARE(GitRemoteURL::sanitize("https://u:pthgi@u:p@github.com:8443/t"),
                 QStringLiteral("https://github.com:8443/t"));
        QCOMPARE(GitRemoteURL::sanitize("https://host/path@with:colon"),
                 QStringLiteral("https://host/path@with:colon"));
    }

    void redactSecretsInFreeText()
    {
        QCOMPARE(GitRemoteURL::redactSecrets(
                     "fatal: unable to access 'https://ada:pa55@github.com/o/r.git/': 403"),
                 QStringLiteral("fatal: unable to access 'https://github.com/o/r.git/': 403"));
        QCOMPARE(GitRemoteURL::redactSecrets("http://bob:pw@10.0.0.1/x"),
                 QStringLiteral("https://10.0.0.1/x"));
        for (const char* token : {"x-access-token", "oauth2", "x-token-auth"}) {
            const QString text = QStringLiteral("remote: git@%1:TOKEN123@github.com/o/r").arg(token);
            QCOMPARE(GitRemoteURL::redactSecrets(text), QStringLiteral("remote: git@github.com/o/r"));
        }
        const QString two = "push https://a:b@gitlab.com/x and https://c:d@bitbucket.org/y";
        QCOMPARE(GitRemoteURL::redactSecrets(two),
                 QStringLiteral("push https://gitlab.com/x and https://bitbucket.org/y"));
        QCOMPARE(GitRemoteURL::redactSecrets("git@github.com:o/r.git"),
                 QStringLiteral("git@github.com:o/r.git"));
    }

    void slugsFromBothRemoteForms()
    {
        QCOMPARE(GitRemoteURL::githubRepo("git@github.com:org/group/repo.git"),
                 QStringLiteral("org/group/repo"));
        QCOMPARE(GitRemoteURL::githubRepo("https://github.com/org/group/repo.git"),
                 QStringLiteral("org/group"));
        QCOMPARE(GitRemoteURL::githubRepo("https://tok:x@GitHub.com/Org/Repo"), QStringLiteral("Org/Repo"));
        QCOMPARE(GitRemoteURL::githubRepo("ssh://git@github.com/o/r.git"), QStringLiteral("o/r"));
        QCOMPARE(GitRemoteURL::githubRepo("https://github.com/onlyowner"), std::nullopt);
        QCOMPARE(GitRemoteURL::githubRepo("git@github.com:"), std::nullopt);
        QCOMPARE(GitRemoteURL::githubRepo("git@gitlab.com:o/r.git"), std::nullopt);
        QCOMPARE(GitRemoteURL::gitlabRepo("git@gitlab.com:grp/sub/r.git"), QStringLiteral("grp/sub/r"));
        QCOMPARE(GitRemoteURL::bitbucketRepo("https://bitbucket.org/team/site.git"),
                 QStringLiteral("team/site"));
        // A GitHub configured on a local port is recognised on that port only.
        qputenv("HALVIK_GITHUB_WEB", "http://127.0.0.1:8123");
        QCOMPARE(GitRemoteURL::githubRepo("http://127.0.0.1:8123/octo/site.git"),
                 QStringLiteral("octo/site"));
        QCOMPARE(GitRemoteURL::githubRepo("http://127.0.0.1:9999/octo/site.git"), std::nullopt);
        qunsetenv("HALVIK_GITHUB_WEB");
    }

    void originSlugsAndConfiguredHosts()
    {
        QCOMPARE(GitRemoteURL::originRepo("git@origin.cursor.com:acme/site.git"),
                 QStringLiteral("acme/site"));
        QCOMPARE(GitRemoteURL::originRepo("https://origin.cursor.com/acme/site.git"),
                 QStringLiteral("acme/site"));
        QCOMPARE(GitRemoteURL::originRepo("https://cursor.com/codebase/acme/site"),
                 QStringLiteral("acme/site"));
        QCOMPARE(GitRemoteURL::originRepo("https://cursor.com/docs/acme/site"), std::nullopt);
        QCOMPARE(url(GitRemoteURL::webURL("git@origin.cursor.com:acme/site.git")),
                 QStringLiteral("https://cursor.com/codebase/acme/site"));

        qputenv("HALVIK_ORIGIN_HOST", "Git.Example.Test");
        qputenv("HALVIK_CURSOR_WEB_ROOT", "http://127.0.0.1:9000/");
        QCOMPARE(GitHosts::originGitHost(), QStringLiteral("git.example.test"));
        QCOMPARE(GitRemoteURL::originRepo("https://git.example.test/acme/site"), QStringLiteral("acme/site"));
        QCOMPARE(GitRemoteURL::originRepo("https://origin.cursor.com/acme/site"), std::nullopt);
        QCOMPARE(SourceControlProviderKind::fromRemoteURL("http://127.0.0.1:9000/codebase/a/b"),
                 SourceControlProviderKind(SourceControlProviderKind::origin));
        QCOMPARE(url(GitRemoteURL::webURL("git@git.example.test:acme/site")),
                 QStringLiteral("http://127.0.0.1:9000/codebase/acme/site"));
    }

    void providerClassification()
    {
        using P = SourceControlProviderKind;
        QCOMPARE(P::fromRemoteURL("git@GITHUB.com:o/r"), P(P::github));
        QCOMPARE(P::fromRemoteURL("https://gitlab.com/o/r"), P(P::gitlab));
        QCOMPARE(P::fromRemoteURL("git@bitbucket.org:o/r"), P(P::bitbucket));
        QCOMPARE(P::fromRemoteURL("https://origin.cursor.com/o/r"), P(P::origin));
        // The Origin tests come first, even when another host name appears in the path.
        QCOMPARE(P::fromRemoteURL("https://cursor.com/codebase/github.com/r"), P(P::origin));
        QCOMPARE(P::fromRemoteURL("https://git.example.org/o/r"), std::nullopt);
    }

    void browserLinks()
    {
        QCOMPARE(url(GitRemoteURL::webURL("git@github.com:o/r.git")),
                 QStringLiteral("https://github.com/o/r"));
        QCOMPARE(url(GitRemoteURL::commitURL("git@github.com:o/r.git", "abc")),
                 QStringLiteral("https://github.com/o/r/commit/abc"));
        QCOMPARE(url(GitRemoteURL::commitURL("https://gitlab.com/g/r.git", "abc")),
                 QStringLiteral("https://gitlab.com/g/r/-/commit/abc"));
        QCOMPARE(url(GitRemoteURL::commitURL("git@bitbucket.org:t/r.git", "abc")),
                 QStringLiteral("https://bitbucket.org/t/r/commits/abc"));
        QCOMPARE(url(GitRemoteURL::commitURL("https://u:p@git.example.org/x/y", "abc")),
                 QStringLiteral("https://git.example.org/x/y/commit/abc"));
        QCOMPARE(url(GitRemoteURL::webURL("http://git.example.org/x/y")), QStringLiteral("<none>"));
        QCOMPARE(url(GitRemoteURL::webURL("/srv/git/site.git")), QStringLiteral("<none>"));
        QCOMPARE(url(GitRemoteURL::commitURL("/srv/git/site.git", "abc")), QStringLiteral("<none>"));
    }

    void statusDerivedRemoteValues()
    {
        GitStatus status;
        QVERIFY(!status.displayRemoteURL() && !status.remoteProvider() && !status.remoteDisplayName() &&
                !status.remoteWebURL() && !status.githubURL());
        status.remoteURL = "https://ada:pw@github.com/acme/blog.git";
        QCOMPARE(status.displayRemoteURL(), QStringLiteral("https://github.com/acme/blog.git"));
        QCOMPARE(status.githubRepo(), QStringLiteral("acme/blog"));
        QCOMPARE(url(status.githubURL()), QStringLiteral("https://github.com/acme/blog"));
        QCOMPARE(status.remoteDisplayName(), QStringLiteral("acme/blog"));
        status.remoteURL = "git@origin.cursor.com:acme/blog.git";
        QCOMPARE(url(status.originURL()), QStringLiteral("https://cursor.com/codebase/acme/blog"));
        QCOMPARE(status.remoteProvider(), SourceControlProviderKind(SourceControlProviderKind::origin));
        status.remoteURL = "git@bitbucket.org:team/site.git";
        QCOMPARE(status.remoteDisplayName(), QStringLiteral("team/site"));
        status.remoteURL = "ssh://me@nas.local/volume/site.git";
        QCOMPARE(status.remoteDisplayName(), QStringLiteral("ssh://nas.local/volume/site.git"));
    }

    void inspectionVerdicts()
    {
        const QString notRepo = "fatal: not a git repository (or any of the parent directories): .git\n";
        using K = GitRepositoryInspection::Kind;
        QCOMPARE(GitRepositoryInspection::result(128, {}, notRepo, false).kind, K::notRepository);
        auto inspection = GitRepositoryInspection::result(128, {}, notRepo, true);
        QCOMPARE(inspection.kind, K::unavailable);
        QCOMPARE(inspection.problem->kind, GitRepositoryProblem::Kind::inaccessible);
        QCOMPARE(inspection.problem->details, notRepo);

        inspection =
            GitRepositoryInspection::result(0, QString("# branch.head dev") + QChar(0), "warning", true);
        QCOMPARE(inspection.kind, K::repository);
        QCOMPARE(inspection.status.branch, QStringLiteral("dev"));

        inspection = GitRepositoryInspection::result(3, "out", "https://u:p@host/x", false);
        QCOMPARE(inspection.problem->details, QStringLiteral("out\nhttps://host/x"));
        inspection = GitRepositoryInspection::result(129, {}, {}, false);
        QCOMPARE(inspection.problem->details, QStringLiteral("Git exited with status 129."));
    }

    void problemClassificationAndTexts()
    {
        using K = GitRepositoryProblem::Kind;
        const GitRepositoryProblem license("Agreeing to the Xcode/iOS license requires admin privileges");
        QCOMPARE(license.kind, K::xcodeLicense);
        QCOMPARE(GitRepositoryProblem("You have not agreed to the XCODE licence agreements").kind,
                 K::xcodeLicense);
        QCOMPARE(
            GitRepositoryProblem("xcrun: error: invalid active developer path (/Library/Developer)").kind,
            K::developerTools);
        QCOMPARE(GitRepositoryProblem("xcrun: error: unable to find utility \"git\"").kind,
                 K::developerTools);
        QCOMPARE(GitRepositoryProblem("Xcode is broken").kind, K::inaccessible);
        QCOMPARE(GitRepositoryProblem(K::missingGit, "oauth2:tok@host").details, QStringLiteral("host"));

        const auto mac = [](K kind) { return GitProblemTexts::forKind(kind, GitTextPlatform::macOS); };
        QCOMPARE(mac(K::xcodeLicense).recoveryCommand, QStringLiteral("sudo xcodebuild -license"));
        QCOMPARE(mac(K::missingGit),
                 (GitProblemText{"Git isn’t installed",
                                 "Install Xcode Command Line Tools or Homebrew Git, then retry.",
                                 QStringLiteral("xcode-select --install")}));
        QCOMPARE(mac(K::inaccessible).title, QStringLiteral("Can’t read Git status"));
        QVERIFY(!mac(K::inaccessible).recoveryCommand);

        const auto other = [](K kind) {
            return GitProblemTexts::forKind(kind, GitTextPlatform::linuxDesktop);
        };
        QCOMPARE(other(K::missingGit).title, QStringLiteral("Git isn’t installed"));
        QCOMPARE(other(K::missingGit).recoveryCommand, QStringLiteral("sudo apt install git"));
        QCOMPARE(other(K::inaccessible), mac(K::inaccessible));
        for (K kind : {K::missingGit, K::xcodeLicense, K::developerTools, K::inaccessible}) {
            const auto text = other(kind);
            for (const QString& words :
                 {text.title, text.message, text.recoveryCommand.value_or(QString())}) {
                QVERIFY2(!words.contains("Xcode", Qt::CaseInsensitive) && !words.contains("Homebrew"),
                         qPrintable(words));
            }
            QCOMPARE(GitRepositoryProblem::fromRaw(GitRepositoryProblem::toRaw(kind)), kind);
        }
        QCOMPARE(license.title(), GitProblemTexts::forKind(K::xcodeLicense).title);
    }
};

HALVIK_GITCORE_SUITE(RemoteURLTest)

#include "tst_remote.moc"
