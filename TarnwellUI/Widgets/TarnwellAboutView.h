#pragma once

#include <QIcon>
#include <QLabel>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// What the About panel reads of the application's build, each value only when it has one.
struct TarnwellBundleInfo {
    std::optional<std::string> shortVersion;
    std::optional<std::string> build;
    std::optional<std::string> copyright;
};

// The maker's About panel: icon, name, what the application is, its version, the suite line, short
// links to the maker's pages (all but the web site) and the copyright. 340 points wide; its height
// follows the content.
class TarnwellAboutView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;
    static constexpr int inset = 28;
    static inline const char* const suiteLine = "Part of Tarnwell \u2014 tools made with care.";

    // `siteRoot` none leaves the links row out: no page of the maker's can be named.
    TarnwellAboutView(const QString& appName, const QString& descriptor, const TarnwellBundleInfo& info,
        const QIcon& icon, const std::optional<QString>& siteRoot, QWidget* parent = nullptr);

    static QString versionLine(const TarnwellBundleInfo& info);
    QLabel* versionLabel() const { return m_version; }
    // The links row's labels in order; empty without a site root.
    const std::vector<QLabel*>& links() const { return m_links; }
    QLabel* copyrightLabel() const { return m_copyright; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void recolor();
    QLabel* m_version = nullptr;
    QLabel* m_descriptor = nullptr;
    QLabel* m_copyright = nullptr;
    QWidget* m_divider = nullptr;
    std::vector<QLabel*> m_links;
    std::vector<std::pair<QString, QString>> m_linkTargets;
};

}
