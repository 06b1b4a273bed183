#pragma once

class QWidget;

namespace quillmoor {

// Sample screens of captures and input settings for the screenshot run.
QWidget* sampleScreenshotPrivacySection(bool on);
QWidget* sampleVMKeyboardSection();
QWidget* sampleKeyComboRecorder(bool withProblem);
QWidget* sampleCaptureThumbnail(bool isMovie);

}
