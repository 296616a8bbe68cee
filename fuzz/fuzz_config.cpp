// config.json's bytes -> parseConfig. Beyond "no crash, no exception", every
// accepted file must survive a write and a re-read unchanged, the repair must
// leave usable settings, and no error may quote the file's content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Seeds carry this text in passwords, keys and broken tokens.
constexpr std::string_view kMarker = "SECRET";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const wexlo::Result<wexlo::Config> parsed = wexlo::parseConfig(bytes);
    if (!parsed.ok()) {
        check(!parsed.err->message.empty());
        check(parsed.err->message.find(kMarker) == std::string::npos);
        return 0;
    }

    const wexlo::Result<std::string> written = wexlo::serializeConfig(parsed.value);
    check(written.ok());
    const wexlo::Result<wexlo::Config> reread = wexlo::parseConfig(written.value);
    check(reread.ok());
    check(reread.value == parsed.value);

    const wexlo::Config cfg = wexlo::repairConfig(parsed.value);
    check(!cfg.ScanDirs.empty() && !cfg.FileTypes.empty() && !cfg.SevenZipPath.empty());
    check(cfg.Interval > 0 && cfg.FileStableSeconds >= 0);
    check(cfg.Password == parsed.value.Password);
    for (const std::string& password : cfg.Password)
        check(!password.empty());
    for (const std::string& type : cfg.FileTypes)
        check(type.empty() || type.front() == '.');
    return 0;
}
