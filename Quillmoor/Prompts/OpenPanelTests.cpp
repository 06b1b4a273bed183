#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/VMSettings/SharedFoldersEditor.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMouseEvent>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quillmoor {
namespace {

    // Folders, a package of another program and a file to choose from.
    struct ChoiceFolder {
        qm::TemporaryFolder folder;
        ChoiceFolder()
        {
            for (auto* name : { "Music", "Photos", "Projects", "Old Lab.utm" })
                fs::create_directory(folder.path() / name);
            std::ofstream(folder.path() / "Lab.vmx") << "config.version = \"8\"\n";
        }
    };

    QAbstractItemView* shownView(QFileDialog& dialog)
    {
        auto name = dialog.viewMode() == QFileDialog::Detail ? "treeView" : "listView";
        return dialog.findChild<QAbstractItemView*>(QString::fromLatin1(name));
    }

    QModelIndex row(QAbstractItemView* view, const QString& name)
    {
        // The dialog's model reads the folder on a thread of its own.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 5000) {
            auto* model = view->model();
            for (int at = 0; at < model->rowCount(view->rootIndex()); ++at) {
                auto index = model->index(at, 0, view->rootIndex());
                if (index.data().toString() == name)
                    return index;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return {};
    }

    // A click on the entry as a person makes it, Ctrl held for every entry after the first.
    void click(QAbstractItemView* view, const QString& name, bool adding)
    {
        auto index = row(view, name);
        ASSERT_TRUE(index.isValid()) << name.toStdString();
        view->scrollTo(index);
        QPointF at = view->visualRect(index).center();
        auto modifiers = adding ? Qt::ControlModifier : Qt::NoModifier;
        QMouseEvent press(
            QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(view->viewport(), &press);
        QMouseEvent release(
            QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, modifiers);
        QCoreApplication::sendEvent(view->viewport(), &release);
    }

    // Once the panel is up: shows `folder` in `mode`, clicks `names` and presses the accept button.
    // Reports where the panel stands afterwards, for a panel that stays open.
    void chooseWhenShown(const fs::path& folder, QFileDialog::ViewMode mode, QStringList names,
        std::function<void(QFileDialog&)> after = {})
    {
        QTimer::singleShot(0, [=] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            dialog->setDirectory(QString::fromStdString(folder.string()));
            dialog->setViewMode(mode);
            auto* view = shownView(*dialog);
            for (int i = 0; i < names.size(); ++i)
                click(view, names[i], i > 0);
            // The accept button's slot.
            QMetaObject::invokeMethod(dialog, "accept");
            if (after)
                after(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
    }

    TEST(OpenPanel, TheSharedFoldersChooserGivesEveryChosenFolderInEitherView)
    {
        tarnwell::testApplication();
        ChoiceFolder choices;
        const auto& root = choices.folder.path();
        for (auto mode : { QFileDialog::List, QFileDialog::Detail }) {
            chooseWhenShown(root, mode, { "Music", "Projects" });
            auto chosen = SharedFoldersEditor::folderChooser()(nullptr, QStringLiteral("Choose folders"));
            std::sort(chosen.begin(), chosen.end());
            EXPECT_EQ(chosen, (std::vector { root / "Music", root / "Projects" }))
                << (mode == QFileDialog::List ? "list" : "detail");
        }
    }

    TEST(OpenPanel, TheImportPanelTakesPackagesWithFilesAndOpensAPlainFolder)
    {
        tarnwell::testApplication();
        ChoiceFolder choices;
        const auto& root = choices.folder.path();
        qm::OpenPanelRequest request;
        request.title = "Import";
        request.prompt = "Import";
        request.canChooseFiles = true;
        request.canChooseFolders = true;
        request.allowsMultipleSelection = true;
        request.packageExtensions = { "utm" };
        QtPrompter prompter;
        chooseWhenShown(root, QFileDialog::Detail, { "Old Lab.utm", "Lab.vmx" });
        auto chosen = prompter.runOpenPanel(request);
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(chosen, (std::vector { root / "Lab.vmx", root / "Old Lab.utm" }));

        request.canChooseFolders = false;
        QString shownAfter;
        chooseWhenShown(root, QFileDialog::List, { "Photos" },
            [&](QFileDialog& dialog) { shownAfter = dialog.directory().absolutePath(); });
        EXPECT_TRUE(prompter.runOpenPanel(request).empty());
        EXPECT_EQ(shownAfter.toStdString(), (root / "Photos").string()) << "a plain folder is opened, not chosen";
    }

    // A panel that names its files shows that name as its filter, lists the folders to go through
    // and the files it names, and leaves the others out.
    TEST(OpenPanel, ANamedTypeFiltersTheFilesShown)
    {
        tarnwell::testApplication();
        ChoiceFolder choices;
        const auto& root = choices.folder.path();
        std::ofstream(root / "Trip.quillmoorarchive") << "x";
        qm::OpenPanelRequest request;
        request.title = "Import Archives";
        request.prompt = "Import";
        request.typeName = "Quillmoor Archives";
        request.fileExtensions = { "quillmoorarchive", "utm" };
        QStringList filters;
        QString title;
        QStringList shown;
        chooseWhenShown(root, QFileDialog::List, {}, [&](QFileDialog& dialog) {
            filters = dialog.nameFilters();
            title = dialog.windowTitle();
            auto* view = shownView(dialog);
            ASSERT_TRUE(row(view, QStringLiteral("Trip.quillmoorarchive")).isValid());
            ASSERT_TRUE(row(view, QStringLiteral("Photos")).isValid());
            for (int at = 0; at < view->model()->rowCount(view->rootIndex()); ++at)
                shown << view->model()->index(at, 0, view->rootIndex()).data().toString();
        });
        QtPrompter prompter;
        EXPECT_TRUE(prompter.runOpenPanel(request).empty());
        EXPECT_EQ(title, QStringLiteral("Import Archives"));
        EXPECT_EQ(filters, QStringList { "Quillmoor Archives (*.quillmoorarchive *.utm)" });
        shown.sort();
        EXPECT_EQ(shown, (QStringList { "Music", "Old Lab.utm", "Photos", "Projects", "Trip.quillmoorarchive" }));
    }

}
}
