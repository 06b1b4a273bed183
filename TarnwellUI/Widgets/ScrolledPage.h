#pragma once

class QScrollArea;

namespace tarnwell {

// A scrolled page of controls: the wheel over a menu, spin box or slider scrolls the page unless
// that control has focus, so scrolling past one never changes a setting.
void scrollsPastControls(QScrollArea* area);

}
