/*
 * Runs an archive's names through ICU and uchardet and turns each answer into a Windows code page
 * number. Both pickers feed their detector one newline-joined text, map the charset name it
 * reports through the same table, and fall back to 936 when nothing maps. Callers reach them only
 * as callbacks in the returned list.
 */
#include <unicode/ucsdet.h>

#include <cctype>
#include <cstddef>
#include <map>
#include <memory>

#include "codepage_detectors.h"

// uchardet's interface, declared here: Debian's library package ships no
// header, only its -dev package does.
extern "C" {
struct uchardet;
uchardet* uchardet_new(void);
void uchardet_delete(uchardet*);
int uchardet_handle_data(uchardet*, const char*, size_t);
void uchardet_data_end(uchardet*);
void uchardet_reset(uchardet*);
const char* uchardet_get_charset(uchardet*);
}

namespace wexlo::bench {

namespace {

// The candidates by the names the detectors give them; 0 for any other.
int codePageNamed(const char* name) {
    // Keys are upper case because the lookup folds the reported name first: "Shift_JIS" becomes
    // "SHIFT_JIS" and gives 932. A key added in lower case would never match.
    static const std::map<std::string, int> kNames = {
        {"GB18030", 936},    {"GBK", 936},           {"GB2312", 936},    {"BIG5", 950},
        {"BIG5-HKSCS", 950}, {"SHIFT_JIS", 932},     {"SHIFT-JIS", 932}, {"CP932", 932},
        {"EUC-KR", 949},     {"UHC", 949},           {"CP949", 949},     {"IBM866", 866},
        {"CP866", 866},      {"WINDOWS-1251", 1251}, {"KOI8-R", 20866},
    };
    if (name == nullptr) return 0;
    std::string upper(name);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto it = kNames.find(upper);
    return it == kNames.end() ? 0 : it->second;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : "\n") + name;
    return text;
}

// ICU's likeliest match among the candidates.
int icuPick(const std::vector<std::string>& names) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status),
                                                                              ucsdet_close);
    const std::string text = joined(names);
    // ICU keeps a pointer to this text, not a copy, so the string has to stay alive and unchanged
    // until detection is done.
    ucsdet_setText(detector.get(), text.data(), static_cast<int32_t>(text.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    // Matches come in falling order of confidence, so the first that maps wins: UTF-8 followed by
    // Big5 gives 950. A failed status skips the loop and ends in the default.
    for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
        if (const int codePage = codePageNamed(ucsdet_getName(matches[i], &status)))
            return codePage;
    }
    return 936;
}

int uchardetPick(const std::vector<std::string>& names) {
    const std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(),
                                                                         uchardet_delete);
    const std::string text = joined(names);
    uchardet_handle_data(detector.get(), text.data(), text.size());
    // Tells the detector that the input is complete; its charset is read only after this.
    uchardet_data_end(detector.get());
    const int codePage = codePageNamed(uchardet_get_charset(detector.get()));
    return codePage == 0 ? 936 : codePage;
}

}  // namespace

std::vector<Detector> otherDetectors() {
    return {{"ICU", icuPick}, {"uchardet", uchardetPick}};
}

}  // namespace wexlo::bench
