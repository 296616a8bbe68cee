#include <iconv.h>

#include <map>
#include <utility>

#include "platform/codepage.h"

namespace wexlo {

namespace {

// glibc's name of each code page.
const char* iconvName(int codePage) {
    static constexpr std::pair<int, const char*> kNames[] = {
        {936, "GB18030"}, {950, "CP950"},   {932, "CP932"},    {949, "CP949"},
        {866, "CP866"},   {1251, "CP1251"}, {20866, "KOI8-R"},
    };
    for (const auto& [number, name] : kNames)
        if (number == codePage) return name;
    return nullptr;
}

// One conversion state per code page, opened on first use: opening it loads
// glibc's table module, which costs far more than a name.
class Decoder {
  public:
    explicit Decoder(const char* from)
        : cd_(from ? iconv_open("UTF-8", from) : reinterpret_cast<iconv_t>(-1)) {}
    ~Decoder() {
        if (usable()) iconv_close(cd_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> decode(std::string_view bytes) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // One byte gives at most three of UTF-8, two or four at most four.
        std::string out(bytes.size() * 3 + 4, '\0');
        char* in = const_cast<char*>(bytes.data());
        size_t inLeft = bytes.size();
        char* next = out.data();
        size_t outLeft = out.size();
        // An invalid or cut-off sequence fails the whole name.
        if (iconv(cd_, &in, &inLeft, &next, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return std::nullopt;
        out.resize(out.size() - outLeft);
        return out;
    }

  private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::string> codePageToUtf8(int codePage, std::string_view bytes) {
    // Per thread: a conversion state is not shared.
    thread_local std::map<int, Decoder> decoders;
    auto it = decoders.find(codePage);
    if (it == decoders.end()) it = decoders.try_emplace(codePage, iconvName(codePage)).first;
    if (!it->second.usable()) return std::nullopt;
    return it->second.decode(bytes);
}

std::optional<int> sevenZipNameCodePage() {
    return std::nullopt;
}

}  // namespace wexlo
