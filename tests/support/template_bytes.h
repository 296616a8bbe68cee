#pragma once

namespace wexlo::support {

// The first-run config.json, byte for byte, written out independently of the
// program's own serialiser.
inline constexpr char kTemplate[] = R"({
    "scan_dirs": [
        "."
    ],
    "file_types": [
        ".rar",
        ".zip"
    ],
    "interval": 5,
    "overwrite": false,
    "password": "",
    "seven_zip_path": "C:\\Program Files\\7-Zip\\7z.exe",
    "skip_if_exist": true,
    "file_stable_seconds": 10
})";

}  // namespace wexlo::support
