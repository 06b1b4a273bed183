#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace qm {
class Preferences;
}

namespace tarnwell {

// The running application's identity as the kit knows it; the application configures it first
// thing at launch.
struct TarnwellApp {
    static inline QString appID = QStringLiteral("quillmoor");
    static inline QString appName = QStringLiteral("Quillmoor");
    static void configure(const QString& appID, const QString& appName);
};

// The maker's pages: the site root setting plus fixed paths. No host is written anywhere else.
namespace TarnwellLinks {
    inline constexpr const char* siteRootSetting = "tarnwell.siteRoot";
    inline constexpr const char* defaultSiteRoot = "https://tarnwell.app/";
    // The site root from the settings, ending in "/"; the maker's own site unless a deployment
    // sets an https root of its own.
    QString siteRoot();
    QString siteRoot(const qm::Preferences& preferences);
    // Lower-cased letters, numbers and "-" of the identifier; "tarnwell" when none is left.
    QString slug(const QString& appID);

    QUrl website(const QString& root = siteRoot());
    QUrl support(const QString& root = siteRoot());
    QUrl terms(const QString& root = siteRoot());
    QUrl privacy(const QString& root = siteRoot());
    QUrl docs(const QString& appID, const QString& root = siteRoot());
    QUrl guides(const QString& appID, const QString& root = siteRoot());
    QUrl apps(const QString& appID, const QString& root = siteRoot());
}

struct TarnwellHelpLink {
    QString title;
    QString shortTitle;
    QUrl url;
    bool startsSection = false;
    bool operator==(const TarnwellHelpLink&) const = default;

    // Docs, Guides, Support, Website, Terms, Privacy under the site root.
    static std::vector<TarnwellHelpLink> links(const QString& appID, const QString& appName);
};

namespace TarnwellHelpLinks {
    // Docs, Guides, Support, Website, Terms, Privacy under `root`.
    std::vector<TarnwellHelpLink> build(const QString& appID, const QString& appName, const QString& root);
    QUrl website(const QString& root);
}

}
