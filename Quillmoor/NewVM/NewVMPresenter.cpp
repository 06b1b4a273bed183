#include "Quillmoor/NewVM/NewVMPresenter.h"

#include "Platform/Host/UserAccount.h"
#include "Quillmoor/NewVM/IntelLinuxSetupSheet.h"
#include "Quillmoor/NewVM/NewVMSheet.h"
#include "Quillmoor/NewVM/WelcomeSheet.h"
#include "Quillmoor/NewVM/WindowsFlowSheet.h"
#include "Quillmoor/Shell/PanelPlacement.h"
#include "QuillmoorKit/AppModel/ForeignImports.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <set>

namespace quillmoor {

void requestNewVM(qm::AppModel& model, std::optional<qm::GuestOS> guest, bool quickLinux)
{
    model.setNewVMRequest(qm::NewVMRequest { qm::UUID::random(), guest, quickLinux });
}

namespace {

    // A VM the Windows flow made: found again after a reload, selected and started.
    qm::Task<> selectAndStart(std::shared_ptr<qm::AppModel> model, std::filesystem::path bundle)
    {
        auto reload = model->reloadLibrary();
        co_await reload;
        auto wanted = qm::VMBundle::standardized(bundle);
        for (const auto& item : model->itemList())
            if (qm::VMBundle::standardized(item->bundle().url()) == wanted) {
                model->setSelection(item->id());
                model->start(item, false);
                co_return;
            }
    }

    // Where a setup sheet puts a new VM named `name`: a free bundle name in the library.
    std::function<std::filesystem::path(const std::string&)> bundlePlace(std::weak_ptr<qm::AppModel> library)
    {
        return [library](const std::string& name) {
            auto model = library.lock();
            if (!model)
                throw std::runtime_error("The library is gone.");
            return model->library().root / (model->library().uniqueBundleName(name) + ".quillmoor");
        };
    }

    // Opens a setup sheet; the VM it made, if any, starts from its installer disc.
    void openSetupSheet(QDialog* sheet, QWidget* over, std::weak_ptr<qm::AppModel> library,
        std::shared_ptr<std::optional<std::filesystem::path>> created, std::function<void(bool)> closed)
    {
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(sheet, &QDialog::finished, over, [library, created, closed] {
            if (auto model = library.lock(); model && *created)
                model->spawn(selectAndStart(model, **created));
            closed(created->has_value());
        });
        sheet->open();
    }

}

NewVMPresenter::NewVMPresenter(std::shared_ptr<qm::AppModel> model, QWidget* window, Hooks hooks)
    : QObject(window)
    , m_model(std::move(model))
    , m_window(window)
    , m_hooks(std::move(hooks))
{
    if (!m_hooks.showImportPanel)
        m_hooks.showImportPanel = [library = std::weak_ptr<qm::AppModel>(m_model)] {
            if (auto alive = library.lock())
                qm::ForeignImports::showImportPanel(*alive);
        };
    m_watching = m_model->observeModel([this] {
        if (m_model->newVMRequest() && m_model->newVMRequest()->id != m_shownRequest)
            QTimer::singleShot(0, this, &NewVMPresenter::present);
    });
    auto& welcome = qm::WelcomeController::shared();
    m_welcome = welcome.isPresented.subscribe([this](bool shown) {
        if (shown)
            QTimer::singleShot(0, this, &NewVMPresenter::showWelcome);
    });
    if (welcome.isPresented.get())
        QTimer::singleShot(0, this, &NewVMPresenter::showWelcome);
}

NewVMPresenter::~NewVMPresenter() = default;

NewVMSheet* NewVMPresenter::sheet() const
{
    return m_sheet;
}

void NewVMPresenter::present()
{
    auto request = m_model->newVMRequest();
    if (!request || request->id == m_shownRequest || !m_window)
        return;
    if (m_sheet)
        m_sheet->reject();
    m_shownRequest = request->id;
    qm::NewVMModel::Environment environment;
    environment.screen = [] {
        auto* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return std::optional<qm::ScreenFrame>();
        auto frame = screen->availableGeometry();
        return std::optional(
            qm::ScreenFrame { double(frame.width()), double(frame.height()), screen->devicePixelRatio() });
    };
    std::weak_ptr<qm::AppModel> library = m_model;
    environment.shelfNames = [library] {
        std::set<std::string> names;
        if (auto alive = library.lock())
            for (auto& item : alive->itemList())
                names.insert(item->name());
        return names;
    };
    // The room shown is the room there is as the assistant shows it, not at the last scan.
    environment.volume = [library] {
        auto alive = library.lock();
        return alive ? qm::LibraryVolumeInfo::read(alive->library().root) : qm::LibraryVolumeInfo {};
    };
    auto volume = environment.volume();
    auto assistant = std::make_unique<qm::NewVMModel>(*request, m_model->host(), volume, std::move(environment));
    NewVMSheetActions actions;
    actions.create = [library](qm::NewVMModel& model) -> std::shared_ptr<qm::VMItem> {
        auto alive = library.lock();
        return alive ? model.create(*alive) : nullptr;
    };
    actions.presentProblem = [library](const qm::VMProblem& problem) {
        if (auto alive = library.lock())
            alive->prompter().presentProblem(problem, std::nullopt);
    };
    actions.showImportPanel = m_hooks.showImportPanel;
    actions.showWindowsSetup = m_hooks.showWindowsSetup;
    if (!actions.showWindowsSetup)
        actions.showWindowsSetup = [library](QWidget* over, std::function<void(bool)> closed) {
            auto alive = library.lock();
            if (!alive)
                return closed(false);
            auto created = std::make_shared<std::optional<std::filesystem::path>>();
            auto* flow = new WindowsFlowSheet(
                qm::WindowsVMSetup::suggested(alive->host(),
                    qm::LibraryVolumeInfo::read(alive->library().root).availableGigabytes(),
                    qm::UserAccount::fullName().empty() ? qm::UserAccount::shortName() : qm::UserAccount::fullName()),
                alive->host(), bundlePlace(library),
                [created](const std::filesystem::path& bundle) { *created = bundle; }, qm::EngineStore::shared(), over);
            openSetupSheet(flow, over, library, created, std::move(closed));
        };
    // On an x86-64 host the Linux step itself makes that VM, so only other hosts offer the sheet.
    if (auto owner = library.lock(); owner && owner->host().arch != qm::CPUArch::x86_64)
        actions.showIntelLinuxSetup = [library](QWidget* over, std::function<void(bool)> closed) {
            auto alive = library.lock();
            if (!alive)
                return closed(false);
            auto created = std::make_shared<std::optional<std::filesystem::path>>();
            auto* sheet = new IntelLinuxSetupSheet(
                alive->host(), bundlePlace(library),
                [created](const std::filesystem::path& bundle) { *created = bundle; }, qm::EngineStore::shared(), over);
            openSetupSheet(sheet, over, library, created, std::move(closed));
        };
    m_sheet = new NewVMSheet(std::move(assistant), std::move(actions), m_window);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &QDialog::finished, this, [this, id = request->id] {
        if (m_model->newVMRequest() && m_model->newVMRequest()->id == id)
            m_model->setNewVMRequest(std::nullopt);
    });
    m_sheet->open();
}

void NewVMPresenter::showWelcome()
{
    if (m_welcomeShown || !m_window)
        return;
    m_welcomeShown = true;
    std::weak_ptr<qm::AppModel> library = m_model;
    auto* sheet = new WelcomeSheet(
        [library] {
            if (auto alive = library.lock())
                requestNewVM(*alive);
        },
        m_hooks.showImportPanel, m_window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] {
        m_welcomeShown = false;
        qm::WelcomeController::shared().dismiss();
    });
    // Over the middle of the library window, which at launch the desktop may not have placed yet.
    showCentredOver(sheet, m_window, [sheet] { sheet->open(); });
}

}
