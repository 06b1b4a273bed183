#include "Platform/Text/RelativeDate.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace qm {

std::string relativeDateText(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
    RelativeDatePresentation presentation)
{
    // One formatter for the process: making one loads locale data.
    static std::mutex lock;
    static std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
    std::lock_guard guard(lock);
    UErrorCode status = U_ZERO_ERROR;
    if (!formatter) {
        formatter = std::make_unique<icu::RelativeDateTimeFormatter>(
            icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) {
            formatter.reset();
            return {};
        }
    }
    double seconds = std::chrono::duration<double>(date - now).count();
    struct Step {
        double size;
        URelativeDateTimeUnit unit;
    };
    static constexpr Step steps[] = { { 365 * 86400.0, UDAT_REL_UNIT_YEAR }, { 30 * 86400.0, UDAT_REL_UNIT_MONTH },
        { 7 * 86400.0, UDAT_REL_UNIT_WEEK }, { 86400, UDAT_REL_UNIT_DAY }, { 3600, UDAT_REL_UNIT_HOUR },
        { 60, UDAT_REL_UNIT_MINUTE }, { 1, UDAT_REL_UNIT_SECOND } };
    double value = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& step : steps) {
        if (std::fabs(seconds) >= step.size) {
            value = std::trunc(seconds / step.size);
            unit = step.unit;
            break;
        }
    }
    icu::UnicodeString text;
    if (presentation == RelativeDatePresentation::named)
        formatter->format(value, unit, text, status);
    else
        formatter->formatNumeric(value, unit, text, status);
    if (U_FAILURE(status))
        return {};
    std::string result;
    text.toUTF8String(result);
    return result;
}

}
