// The pages whose rows edit the draft's hardware and devices: Hardware, Display, Sound, Network,
// Advanced, and the macOS pointing-device rows of Keyboard and Pointer.
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/VMSettings/ExactValueField.h"
#include "Quillmoor/VMSettings/VMSettingsPages.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Rules/HostInfo.h"
#include "QuillmoorKit/Rules/VMSettingsLimits.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "QuillmoorKit/VMSettings/VMSettingsRows.h"
#include "QuillmoorKit/VMSettings/VMSettingsTexts.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    using Field = qm::VMSettingsField;
    using Section = qm::VMSettingsSection;

    // True when the review lists the field as locked. The rows use it to switch their controls off
    // without hiding the value.
    bool locked(const qm::VMSettingsReview& review, Field field)
    {
        return review.lockedFields.count(field) != 0;
    }

    // The toggle and its description share a holder widget, which spans the section's full width
    // instead of using the label column. Only the toggle is returned, ready to be bound.
    QCheckBox* addDescribedToggle(SettingsSection* section, const QString& title, const QString& description)
    {
        auto* holder = new QWidget(section);
        auto* toggle = addTitledToggle(holder, title, description);
        section->addFullWidth(holder);
        return toggle;
    }

    // A slider and an exact field over one of the draft's sizes.
    void addSizeRow(VMSettingsPage* page, SettingsSection* section, const qm::VMSettingsRows::SizeRow& shape)
    {
        // The slider and the exact field don't know each other. Both write to the draft, and the
        // refresh binding below brings each in line with it, so the draft stays the single source
        // of the value.
        auto model = page->model();
        auto field = shape.field;
        auto* cell = new QWidget(section);
        cell->setObjectName(QString::fromUtf8(qm::toString(field).data()));
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto* slider = new QSlider(Qt::Horizontal, cell);
        slider->setAccessibleName(QString::fromStdString(shape.title));
        auto* exact = new ExactValueField(
            shape.kind, QString::fromStdString(shape.title),
            [model, field] { return qm::VMSettingsRows::draftValue(model->draft(), field); },
            [model, field](int64_t value) {
                model->editDraft(
                    [&](qm::VMConfig& draft) { qm::VMSettingsRows::setDraftValue(draft, field, double(value)); });
            },
            cell);
        // Only the disk row gets this second reader. It returns the size in the original settings,
        // not the one being edited, and looks it up anew on each call.
        if (field == Field::disk)
            exact->setDiskNow([model] { return model->original().spec.diskGB; });
        row->addWidget(slider, 1);
        row->addWidget(exact);
        // Sliders work in steps, so a memory slider moves in 512 MB steps over a range in MB.
        QObject::connect(slider, &QSlider::valueChanged, cell, [model, field, slider](int steps) {
            if (slider->signalsBlocked())
                return;
            // The handler turns a position back into a value with the bounds of the latest
            // refresh, which are kept as properties on the slider. With a lower bound of 2048 and
            // a step of 512, position 4 means 2048 + 4 * 512 = 4096. Before the first refresh both
            // properties are unset and read as 0, so a refresh has to come before the slider is
            // used.
            auto lower = slider->property("lower").toLongLong();
            auto step = slider->property("step").toLongLong();
            double value = double(lower + int64_t(steps) * step);
            // Leaves the draft alone when the position already stands for its value, which avoids
            // a needless edit.
            if (value == double(qm::VMSettingsRows::draftValue(model->draft(), field)))
                return;
            model->editDraft([&](qm::VMConfig& draft) { qm::VMSettingsRows::setDraftValue(draft, field, value); });
        });
        page->onRefresh([model, field, slider, exact, cell](const qm::VMSettingsReview& review) {
            // The bounds are worked out again on each refresh, as the free disk space and the host
            // figures in the context may have changed since the row was built. That is why the
            // captured shape isn't reused here.
            auto context = model->context();
            qm::HostInfo host;
            host.cpuCount = context.hostCPUs;
            host.memoryMB = context.hostMemoryMB;
            auto rows = qm::VMSettingsRows::hardwareRows(model->original(), host, model->freeDiskGB());
            auto shape = *std::find_if(rows.begin(), rows.end(),
                [field](const qm::VMSettingsRows::SizeRow& row) { return row.field == field; });
            auto value = qm::VMSettingsRows::draftValue(model->draft(), field);
            // Has to come before setRange(), which can move the value by itself. An exact value
            // between two steps would otherwise be lost: with a lower bound of 512 and a step of
            // 512, a draft of 1000 puts the slider at position 0, and a signal from that move
            // would write 512 over it.
            QSignalBlocker quiet(slider);
            slider->setProperty("lower", qlonglong(shape.lower));
            slider->setProperty("step", qlonglong(shape.step));
            // Divides rounding up: a span of 788 with a step of 512 gives (788 + 511) / 512 = 2
            // steps, while a span of 1024 gives exactly 2.
            int steps = int((shape.upper - shape.lower + shape.step - 1) / shape.step);
            // Keeps at least one step in the slider's range when both bounds are equal. The value
            // below is still clamped to the real step count, so the handle then rests at 0.
            slider->setRange(0, std::max(1, steps));
            // The division drops the remainder, so a value between two steps shows at the lower
            // one. A value outside the bounds shows at the nearest end, without changing the
            // draft.
            slider->setValue(int(std::clamp<int64_t>((value - shape.lower) / shape.step, 0, steps)));
            // The slider's own number is only a step count, so assistive tools get the real value
            // as text.
            slider->setAccessibleDescription(QString::fromStdString(qm::VMSettingsRows::valueText(field, value)));
            exact->refreshText();
            // Disabling the cell disables the slider and the exact field together.
            cell->setEnabled(!locked(review, field));
        });
        section->addRow(page->messageLabel(QString::fromStdString(shape.title), field), cell);
    }

    // One side of a custom display size: committed on Return and when it loses the focus.
    class SideField : public QLineEdit {
    public:
        SideField(
            const QString& title, std::function<int64_t()> read, std::function<void(int64_t)> write, QWidget* parent)
            : QLineEdit(parent)
            , m_read(std::move(read))
            , m_write(std::move(write))
        {
            setAccessibleName(title);
            setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::mono));
            setFixedWidth(64);
            connect(this, &QLineEdit::returnPressed, this, [this] { commit(); });
            show(m_read());
        }
        // Called on each page refresh. A field with the focus is skipped, because a refresh would
        // otherwise replace what the user is in the middle of typing; it catches up in commit().
        void follow()
        {
            if (!hasFocus())
                show(m_read());
        }
        void commit()
        {
            // Text that doesn't parse is dropped without a message. The line after the write reads
            // the draft again in both cases, so the field ends up showing the size that was really
            // kept.
            if (auto value = qm::VMSettingsRows::parseSide(text().toStdString()))
                m_write(*value);
            show(m_read());
        }

    protected:
        void focusOutEvent(QFocusEvent* event) override
        {
            // The base class handles the event first, so the line edit finishes its own focus
            // change before the text is read and possibly replaced.
            QLineEdit::focusOutEvent(event);
            commit();
        }

    private:
        // Takes a number and hides QWidget::show() for code that holds a SideField. Equal text
        // isn't set again, which keeps the cursor and selection where they are.
        void show(int64_t value)
        {
            auto shown = QString::number(value);
            if (text() != shown)
                setText(shown);
        }
        std::function<int64_t()> m_read;
        std::function<void(int64_t)> m_write;
    };

}

// The rows listed here give addSizeRow() only the field, title and kind. Their bounds aren't used
// at this point, because each row works out its own on refresh from the model's context.
VMSettingsPage* hardwarePage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent)
{
    auto* page = new VMSettingsPage(model, Section::hardware, parent);
    auto* section = page->addSection();
    qm::HostInfo host;
    for (auto& row : qm::VMSettingsRows::hardwareRows(model->original(), host, model->freeDiskGB()))
        addSizeRow(page, section, row);
    auto* footer = new SecondaryNote(QString::fromUtf8(qm::VMSettingsRows::hardwareFooter.data()), section);
    footer->setObjectName(QStringLiteral("hardwareFooter"));
    section->addFullWidth(footer);
    page->addShutDownNote(section);
    // The footer shows only while the VM is inactive. The shut-down note above has its own binding
    // and decides for itself.
    page->onRefresh([model, footer](const qm::VMSettingsReview&) { footer->setVisible(!model->isActive()); });
    page->column()->finish();
    return page;
}

// The menu, the custom row and the Retina toggle are three views of one display setting. A single
// refresh binding at the end updates them all from the draft, so a change through one shows in the
// others.
VMSettingsPage* displayPage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent)
{
    auto* page = new VMSettingsPage(model, Section::display, parent);
    auto* section = page->addSection();
    auto guest = model->original().spec.guest;
    // Remembers that the user picked Custom while the draft's size still equals a preset; from the
    // size alone the menu would jump back to that preset. It belongs to the page, not to the
    // draft, so it is shared by the menu handler and the refresh binding and isn't saved.
    auto showsCustom = std::make_shared<bool>(false);

    auto* menu = new QComboBox(section);
    menu->setObjectName(QStringLiteral("displaySize"));
    menu->setAccessibleName(QString::fromStdString(qm::VMSettingsRows::displayMenuTitle(guest)));
    auto addPresets = [menu](const std::vector<qm::DisplayPreset>& presets) {
        for (auto& preset : presets)
            menu->addItem(QString::fromStdString(preset.id()), QString::fromStdString(preset.id()));
    };
    addPresets(qm::VMSettingsLimits::wideDisplaySizes());
    // Separators take up an index of their own, so positions in the menu don't match positions in
    // the preset lists. The handlers therefore identify a choice by its item data.
    menu->insertSeparator(menu->count());
    addPresets(qm::VMSettingsLimits::hdDisplaySizes());
    menu->insertSeparator(menu->count());
    menu->addItem(QStringLiteral("Custom\u2026"), QString::fromUtf8(qm::VMSettingsRows::customChoice.data()));
    section->addRow(
        page->messageLabel(QString::fromStdString(qm::VMSettingsRows::displayMenuTitle(guest)), Field::displaySize),
        menu);

    // The custom size row: two sides and the unit.
    auto* customLabel = new QWidget(section);
    auto* customTitles = new QVBoxLayout(customLabel);
    customTitles->setContentsMargins(0, 0, 0, 0);
    customTitles->setSpacing(2);
    customTitles->addWidget(new QLabel(QStringLiteral("Custom size"), customLabel));
    auto* customNote = new SecondaryNote(QString(), customLabel);
    customTitles->addWidget(customNote);
    // The same width as the labels from messageLabel(), so this hand-built label lines up with the
    // rows around it.
    customLabel->setFixedWidth(SettingsSection::labelWidth);
    auto* custom = new QWidget(section);
    custom->setObjectName(QStringLiteral("customSize"));
    auto* customRow = new QHBoxLayout(custom);
    customRow->setContentsMargins(0, 0, 0, 0);
    customRow->setSpacing(6);
    // Makes the reader for one side: true gives the width, false the height. The returned function
    // asks the draft each time, so it follows presets and the Retina toggle.
    auto side = [model, guest](bool width) {
        return [model, guest, width] {
            auto [w, h] = qm::DisplayScaling::pointSize(model->draft().display, guest != qm::GuestOS::macOS);
            return width ? w : h;
        };
    };
    auto store = [model, guest](bool width) {
        return [model, guest, width](int64_t value) {
            model->editDraft([&](qm::VMConfig& draft) {
                // A size is stored as a pair, so the other side is read from the draft at the
                // moment of writing. With a draft of 1280 by 800, committing 1440 as the width
                // stores 1440 and 800; a height captured earlier could undo a later change.
                auto [w, h] = qm::DisplayScaling::pointSize(draft.display, guest != qm::GuestOS::macOS);
                qm::VMSettingsRows::setCustomDisplaySize(draft.display, guest, width ? value : w, width ? h : value);
            });
        };
    };
    auto* widthField = new SideField(QStringLiteral("Width"), side(true), store(true), custom);
    auto* heightField = new SideField(QStringLiteral("Height"), side(false), store(false), custom);
    auto* times = new SecondaryNote(QStringLiteral("\u00d7"), custom);
    times->setWordWrap(false);
    auto* unit = new SecondaryNote(QString(), custom);
    unit->setWordWrap(false);
    unit->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::callout));
    customRow->addWidget(widthField);
    customRow->addWidget(times);
    customRow->addWidget(heightField);
    customRow->addWidget(unit);
    customRow->addStretch(1);
    section->addRow(customLabel, custom);

    // Stays null for guests other than macOS, which have no such row. The refresh binding tests it
    // before use.
    QCheckBox* retina = nullptr;
    if (guest == qm::GuestOS::macOS) {
        retina = addDescribedToggle(
            section, QStringLiteral("Retina (HiDPI)"), QStringLiteral("Sharper text. Uses four times the pixels."));
        retina->setObjectName(QStringLiteral("hiDPI"));
        QObject::connect(retina, &QCheckBox::toggled, page, [model](bool on) {
            model->editDraft([&](qm::VMConfig& draft) {
                // Touches the display only when the toggle and the draft disagree, so repeating
                // the current state leaves the size as it is.
                if (qm::DisplayScaling::isHiDPI(draft.display) != on)
                    qm::DisplayScaling::setHiDPI(draft.display, on, false);
            });
        });
    }
    auto* resize = addDescribedToggle(section, QStringLiteral("Resize with the window"),
        QStringLiteral("The VM's resolution follows its window. Needs a recent Linux in the VM."));
    resize->setObjectName(QStringLiteral("autoResize"));
    page->bindToggle(
        resize, Field::autoResize, [](const qm::VMConfig& config) { return config.display.autoResize; },
        [](qm::VMConfig& config, bool on) { config.display.autoResize = on; });
    page->addShutDownNote(section);

    // activated comes only from a choice by the user, also when the same entry is picked again, so
    // a refresh that sets the index can't land here.
    QObject::connect(menu, &QComboBox::activated, page, [model, menu, showsCustom, guest, page](int index) {
        auto choice = menu->itemData(index).toString().toStdString();
        if (choice == qm::VMSettingsRows::customChoice) {
            *showsCustom = true;
            // Choosing Custom changes no setting, only the flag, so there is no draft edit that
            // could bring the page up to date. The refresh is asked for here to make the custom
            // row appear.
            page->refresh(model->review());
            return;
        }
        *showsCustom = false;
        model->editDraft(
            [&](qm::VMConfig& draft) { qm::VMSettingsRows::chooseDisplayPreset(draft.display, guest, choice); });
        // The flag changed as well as the draft. Picking the preset the draft already has may
        // alter nothing in it, and this refresh still hides the custom row.
        page->refresh(model->review());
    });
    page->onRefresh([=](const qm::VMSettingsReview& review) {
        auto& display = model->draft().display;
        auto choice = QString::fromStdString(qm::VMSettingsRows::displayChoice(display, guest, *showsCustom));
        auto index = menu->findData(choice);
        if (menu->currentIndex() != index) {
            QSignalBlocker quiet(menu);
            menu->setCurrentIndex(index);
        }
        // This local hides the locked() helper for the rest of the lambda, which is why the Retina
        // check below looks into lockedFields directly.
        bool locked = review.lockedFields.count(Field::displaySize) != 0;
        menu->setEnabled(!locked);
        bool showCustom = choice == QString::fromUtf8(qm::VMSettingsRows::customChoice.data());
        // The label and the fields are separate widgets in one row, so both have to be shown or
        // hidden.
        customLabel->setVisible(showCustom);
        custom->setVisible(showCustom);
        custom->setEnabled(!locked);
        customNote->setText(QString::fromStdString(qm::VMSettingsRows::customSizeDescription(display, guest)));
        unit->setText(QString::fromStdString(qm::VMSettingsRows::customSizeUnit(display, guest)));
        widthField->follow();
        heightField->follow();
        if (retina) {
            bool on = qm::DisplayScaling::isHiDPI(display);
            if (retina->isChecked() != on) {
                QSignalBlocker quiet(retina);
                retina->setChecked(on);
            }
            retina->setEnabled(review.lockedFields.count(Field::hiDPI) == 0);
        }
    });
    page->column()->finish();
    return page;
}

// Adds its own section to a page that is still being built. The input page calls it before adding
// the keyboard section, so this menu comes first.
void addMacInputRows(VMSettingsPage* page)
{
    auto model = page->model();
    auto* section = page->addSection();
    auto* menu = new QComboBox(section);
    menu->setObjectName(QStringLiteral("macInput"));
    menu->setAccessibleName(QStringLiteral("Devices"));
    menu->addItem(QStringLiteral("Mac Keyboard and Trackpad"), int(qm::MacInputDevices::mac));
    menu->addItem(QStringLiteral("USB Keyboard and Mouse"), int(qm::MacInputDevices::usb));
    section->addRow(QStringLiteral("Devices"),
        QStringLiteral("Trackpad gestures need macOS 13 or later in the VM. Use USB for older versions."), menu);
    QObject::connect(menu, &QComboBox::activated, page, [model, menu](int index) {
        auto devices = qm::MacInputDevices(menu->itemData(index).toInt());
        model->editDraft([&](qm::VMConfig& draft) {
            // The device settings are written back as a whole. Changing a copy of the current ones
            // keeps the entropy and memory balloon choices made on the Advanced page.
            auto settings = draft.devices();
            settings.macInput = devices;
            draft.setDevices(settings);
        });
    });
    page->onRefresh([model, menu](const qm::VMSettingsReview& review) {
        auto index = menu->findData(int(model->draft().devices().macInput));
        if (menu->currentIndex() != index) {
            QSignalBlocker quiet(menu);
            menu->setCurrentIndex(index);
        }
        menu->setEnabled(!locked(review, Field::input));
    });
    page->addShutDownNote(section);
}

// The output check box carries its own title across the full width. The microphone instead has a
// label in the label column, where a review message for that field can appear, so its check box
// has no text and needs an accessible name.
VMSettingsPage* soundPage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent)
{
    auto* page = new VMSettingsPage(model, Section::sound, parent);
    auto* section = page->addSection();
    auto* output = new QCheckBox(QStringLiteral("Sound output"), section);
    output->setObjectName(QStringLiteral("soundOutput"));
    page->bindToggle(
        output, Field::soundOutput, [](const qm::VMConfig& config) { return config.sound.output; },
        [](qm::VMConfig& config, bool on) { config.sound.output = on; });
    section->addFullWidth(output);
    auto* input = new QCheckBox(section);
    input->setObjectName(QStringLiteral("soundInput"));
    input->setAccessibleName(QStringLiteral("Microphone"));
    page->bindToggle(
        input, Field::soundInput, [](const qm::VMConfig& config) { return config.sound.input; },
        [](qm::VMConfig& config, bool on) { config.sound.input = on; });
    section->addRow(page->messageLabel(QStringLiteral("Microphone"), Field::soundInput), input);
    page->addShutDownNote(section);
    page->column()->finish();
    return page;
}

// Builds the primary card's rows first, then places one of two editors below them. An editor whose
// factory is empty is left out, and the MAC address row is there in any case.
VMSettingsPage* networkPage(
    const std::shared_ptr<qm::VMSettingsModel>& model, const VMSettingsEditors& editors, QWidget* parent)
{
    auto* page = new VMSettingsPage(model, Section::network, parent);
    auto* section = page->addSection();
    if (editors.primaryCardMode)
        section->addFullWidth(editors.primaryCardMode(model, section));
    auto* cell = new QWidget(section);
    cell->setObjectName(QStringLiteral("macAddress"));
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* address = new QLineEdit(cell);
    address->setAccessibleName(QStringLiteral("MAC address"));
    address->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::mono));
    address->setMaximumWidth(180);
    page->bindText(
        address, Field::macAddress, [](const qm::VMConfig& config) { return config.network.macAddress; },
        [](qm::VMConfig& config, const std::string& text) { config.network.macAddress = text; });
    auto* regenerate = new tarnwell::SoftCapsuleButton(QStringLiteral("Regenerate"),
        tarnwell::SoftCapsuleButton::Prominence::secondary, tarnwell::SoftCapsuleButton::Size::small, std::nullopt,
        cell);
    // The new address goes through the model and not into the line edit, which picks it up from
    // the draft on refresh like any other change.
    QObject::connect(regenerate, &QAbstractButton::clicked, page, [model] { model->regenerateMACAddress(); });
    regenerate->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    row->addWidget(address, 1);
    row->addWidget(regenerate);
    row->addStretch(0);
    // bindText() locks only the line edit. Locking the whole cell switches off the Regenerate
    // button with it.
    page->lockWith(cell, Field::macAddress);
    section->addRow(page->messageLabel(QStringLiteral("MAC address"), Field::macAddress), cell);
    page->addShutDownNote(section);
    auto& stored = model->item()->config();
    // Settings that can't be read leave this false, so such a VM gets the network cards editor.
    // The order of the test matters, as the stored settings are dereferenced only when present.
    // The choice is made once, from the stored settings and not the draft.
    bool engine = stored && qm::VMRunEngines::forConfig(*stored) == qm::VMRunEngine::qemu;
    auto& factory = engine ? editors.engineNetwork : editors.networkCards;
    if (factory)
        page->addWidget(factory(model, page));
    page->column()->finish();
    return page;
}

// Both toggles change one member of the same device settings. Each write copies the current
// settings, changes its member and stores the copy, so neither toggle resets the other or the
// macOS input choice.
VMSettingsPage* advancedPage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent)
{
    auto* page = new VMSettingsPage(model, Section::advanced, parent);
    auto* section = page->addSection();
    auto* entropy = addDescribedToggle(
        section, QStringLiteral("Entropy source"), QStringLiteral("Gives the VM randomness from this computer."));
    entropy->setObjectName(QStringLiteral("entropy"));
    page->bindToggle(
        entropy, Field::entropy, [](const qm::VMConfig& config) { return config.devices().entropy; },
        [](qm::VMConfig& config, bool on) {
            auto devices = config.devices();
            devices.entropy = on;
            config.setDevices(devices);
        });
    auto* balloon = addDescribedToggle(section, QStringLiteral("Memory balloon"),
        QStringLiteral("Lets the VM hand unused memory back to this computer."));
    balloon->setObjectName(QStringLiteral("memoryBalloon"));
    page->bindToggle(
        balloon, Field::memoryBalloon, [](const qm::VMConfig& config) { return config.devices().memoryBalloon; },
        [](qm::VMConfig& config, bool on) {
            auto devices = config.devices();
            devices.memoryBalloon = on;
            config.setDevices(devices);
        });
    page->addShutDownNote(section);
    page->column()->finish();
    return page;
}

}
