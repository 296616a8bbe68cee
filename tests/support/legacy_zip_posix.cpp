/*
 * Turns archive descriptions into one JSON argument and passes it to an embedded Python script,
 * which writes all the archives in a single run. The script lets zipfile lay out an archive under
 * placeholder names, then puts the encoded names over them in the finished file. A Python run that
 * does not succeed fails the current test with its message and output.
 */
#include "support/legacy_zip.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "platform/process.h"
#include "support/json_text.h"

namespace wexlo::support {

namespace {

// Each byte from 0x80 up becomes one "x", so four GBK bytes give "xxxx" and no length field or
// offset changes when the real bytes go in. ASCII bytes stay, which keeps a folder's final "/".
// The first loop steps over local headers by 30 fixed bytes plus name, extra field and data; the
// second starts at the directory offset held in the end record.
constexpr const char* kWriter = R"(
import json, struct, sys, zipfile

def write(path, entries):
    names = []
    with zipfile.ZipFile(path, 'w') as z:
        for e in entries:
            raw = None if e['utf8'] else e['name'].encode(e['codec'])
            names.append(raw)
            info = zipfile.ZipInfo(e['name'] if raw is None else
                                   ''.join(chr(b) if b < 0x80 else 'x' for b in raw))
            info.create_system = 3 if e['unix'] else 0
            info.external_attr = 0x10 if e['content'] is None else 0x20
            z.writestr(info, (e['content'] or '').encode())
    data = bytearray(open(path, 'rb').read())
    pos = 0
    for raw in names:
        assert data[pos:pos + 4] == b'PK\x03\x04'
        size, = struct.unpack_from('<I', data, pos + 18)
        n, extra = struct.unpack_from('<HH', data, pos + 26)
        if raw is not None:
            data[pos + 30:pos + 30 + n] = raw
        pos += 30 + n + extra + size
    pos, = struct.unpack_from('<I', data, data.rindex(b'PK\x05\x06') + 16)
    for raw in names:
        assert data[pos:pos + 4] == b'PK\x01\x02'
        n, extra, comment = struct.unpack_from('<HHH', data, pos + 28)
        if raw is not None:
            data[pos + 46:pos + 46 + n] = raw
        pos += 46 + n + extra + comment
    open(path, 'wb').write(data)

for path, entries in json.loads(sys.argv[1]):
    write(path, entries)
)";

std::string entriesJson(const std::vector<ZipEntry>& entries) {
    std::string json = "[";
    for (const ZipEntry& e : entries) {
        // A size over 1 means an entry already follows the bracket, so an empty list stays "[]".
        if (json.size() > 1) json += ", ";
        // Missing content becomes null, which the script marks as a folder (0x10); an empty string
        // stays a file (0x20).
        json += "{\"name\": " + jsonText(e.name) +
                ", \"content\": " + (e.content ? jsonText(*e.content) : "null") +
                ", \"utf8\": " + (e.utf8Flag ? "true" : "false") +
                ", \"codec\": " + jsonText(e.codec) +
                ", \"unix\": " + (e.unixHost ? "true" : "false") + "}";
    }
    return json + "]";
}

}  // namespace

void writeLegacyZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    writeLegacyZips({{path, entries}});
}

void writeLegacyZips(const std::vector<LegacyZip>& archives) {
    std::string json = "[";
    for (const LegacyZip& archive : archives) {
        if (json.size() > 1) json += ", ";
        json += "[" + jsonText(archive.path) + ", " + entriesJson(archive.entries) + "]";
    }
    json += "]";
    // With -c, Python puts the JSON in sys.argv[1].
    const Result<std::string> run = runProgram("python3", {"-c", kWriter, json}, true);
    ASSERT_TRUE(run.ok()) << run.err->message << run.value;
}

}  // namespace wexlo::support
