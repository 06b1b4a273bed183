#pragma once

class QWidget;

namespace qm {
class Preferences;
}

namespace quillmoor {

// Windows made once and kept for the process remember their frame between runs under a key.
namespace WindowFrame {
    // The frame kept under `key`, else centred on the window's screen.
    void restoreOrCentre(QWidget& window, const qm::Preferences& store, const char* key);
    void save(const QWidget& window, qm::Preferences& store, const char* key);
    // A window without the main menu still closes with Ctrl+W, and a panel with Escape too.
    void closesWithKeys(QWidget& window, bool escapeToo);
    // A shown window back from the taskbar when it was minimised, keeping its full-screen or
    // maximised state.
    void restore(QWidget& window);
    // Shows the window in front and active, restored.
    void bringForward(QWidget& window);
}

}
