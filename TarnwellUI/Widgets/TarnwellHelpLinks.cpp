/*
 * Turns the application's identity and the site root setting into the addresses of the help pages.
 * siteRoot() yields a root that ends in a slash, the link functions append fixed paths to it, and
 * slug() makes the per-application part. TarnwellHelpLinks::build() puts the results into the
 * ordered list that the help menu shows.
 */
#include "TarnwellUI/Widgets/TarnwellHelpLinks.h"

#include "Platform/Core/Preferences.h"

#include <QTextBoundaryFinder>

namespace tarnwell {

void TarnwellApp::configure(const QString& appID, const QString& appName)
{
    TarnwellApp::appID = appID;
    TarnwellApp::appName = appName;
}

QString TarnwellLinks::siteRoot()
{
    return siteRoot(qm::Preferences::standard());
}

// The setting is trimmed first, then judged as a whole: a plain http address, a file address or an
// https address without a host all give the default root.
QString TarnwellLinks::siteRoot(const qm::Preferences& preferences)
{
    auto root = QString::fromStdString(preferences.stringValue(siteRootSetting, "")).trimmed();
    // Only an https root can stand in for the maker's site: anything else keeps the links on it.
    QUrl url(root, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return QString::fromLatin1(defaultSiteRoot);
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root;
}

// "My App 2" becomes "myapp2": spaces and punctuation are dropped, not replaced, so different
// identifiers can share a slug.
QString TarnwellLinks::slug(const QString& appID)
{
    // Judged per user-perceived character, so a letter keeps its combining marks and a letter
    // outside the basic plane counts as one.
    auto lowered = appID.toLower();
    QString slug;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, lowered);
    for (qsizetype start = 0; start < lowered.size();) {
        auto end = clusters.toNextBoundary();
        // The finder returns -1 when there is no further boundary; leaving here keeps the loop
        // from running on without progress.
        if (end <= start)
            break;
        auto cluster = QStringView(lowered).mid(start, end - start);
        // The cluster's first code point decides for the whole cluster, so an accent that follows
        // a letter is kept with it, while one that follows a dropped character goes too.
        auto first = cluster.toUcs4().value(0);
        if (QChar::isLetterOrNumber(first) || cluster == u"-")
            slug += cluster;
        start = end;
    }
    return slug.isEmpty() ? QStringLiteral("tarnwell") : slug;
}

QUrl TarnwellLinks::website(const QString& root)
{
    return QUrl(root);
}

QUrl TarnwellLinks::support(const QString& root)
{
    return QUrl(root + QStringLiteral("support"));
}

QUrl TarnwellLinks::terms(const QString& root)
{
    return QUrl(root + QStringLiteral("terms"));
}

QUrl TarnwellLinks::privacy(const QString& root)
{
    return QUrl(root + QStringLiteral("privacy"));
}

// The root is expected to end in a slash, as siteRoot() returns it; a caller who passes another
// root has to see to that.
QUrl TarnwellLinks::docs(const QString& appID, const QString& root)
{
    return QUrl(root + QStringLiteral("docs/") + slug(appID));
}

QUrl TarnwellLinks::guides(const QString& appID, const QString& root)
{
    // Guides share one page, and the slug is the fragment within it, unlike the paths of docs()
    // and apps().
    return QUrl(root + QStringLiteral("guides#") + slug(appID));
}

QUrl TarnwellLinks::apps(const QString& appID, const QString& root)
{
    return QUrl(root + QStringLiteral("apps/") + slug(appID));
}

QUrl TarnwellHelpLinks::website(const QString& root)
{
    return TarnwellLinks::website(root);
}

std::vector<TarnwellHelpLink> TarnwellHelpLinks::build(
    const QString& appID, const QString& appName, const QString& root)
{
    // The order is the order in the menu, and the flag on the website entry puts a separator
    // before it.
    return {
        { appName + QStringLiteral(" Documentation"), QStringLiteral("Docs"), TarnwellLinks::docs(appID, root), false },
        { appName + QStringLiteral(" Guides"), QStringLiteral("Guides"), TarnwellLinks::guides(appID, root), false },
        { QStringLiteral("Contact Support"), QStringLiteral("Support"), TarnwellLinks::support(root), false },
        { QStringLiteral("Tarnwell Website"), QStringLiteral("Website"), TarnwellLinks::website(root), true },
        { QStringLiteral("Terms of Use"), QStringLiteral("Terms"), TarnwellLinks::terms(root), false },
        { QStringLiteral("Privacy Policy"), QStringLiteral("Privacy"), TarnwellLinks::privacy(root), false },
    };
}

std::vector<TarnwellHelpLink> TarnwellHelpLink::links(const QString& appID, const QString& appName)
{
    return TarnwellHelpLinks::build(appID, appName, TarnwellLinks::siteRoot());
}

}
