// Reading config.json's bytes into the record, then repair and normalisation.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_print.h"
#include "core/text.h"

namespace wexlo {

namespace {

using namespace std::string_literals;

const std::string kDefaultPath = "C:\\Program Files\\7-Zip\\7z.exe";
// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

// The defaults as documented, written out rather than copied from defaultConfig.
Config documentedDefaults() {
    // Each accepted case starts from this record, so a new configuration field needs its
    // documented default here too.
    Config c;
    c.ScanDirs = {"."};
    c.FileTypes = {".rar", ".zip"};
    c.Interval = 5;
    c.Overwrite = false;
    c.Password = {};
    c.SevenZipPath = kDefaultPath;
    c.SkipIfExist = true;
    c.FileStableSeconds = 10;
    return c;
}

// Runs the two stages that follow reading a file, parsing and then repair, without the disk. Cases
// using it see final values; tests of the raw parse call parseConfig themselves.
Config loaded(std::string_view bytes) {
    Result<Config> parsed = parseConfig(bytes);
    EXPECT_TRUE(parsed.ok()) << parsed.err->message;
    return repairConfig(parsed.value);
}

TEST(ParseConfig, DefaultsAreTheDocumentedOnes) {
    // The other tests measure against the written-out record, so this ties that record to the one
    // the program uses.
    EXPECT_EQ(defaultConfig, documentedDefaults());
}

// Each case names only its differences from the defaults. Where no change is given, the input must
// load as the plain defaults, either because it sets nothing or because repair undoes what it
// sets.
TEST(ParseConfig, AcceptedFiles) {
    struct Case {
        const char* name;
        std::string input;
        std::function<void(Config&)> change;  // applied to the defaults
    };
    // A reader that called itself once per level could run out of stack at this depth, even though
    // the value belongs to a key that is ignored.
    const std::string deep(100000, '[');
    const std::string deepClose(100000, ']');
    std::string deepObjects;
    for (int i = 0; i < 100000; ++i)
        deepObjects += "{\"a\":";
    // The innermost value is 1, followed by one closing brace for each level opened above.
    deepObjects += "1" + std::string(100000, '}');

    const std::vector<Case> cases = {
        {"empty object", "{}", nullptr},
        {"bare null", "null", nullptr},
        {"surrounding white space", " \t\r\n{}\r\n\t ", nullptr},
        {"every field",
         R"({"scan_dirs": ["a", "b\\c"], "file_types": [".7z"], "interval": 3,
             "overwrite": true, "password": "pw", "seven_zip_path": "7z",
             "skip_if_exist": false, "file_stable_seconds": 2})",
         [](Config& c) {
             // In the raw literal the JSON text is b\\c, and its escape yields a single backslash,
             // the same string as written here.
             c.ScanDirs = {"a", "b\\c"};
             c.FileTypes = {".7z"};
             c.Interval = 3;
             c.Overwrite = true;
             c.Password = {"pw"};
             c.SevenZipPath = "7z";
             c.SkipIfExist = false;
             c.FileStableSeconds = 2;
         }},
        {"interval 0", R"({"interval": 0})", nullptr},
        {"interval negative", R"({"interval": -3})", nullptr},
        {"interval -0", R"({"interval": -0})", nullptr},
        {"interval largest", R"({"interval": 9223372036854775807})",
         [](Config& c) { c.Interval = INT64_MAX; }},
        {"stable seconds 0 stays", R"({"file_stable_seconds": 0})",
         [](Config& c) { c.FileStableSeconds = 0; }},
        {"stable seconds -1", R"({"file_stable_seconds": -1})", nullptr},
        {"stable seconds smallest", R"({"file_stable_seconds": -9223372036854775808})", nullptr},
        {"file types normalised", R"({"file_types": ["ZIP", " .7Z ", "rar"]})",
         [](Config& c) {
             // Each entry is trimmed, lower-cased and given a leading dot if it lacks one: "ZIP"
             // becomes ".zip", while " .7Z " already has its dot and becomes ".7z".
             c.FileTypes = {".zip", ".7z", ".rar"};
         }},
        {"file types unicode space and case",
         "{\"file_types\": [\"\xE3\x80\x80\xC3\x84Z\xC2\xA0\", \"\\t.TAR.GZ\\n\"]}",
         [](Config& c) {
             // Trimming and lower-casing go beyond ASCII: the ideographic space E3 80 80 and the
             // no-break space C2 A0 are cut off, and C3 84 becomes C3 A4.
             c.FileTypes = {".\xC3\xA4z", ".tar.gz"};
         }},
        {"file types duplicates kept", R"({"file_types": ["zip", ".ZIP"]})",
         [](Config& c) {
             // Both entries end up the same after normalisation, and neither is dropped.
             c.FileTypes = {".zip", ".zip"};
         }},
        {"file types empty list", R"({"file_types": []})", nullptr},
        {"file types null", R"({"file_types": null})", nullptr},
        {"file types blank entry", R"({"file_types": [" "]})",
         [](Config& c) { c.FileTypes = {""}; }},
        {"null element keeps default entry", R"({"file_types": [null]})",
         [](Config& c) { c.FileTypes = {".rar"}; }},
        {"null elements beyond default", R"({"file_types": [null, null, null]})",
         [](Config& c) {
             // A null leaves the entry at its position as it was. Positions 0 and 1 hold the
             // defaults ".rar" and ".zip"; position 2 has nothing to keep, so it is empty, and an
             // empty entry gets no dot.
             c.FileTypes = {".rar", ".zip", ""};
         }},
        {"null element between texts", R"({"scan_dirs": ["a", null, "b"]})",
         [](Config& c) {
             // The default list has one entry, at position 0, so the null at position 1 finds
             // nothing to keep and gives empty text. Repair leaves it, because the list itself is
             // not empty.
             c.ScanDirs = {"a", "", "b"};
         }},
        {"list twice, then empty", R"({"file_types": [".7z"], "file_types": []})", nullptr},
        {"list twice, then null", R"({"scan_dirs": ["x"], "scan_dirs": null})", nullptr},
        {"list twice, null elements keep the earlier entries",
         R"({"scan_dirs": ["a", "b"], "scan_dirs": [null, "c", null]})",
         [](Config& c) {
             // The second list is laid over the first: position 0 keeps "a", position 1 changes
             // from "b" to "c", and position 2 is new and empty.
             c.ScanDirs = {"a", "c", ""};
         }},
        {"seven zip path empty", R"({"seven_zip_path": ""})", nullptr},
        {"password null", R"({"password": null})", nullptr},
        {"password empty text", R"({"password": ""})", nullptr},
        {"password empty list", R"({"password": []})", nullptr},
        {"password list in order, kept as written", R"({"password": ["b c", " a ", "\""]})",
         [](Config& c) {
             // Passwords are not trimmed or changed in case, since a space can be part of one.
             // Their order is kept as well.
             c.Password = {"b c", " a ", "\""};
         }},
        {"password list of one", R"({"password": ["x"]})", [](Config& c) { c.Password = {"x"}; }},
        {"password nulls in the list add nothing", R"({"password": [null, "a", null, "b"]})",
         [](Config& c) {
             // Nulls are skipped here and take no position, unlike in the other lists, so no empty
             // password can arise from them.
             c.Password = {"a", "b"};
         }},
        {"password list of nulls", R"({"password": [null]})", nullptr},
        {"password list, then text", R"({"password": ["a", "b"], "Password": "c"})",
         [](Config& c) { c.Password = {"c"}; }},
        {"password text, then list", R"({"password": "a", "password": ["b", "c"]})",
         [](Config& c) {
             // A later value replaces the earlier password rather than adding to it, whichever of
             // the two shapes either one has.
             c.Password = {"b", "c"};
         }},
        {"password list, then empty text", R"({"password": ["a"], "password": ""})", nullptr},
        {"password list, then empty list", R"({"password": ["a"], "password": []})", nullptr},
        {"password list, then null", R"({"password": ["a", "b"], "password": null})",
         [](Config& c) {
             // A null in place of the whole value changes nothing for the password. For scan_dirs
             // and file_types it empties the list, and repair then brings back the default.
             c.Password = {"a", "b"};
         }},
        {"password nulls do not keep an earlier list's entries",
         R"({"password": ["a", "b"], "password": [null, "c"]})",
         [](Config& c) { c.Password = {"c"}; }},
        {"null keeps the earlier value",
         R"({"password": "p", "password": null, "interval": 7, "interval": null,
             "overwrite": true, "overwrite": null})",
         [](Config& c) {
             // Had null meant "reset", these would be the defaults: no password, 5 and false.
             c.Password = {"p"};
             c.Interval = 7;
             c.Overwrite = true;
         }},
        {"later duplicate wins", R"({"interval": 3, "Interval": 4, "INTERVAL": 6})",
         [](Config& c) { c.Interval = 6; }},
        {"key case folded", R"({"Scan_Dirs": ["X:\\in"]})",
         [](Config& c) { c.ScanDirs = {"X:\\in"}; }},
        {"key upper case", R"({"SEVEN_ZIP_PATH": "7zz", "Overwrite": true})",
         [](Config& c) {
             // Keys match without regard to case, but only keys: the path's own text is taken as
             // written.
             c.SevenZipPath = "7zz";
             c.Overwrite = true;
         }},
        // U+017F LONG S folds to "s", U+212A KELVIN SIGN to "k".
        {"key with long s", "{\"\xC5\xBFkip_if_exist\": false}",
         [](Config& c) { c.SkipIfExist = false; }},
        {"key with escaped long s and kelvin sign", R"({"\u017F\u212Aip_if_exist": false})",
         [](Config& c) { c.SkipIfExist = false; }},
        {"folding is per character, not by look", R"({"s\u017Fip_if_exist": false})", nullptr},
        {"unknown keys of any shape",
         R"({"extra": {"a": [1, {"b": null}], "interval": "x"}, "n": 1.5e3, "big": 1e30,
             "u": 18446744073709551616, "z": null, "t": true, "s": "s", "l": [[]], "interval": 9})",
         [](Config& c) { c.Interval = 9; }},
        {"deep arrays under an unknown key", "{\"x\": " + deep + deepClose + "}", nullptr},
        {"deep objects under an unknown key", "{\"x\": " + deepObjects + "}", nullptr},
        {"text escapes", R"({"password": "a\"b\\c\/d\u4e2d\ud83d\ude00\n"})",
         [](Config& c) { c.Password = {"a\"b\\c/d\xE4\xB8\xAD\xF0\x9F\x98\x80\n"}; }},
        {"invalid UTF-8 in a text",
         "{\"scan_dirs\": [\"D:\\\\\xB2\xE2\xCA\xD4\"], \"password\": \"\xFF\"}",
         [](Config& c) {
             // None of the four bytes B2 E2 CA D4 forms a valid sequence with its neighbours, so
             // each becomes its own U+FFFD. The file is still accepted, because bad bytes inside a
             // text are replaced and not rejected.
             c.ScanDirs = {"D:\\" + kFffd + kFffd + kFffd + kFffd};
             c.Password = {kFffd};
         }},
        {"invalid UTF-8 in a key", "{\"interval\xFF\": 3}", nullptr},
        {"scan dirs kept as written", R"({"scan_dirs": [" In ", "{yyyymmdd}"]})",
         [](Config& c) {
             // Directories are neither trimmed nor lower-cased, and the date placeholder is still
             // unexpanded after loading.
             c.ScanDirs = {" In ", "{yyyymmdd}"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case keeps one case's changes out of the next.
        Config want = documentedDefaults();
        // A null entry in the table makes an empty std::function, and calling that would throw.
        if (c.change) c.change(want);
        EXPECT_EQ(loaded(c.input), want);
    }
}

// Besides the failure itself, this pins down the messages users see. Type errors name the key and
// leave out the value; syntax errors give a line and column, both counted from 1.
TEST(ParseConfig, RejectedFiles) {
    struct Case {
        const char* name;
        std::string input;
        std::string message;  // the whole error text; empty: only that it fails
    };
    // Columns count characters: in {"中文": 1 x} the x is at 10, though its byte position is 14. For
    // a token that is read whole, the column is that of its last character, so 1e400 after {"x":
    // is reported at 11. Inputs containing NUL carry the s suffix, since a plain literal would be
    // cut at the first NUL when turned into a string.
    const std::vector<Case> cases = {
        {"interval as text", R"({"interval": "5"})", "interval 的值必须是 64 位整数"},
        {"interval with fraction", R"({"interval": 5.5})", "interval 的值必须是 64 位整数"},
        {"interval 5.0", R"({"interval": 5.0})", "interval 的值必须是 64 位整数"},
        {"interval with exponent", R"({"interval": 1e2})", "interval 的值必须是 64 位整数"},
        {"interval above int64", R"({"interval": 9223372036854775808})",
         "interval 的值必须是 64 位整数"},
        {"interval below int64", R"({"interval": -9223372036854775809})",
         "interval 的值必须是 64 位整数"},
        {"interval beyond double", R"({"interval": 1e400})", "interval 的值必须是 64 位整数"},
        {"interval boolean", R"({"Interval": true})", "interval 的值必须是 64 位整数"},
        {"stable seconds list", R"({"file_stable_seconds": [1]})",
         "file_stable_seconds 的值必须是 64 位整数"},
        {"stable seconds object", R"({"file_stable_seconds": {}})",
         "file_stable_seconds 的值必须是 64 位整数"},
        {"overwrite as text", R"({"overwrite": "true"})", "overwrite 的值必须是 true 或 false"},
        {"skip as number", R"({"skip_if_exist": 1})", "skip_if_exist 的值必须是 true 或 false"},
        {"password as number", R"({"password": 123})", "password 的值必须是文本或文本列表"},
        {"password as boolean", R"({"password": true})", "password 的值必须是文本或文本列表"},
        {"password as object", R"({"password": {"secret": 1}})",
         "password 的值必须是文本或文本列表"},
        {"number in the password list", R"({"password": ["secret", 1]})",
         "password 的元素必须是文本或 null"},
        {"huge number in the password list", R"({"password": ["secret", 1e400]})",
         "password 的元素必须是文本或 null"},
        {"boolean in the password list", R"({"password": [false]})",
         "password 的元素必须是文本或 null"},
        {"list in the password list", R"({"password": [["secret"]]})",
         "password 的元素必须是文本或 null"},
        {"object in the password list", R"({"password": [{}]})",
         "password 的元素必须是文本或 null"},
        {"empty text in the password list", R"({"password": ["secret", ""]})",
         "password 的元素不能是空文本"},
        {"empty text in a later password list", R"({"password": "secret", "password": [""]})",
         "password 的元素不能是空文本"},
        {"bad escape in the password list", R"({"password": ["x", "secret\q"]})", ""},
        {"seven zip path as list", R"({"seven_zip_path": ["7z"]})",
         "seven_zip_path 的值必须是文本"},
        {"scan dirs as text", R"({"scan_dirs": "."})", "scan_dirs 的值必须是文本列表"},
        {"file types as object", R"({"file_types": {}})", "file_types 的值必须是文本列表"},
        {"number in a list", R"({"scan_dirs": ["a", 1]})", "scan_dirs 的元素必须是文本或 null"},
        {"list in a list", R"({"file_types": [["zip"]]})", "file_types 的元素必须是文本或 null"},
        {"object in a list", R"({"file_types": [{}]})", "file_types 的元素必须是文本或 null"},
        {"deep list in a list", "{\"scan_dirs\": " + std::string(100000, '[') + "}",
         "scan_dirs 的元素必须是文本或 null"},
        {"top level list", "[]", "配置文件的顶层必须是 JSON 对象"},
        {"top level deep list", std::string(100000, '['), "配置文件的顶层必须是 JSON 对象"},
        {"top level text", R"("x")", "配置文件的顶层必须是 JSON 对象"},
        {"top level number", "5", "配置文件的顶层必须是 JSON 对象"},
        {"top level boolean", "true", "配置文件的顶层必须是 JSON 对象"},
        {"empty file", "", "配置文件为空"},
        {"white space only", " \r\n\t", "配置文件为空"},
        {"byte-order mark", "\xEF\xBB\xBF{}",
         "第 1 行第 1 列: 文件以字节顺序标记 (BOM) 开头，请保存为不带 BOM 的 UTF-8"},
        {"text after the value", "{}\nx", "第 2 行第 1 列: JSON 值之后还有多余的内容"},
        {"second value", "{} {}", "第 1 行第 4 列: JSON 值之后还有多余的内容"},
        {"value after null", "null null", ""},
        {"unclosed object", "{\"interval\": 5", "第 1 行第 15 列: JSON 意外结束"},
        {"missing comma", "{\n  \"interval\": 5\n  \"x\": 1}", "第 3 行第 5 列: JSON 语法错误"},
        {"column counts characters", "{\"中文\": 1 x}", "第 1 行第 10 列: JSON 语法错误"},
        {"trailing comma", R"({"interval": 5,})", ""},
        {"comment", "// note\n{}", ""},
        {"single quotes", "{'interval': 5}", ""},
        {"vertical tab is not white space", "{}\v", ""},
        {"NUL after the value", "{}\0"s, "第 1 行第 3 列: JSON 值之后还有多余的内容"},
        {"NUL and more after the value", "{}\0{\"interval\": \"x\"}"s,
         "第 1 行第 3 列: JSON 值之后还有多余的内容"},
        {"NUL inside the object", "{\"interval\":\0 1}"s, "第 1 行第 13 列: JSON 语法错误"},
        {"NUL inside a text", "{\"password\": \"secret\0\"}"s, ""},
        {"NUL first", "\0{}"s, "第 1 行第 1 列: JSON 语法错误"},
        {"invalid UTF-8 outside a text", "{\xFF}", ""},
        {"unknown key beyond double", R"({"x": 1e400})", "第 1 行第 11 列: 数字超出范围"},
        {"control character in password", "{\"password\": \"secret\x01\"}", ""},
        {"bad escape in password", R"({"password": "secret\q"})", ""},
        {"unterminated password", R"({"password": "secret)", ""},
        {"lone surrogate in password", R"({"password": "secret\ud800"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // parseConfig is called without repair: a value of the wrong type must fail here, whereas
        // one of the right type but out of range is left for repair to replace.
        const Result<Config> parsed = parseConfig(c.input);
        ASSERT_FALSE(parsed.ok());
        const std::string& message = parsed.err->message;
        // Cases with an empty message leave the wording open and fix only the checks below.
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_FALSE(message.empty());
        // The input may hold broken bytes, as in {\xFF}, and the message must not carry them on to
        // the log or console.
        EXPECT_TRUE(isValidUtf8(message)) << message;
        // The password must never appear, not even as the token that failed.
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
}

// Marks the line between the two stages: parsing keeps the empty list, the -1 and the untrimmed "
// ZIP". Repair would turn them into ".", 5 and ".zip".
TEST(ParseConfig, ParsingWithoutRepair) {
    const Result<Config> parsed =
        parseConfig(R"({"scan_dirs": [], "interval": -1, "file_types": [" ZIP"]})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed.value.ScanDirs.empty());
    EXPECT_EQ(parsed.value.Interval, -1);
    EXPECT_EQ(parsed.value.FileTypes, std::vector<std::string>{" ZIP"});
}

TEST(ParseConfig, LoadingLeavesDefaultsAlone) {
    // Null elements read the entries already in the list, which begin as the defaults. These
    // inputs would show it if loading wrote into the shared defaults instead of a copy.
    const char* inputs[] = {
        R"({"file_types": [null, "x", null], "scan_dirs": ["a"]})",
        R"({"file_types": ["ZIP", "rar"], "file_types": [null]})",
        R"({"scan_dirs": null, "file_types": []})",
    };
    for (const char* input : inputs) {
        Config cfg = loaded(input);
        // Changing the loaded record afterwards must not reach the defaults either, which it would
        // if the lists were shared.
        cfg.FileTypes.push_back("changed");
        cfg.ScanDirs.clear();
        EXPECT_EQ(defaultConfig, documentedDefaults()) << input;
        // A second load after the changes must start from unchanged defaults, so nothing may be
        // carried over between calls.
        EXPECT_EQ(loaded("{}"), documentedDefaults()) << input;
    }
}

TEST(ParseConfig, RepairOrderAndBounds) {
    Config c = documentedDefaults();
    c.ScanDirs.clear();
    // The blank entry becomes empty text but still counts as an entry, so the list is not replaced
    // by the default one. The others show a missing dot, a dot already there and a trailing space.
    c.FileTypes = {"  ", "Zip", ".RAR", "7z "};
    // The lowest value has no positive counterpart in 64 bits, so repair must compare it and not
    // negate it.
    c.Interval = INT64_MIN;
    c.SevenZipPath.clear();
    // Seconds below 0 go back to 10, while 0 itself is allowed; the interval differs in that 0 is
    // replaced too.
    c.FileStableSeconds = INT64_MIN;
    c.Password = {" Keep ", "b"};
    const Config r = repairConfig(c);
    EXPECT_EQ(r.ScanDirs, std::vector<std::string>{"."});
    EXPECT_EQ(r.FileTypes, (std::vector<std::string>{"", ".zip", ".rar", ".7z"}));
    EXPECT_EQ(r.Interval, 5);
    EXPECT_EQ(r.SevenZipPath, kDefaultPath);
    EXPECT_EQ(r.FileStableSeconds, 10);
    // Repair leaves passwords alone, including the spaces around "Keep", because any change would
    // make them wrong for the archive.
    EXPECT_EQ(r.Password, (std::vector<std::string>{" Keep ", "b"}));
}

}  // namespace
}  // namespace wexlo
